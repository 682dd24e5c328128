#include "ui/common/row_model.h"

#include <QSignalSpy>
#include <QTest>

using namespace beamup;

namespace {

using Rows = QList<QVariantMap>;

QVariantMap row(int id, const QString &phase)
{
    return {{"id", id}, {"phase", phase}};
}

QVariantMap line(const QString &text)
{
    return {{"text", text}};
}

} // namespace

// Rows change in place: what each new list does to the model, as the signals a list on the
// screens redraws on.
class TestRowModel : public QObject {
    Q_OBJECT

private slots:
    void setRows_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<Rows>("before");
        QTest::addColumn<Rows>("after");
        // The rows changed in place, how many rows were removed and how many added.
        QTest::addColumn<QList<int>>("changed");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("inserted");

        const Rows two{row(0, "live"), row(1, "live")};
        QTest::newRow("first rows") << QByteArray("id") << Rows{} << two << QList<int>{} << 0 << 2;
        QTest::newRow("nothing new") << QByteArray("id") << two << two << QList<int>{} << 0 << 0;
        QTest::newRow("one row's values") << QByteArray("id") << two << Rows{row(0, "live"), row(1, "failed")}
                                          << QList<int>{1} << 0 << 0;
        QTest::newRow("a row added") << QByteArray("id") << two << Rows{row(0, "live"), row(1, "live"), row(2, "live")}
                                     << QList<int>{} << 0 << 1;
        QTest::newRow("the top row gone") << QByteArray("id") << two << Rows{row(1, "live")} << QList<int>{} << 1 << 0;
        QTest::newRow("the last row gone, and one changed")
            << QByteArray("id") << two << Rows{row(0, "failed")} << QList<int>{0} << 1 << 0;
        QTest::newRow("another order") << QByteArray("id") << two << Rows{row(1, "live"), row(0, "live")}
                                       << QList<int>{} << 1 << 1;
        QTest::newRow("emptied") << QByteArray("id") << two << Rows{} << QList<int>{} << 2 << 0;
        // Rows without a key: a chat that keeps its latest lines.
        const Rows chat{line("a"), line("b"), line("c")};
        QTest::newRow("a new line") << QByteArray() << chat << Rows{line("a"), line("b"), line("c"), line("d")}
                                    << QList<int>{} << 0 << 1;
        QTest::newRow("the oldest dropped as a new one comes")
            << QByteArray() << chat << Rows{line("b"), line("c"), line("d")} << QList<int>{} << 1 << 1;
        QTest::newRow("the same line twice") << QByteArray() << Rows{line("a")} << Rows{line("a"), line("a")}
                                             << QList<int>{} << 0 << 1;
    }
    void setRows()
    {
        QFETCH(QByteArray, key);
        QFETCH(Rows, before);
        QFETCH(Rows, after);
        QFETCH(QList<int>, changed);
        QFETCH(int, removed);
        QFETCH(int, inserted);

        RowModel model({"id", "phase", "text"}, key);
        model.setRows(before);
        QSignalSpy changes(&model, &RowModel::dataChanged);
        QSignalSpy removals(&model, &RowModel::rowsRemoved);
        QSignalSpy insertions(&model, &RowModel::rowsInserted);
        QSignalSpy resets(&model, &RowModel::modelReset);
        QSignalSpy counts(&model, &RowModel::countChanged);
        model.setRows(after);

        QCOMPARE(model.rows(), after);
        QCOMPARE(model.count(), after.size());
        for (int i = 0; i < after.size(); ++i) {
            QCOMPARE(model.data(model.index(i), Qt::UserRole + 1), after.at(i).value("id"));
            QCOMPARE(model.data(model.index(i), Qt::UserRole + 2), after.at(i).value("phase"));
        }
        QList<int> changedRows;
        for (const QList<QVariant> &signal : changes)
            changedRows.append(signal.at(0).toModelIndex().row());
        QCOMPARE(changedRows, changed);
        int removedRows = 0;
        for (const QList<QVariant> &signal : removals)
            removedRows += signal.at(2).toInt() - signal.at(1).toInt() + 1;
        int insertedRows = 0;
        for (const QList<QVariant> &signal : insertions)
            insertedRows += signal.at(2).toInt() - signal.at(1).toInt() + 1;
        QCOMPARE(removedRows, removed);
        QCOMPARE(insertedRows, inserted);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(counts.count(), before.size() == after.size() ? 0 : 1);
    }

    void roles()
    {
        RowModel model({"id", "phase"}, "id");
        QCOMPARE(model.roleNames(), (QHash<int, QByteArray>{{Qt::UserRole + 1, "id"}, {Qt::UserRole + 2, "phase"}}));
        model.setRows({row(4, "live")});
        QCOMPARE(model.data(model.index(0), Qt::DisplayRole), QVariant());
        QCOMPARE(model.data(model.index(1), Qt::UserRole + 1), QVariant());
    }
};

QTEST_GUILESS_MAIN(TestRowModel)
#include "test_row_model.moc"
