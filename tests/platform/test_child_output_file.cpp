// Where a child process writes its output: a file in memory that never fills, read in parts and
// freed behind the reader.
#include "platform/child_output_file.h"
#include "services/ffmpeg/ffmpeg_process.h"

#include <QProcess>
#include <QTest>

using namespace beamup;

namespace {

// A child that writes `lines` numbered lines on its standard output into `file`.
bool writeLines(ChildOutputFile &file, int lines, QProcess &child)
{
    HandedDescriptors handed;
    handed.output = file.childEnd();
    setUpChildProcess(child, QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"), QStringLiteral("seq 1 %1").arg(lines)}, std::move(handed));
    child.start(QIODevice::ReadOnly);
    const bool started = child.waitForStarted();
    file.closeChildEnd();
    return started;
}

} // namespace

class TestChildOutputFile : public QObject {
    Q_OBJECT

private slots:
    // Far more than a pipe holds: the child writes it all and ends while nobody reads; then every
    // line comes, in order, however the reads fall.
    void theChildNeverWaits_data()
    {
        QTest::addColumn<int>("lines");
        QTest::newRow("a few") << 3;
        QTest::newRow("a megabyte and more") << 200'000;
    }

    void theChildNeverWaits()
    {
        QFETCH(int, lines);
        ChildOutputFile file;
        QVERIFY(file.isOpen());
        QProcess child;
        QVERIFY(writeLines(file, lines, child));
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitCode(), 0);

        QByteArray all;
        for (QByteArray part = file.readNew(); !part.isEmpty(); part = file.readNew())
            all += part;
        const QList<QByteArray> got = all.trimmed().split('\n');
        QCOMPARE(got.size(), lines);
        QCOMPARE(got.first(), QByteArray("1"));
        QCOMPARE(got.last(), QByteArray::number(lines));
        QVERIFY(file.readNew().isEmpty());
    }

    // What was read is given back to the system: once read, the file holds a page at most.
    void freesWhatWasRead()
    {
        ChildOutputFile file;
        QProcess child;
        QVERIFY(writeLines(file, 200'000, child));
        QVERIFY(child.waitForFinished(10000));
        QVERIFY(file.heldBytes() > 1'000'000);
        QVERIFY(file.readNew().size() > 1'000'000);
        QVERIFY2(file.heldBytes() <= 4096, qPrintable(QString::number(file.heldBytes())));
    }
};

QTEST_GUILESS_MAIN(TestChildOutputFile)
#include "test_child_output_file.moc"
