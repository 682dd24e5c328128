// Tasks that run side by side and tasks nobody waits for: a task that throws counts as ended,
// and what it threw is logged rather than lost.
#include "core/detach.h"
#include "core/log.h"
#include "core/task_group.h"

#include <QTest>

#include <QCoroSignal>
#include <QCoroTask>

#include <stdexcept>

using namespace beamup;

namespace {

// Lets the tasks waiting on it go on.
class Go : public QObject {
    Q_OBJECT

signals:
    void now();
};

// Waits for `go` (unless `atOnce`), then ends, or throws when asked to.
QCoro::Task<> step(Go &go, bool atOnce, bool throws)
{
    if (!atOnce)
        co_await qCoro(&go, &Go::now);
    if (throws)
        throw std::runtime_error("unexpected answer at line 12");
}

QCoro::Task<int> counted(Go &go, bool throws)
{
    co_await qCoro(&go, &Go::now);
    if (throws)
        throw std::runtime_error("no count in the answer");
    co_return 7;
}

QString logSince(qint64 mark)
{
    return Log::since(mark).join(QLatin1Char('\n'));
}

} // namespace

class TestTaskGroup : public QObject {
    Q_OBJECT

private slots:
    void init() { Log::resetForTests({}, true); }

    void settles_data()
    {
        QTest::addColumn<QList<bool>>("throwing");
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("none throws") << QList<bool>{false, false} << false;
        QTest::newRow("one throws") << QList<bool>{false, true} << false;
        QTest::newRow("every one throws") << QList<bool>{true, true, true} << false;
        QTest::newRow("thrown before the group waits") << QList<bool>{true, false} << true;
    }

    // The wait ends once every task has ended, thrown or not; each throw is one error line.
    void settles()
    {
        QFETCH(QList<bool>, throwing);
        QFETCH(bool, atOnce);
        const qint64 mark = Log::total();
        Go go;
        TaskGroup group(QStringLiteral("app"));
        for (qsizetype i = 0; i < throwing.size(); ++i)
            group.add(step(go, atOnce, throwing.at(i)), QStringLiteral("dest%1 endBroadcast").arg(i));
        bool settled = false;
        QCoro::connect(group.wait(), this, [&] { settled = true; });
        QCoreApplication::processEvents();
        QCOMPARE(settled, atOnce);
        emit go.now();
        QTRY_VERIFY(settled);

        const QString log = logSince(mark);
        for (qsizetype i = 0; i < throwing.size(); ++i) {
            const QString line =
                QStringLiteral("ERROR [app] dest%1 endBroadcast failed: unexpected answer at line 12").arg(i);
            QVERIFY2(log.contains(line) == throwing.at(i), qPrintable(log));
        }
    }

    // A group that lives on counts only the tasks still running: a wait begun later ends with them.
    void waitsOnlyForTasksStillRunning()
    {
        Go first;
        Go second;
        TaskGroup group(QStringLiteral("relay"));
        group.add(step(first, false, true), QStringLiteral("closing sessions"));
        emit first.now();
        group.add(step(second, false, false), QStringLiteral("closing sessions"));
        bool settled = false;
        QCoro::connect(group.wait(), this, [&] { settled = true; });
        QCoreApplication::processEvents();
        QVERIFY(!settled);
        emit second.now();
        QTRY_VERIFY(settled);
        QVERIFY(logSince(0).contains(QStringLiteral("ERROR [relay] closing sessions failed: unexpected answer")));
    }

    void detachedTaskThatThrowsIsLogged_data()
    {
        QTest::addColumn<bool>("withValue");
        QTest::addColumn<bool>("throws");
        QTest::newRow("no value, throws") << false << true;
        QTest::newRow("a value, throws") << true << true;
        QTest::newRow("a value, ends well") << true << false;
    }

    void detachedTaskThatThrowsIsLogged()
    {
        QFETCH(bool, withValue);
        QFETCH(bool, throws);
        const qint64 mark = Log::total();
        Go go;
        if (withValue)
            detach(counted(go, throws), QStringLiteral("app"), QStringLiteral("viewer count"));
        else
            detach(step(go, false, throws), QStringLiteral("app"), QStringLiteral("viewer count"));
        emit go.now();
        QCoreApplication::processEvents();
        const QString reason = withValue ? QStringLiteral("no count in the answer")
                                         : QStringLiteral("unexpected answer at line 12");
        QCOMPARE(logSince(mark).contains(QStringLiteral("ERROR [app] viewer count failed: ") + reason), throws);
    }
};

QTEST_GUILESS_MAIN(TestTaskGroup)
#include "test_task_group.moc"
