#include "services/ffmpeg/orphan_guard.h"

#include "core/log.h"
#include "fake_ffmpeg.h"
#include "test_folders.h"

#include <QFile>
#include <QProcess>
#include <QTest>

using namespace beamup;

class TestOrphanGuard : public QObject {
    Q_OBJECT

private:
    static void writeRaw(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

private slots:
    void init() { Log::resetForTests([] { return std::chrono::system_clock::now(); }, true); }

    void writeAndClear()
    {
        test::TestFolders folders;
        const QString file = OrphanGuard::file("beamup-meter.pid");
        QCOMPARE(file, folders.temp() + "/beamup-meter.pid");
        OrphanGuard::write(file, 4242);
        QFile in(file);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QCOMPARE(in.readAll(), "4242");
        in.close();
        OrphanGuard::write(file, 17);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QCOMPARE(in.readAll(), "17");
        in.close();
        OrphanGuard::clear(file);
        QVERIFY(!QFile::exists(file));
        OrphanGuard::clear(file); // nothing to remove is fine
    }

    // Files that name no leftover FFmpeg: removed, nothing stopped, nothing logged.
    void nothingToStop_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("process"); // "" none, "exited", "sleep"

        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("words") << QByteArray("abc") << "";
        QTest::newRow("number with junk") << QByteArray("12x") << "";
        QTest::newRow("minus one means every process") << QByteArray("-1") << "";
        QTest::newRow("zero means our own group") << QByteArray("0") << "";
        QTest::newRow("a process that has exited") << QByteArray() << "exited";
        QTest::newRow("a running program that is not ffmpeg") << QByteArray() << "sleep";
    }
    void nothingToStop()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, process);
        test::TestFolders folders;
        QProcess other;
        if (!process.isEmpty()) {
            other.start("sleep", {process == "exited" ? "0" : "30"});
            QVERIFY(other.waitForStarted());
            content = QByteArray::number(other.processId());
            if (process == "exited")
                QVERIFY(other.waitForFinished());
        }
        const QString file = OrphanGuard::file("beamup-ffmpeg.pid");
        writeRaw(file, content);
        const qint64 logStart = Log::total();

        OrphanGuard::kill(file);

        QVERIFY(!QFile::exists(file));
        QCOMPARE(test::logSince(logStart), QString());
        if (process == "sleep") {
            QCOMPARE(other.state(), QProcess::Running);
            other.kill();
            other.waitForFinished();
        }
    }

    void noFile()
    {
        test::TestFolders folders;
        const qint64 logStart = Log::total();
        OrphanGuard::kill(OrphanGuard::file("beamup-preview.pid"));
        QCOMPARE(test::logSince(logStart), QString());
    }

    // A leftover FFmpeg of this user is stopped.
    void leftoverFfmpegIsStopped()
    {
        test::TestFolders folders;
        QProcess leftover;
        leftover.start("ffmpeg", {"-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                  "anullsrc", "-f", "null", "-"});
        QVERIFY(leftover.waitForStarted());
        const qint64 pid = leftover.processId();
        const QString file = OrphanGuard::file("beamup-preview.pid");
        writeRaw(file, " " + QByteArray::number(pid) + "\n");
        const qint64 logStart = Log::total();

        OrphanGuard::kill(file);

        QVERIFY(leftover.waitForFinished(5000));
        QCOMPARE(leftover.exitStatus(), QProcess::CrashExit);
        QVERIFY(!QFile::exists(file));
        QVERIFY(test::logSince(logStart).contains(
            QString("WARN  [live] stopping orphaned ffmpeg from a previous session (%1)").arg(pid)));
    }
};

QTEST_GUILESS_MAIN(TestOrphanGuard)
#include "test_orphan_guard.moc"
