/*
 * Tests of FfmpegLocator. resolve chooses a bundled program under the base folder given to
 * resetForTests, or the bare name "ffmpeg" for a PATH lookup, and keeps that choice. isAvailable
 * runs the chosen program and reports whether it is usable. Each test puts fake programs in a
 * temporary folder with test::writeFakeFfmpeg and notes the log position with Log::total. It then
 * checks the answer and the lines logged since that position. init and cleanup reset the log and
 * the locator around every test.
 */
#include "services/ffmpeg/ffmpeg_locator.h"

#include "core/log.h"
#include "fake_ffmpeg.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace beamup;

class TestFfmpegLocator : public QObject {
    Q_OBJECT

private slots:
    void init() { Log::resetForTests([] { return std::chrono::system_clock::now(); }, true); }
    // Clears the locator's kept choice, so each data row resolves afresh against its own temporary
    // folder.
    void cleanup() { FfmpegLocator::resetForTests(); }

    // Which bundled place wins; folders never count as the program.
    void resolve_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("expected"); // relative to the base folder, or the bare name
        QTest::addColumn<QString>("logLine");

        QTest::newRow("nothing bundled") << QStringList{} << QStringList{} << "ffmpeg"
                                         << "no bundled ffmpeg; falling back to PATH";
        // Both places hold a program and BASE/ffmpeg wins, so the file beside the executable
        // outranks the asset folder.
        QTest::newRow("beside the executable") << QStringList{"ffmpeg", "data/assets/ffmpeg/ffmpeg"} << QStringList{}
                                               << "BASE/ffmpeg" << "using bundled ffmpeg: BASE/ffmpeg";
        // Writing into the folder of "ffmpeg/ffmpeg" makes BASE/ffmpeg a folder, so resolve
        // descends into it and returns BASE/ffmpeg/ffmpeg.
        QTest::newRow("the folder named ffmpeg is not the program")
            << QStringList{"ffmpeg/ffmpeg"} << QStringList{} << "BASE/ffmpeg/ffmpeg"
            << "using bundled ffmpeg: BASE/ffmpeg/ffmpeg";
        QTest::newRow("an empty folder named ffmpeg") << QStringList{} << QStringList{"ffmpeg"} << "ffmpeg"
                                                      << "no bundled ffmpeg; falling back to PATH";
        QTest::newRow("in the asset folder") << QStringList{"data/assets/ffmpeg/ffmpeg"} << QStringList{"ffmpeg"}
                                             << "BASE/data/assets/ffmpeg/ffmpeg"
                                             << "using bundled ffmpeg: BASE/data/assets/ffmpeg/ffmpeg";
    }
    void resolve()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, folders);
        QTemporaryDir base;
        const QDir dir(base.path());
        for (const QString &folder : folders)
            dir.mkpath(folder);
        // Only the folder part of each listed path reaches the helper, which writes the program
        // inside it.
        for (const QString &file : files)
            test::writeFakeFfmpeg(QFileInfo(dir.filePath(file)).path(), "exit 0");
        FfmpegLocator::resetForTests(base.path());
        // The mark is taken after the reset, so the check sees only what resolve logged.
        const qint64 logStart = Log::total();

        QFETCH(QString, expected);
        // BASE stands for the temporary path, which changes on every run.
        expected.replace("BASE", base.path());
        QCOMPARE(FfmpegLocator::resolve(), expected);
        QFETCH(QString, logLine);
        QVERIFY(test::logSince(logStart).contains("INFO  [ffmpeg] " + logLine.replace("BASE", base.path())));

        // Kept for the rest of the run, even when a program is put in place afterwards.
        test::writeFakeFfmpeg(dir.filePath("data/assets/ffmpeg"), "exit 0");
        QCOMPARE(FfmpegLocator::resolve(), expected);
    }

    void isAvailable_data()
    {
        // This row needs an ffmpeg installed on the machine.
        QTest::addColumn<QString>("script"); // empty: the real FFmpeg of this machine
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("logLine");

        QTest::newRow("the real ffmpeg") << QString() << true << "INFO  [ffmpeg] ffmpeg version ";
        // The banner parses as 4.4, which is below 5.0, so the check fails and logs the required
        // version.
        QTest::newRow("too old for the RTSP time-out")
            << "echo 'ffmpeg version 4.4.2-0ubuntu0.22.04.1 Copyright (c) 2000-2021'" << false
            << "ERROR [ffmpeg] ffmpeg 4.4 is too old; version 5.0 or newer is required";
        QTest::newRow("a development build") << "echo 'ffmpeg version N-111111-gabcdef Copyright'" << true
                                             << "INFO  [ffmpeg] ffmpeg of unknown version: ffmpeg version N-111111";
        // An empty logLine is contained in any log, so these rows check only the result.
        QTest::newRow("fails") << "echo garbage; exit 1" << false << "";
        QTest::newRow("crashes") << "kill -SEGV $$" << false << "";
    }
    void isAvailable()
    {
        QFETCH(QString, script);
        QTemporaryDir dir;
        FfmpegLocator::useForTests(script.isEmpty() ? QString("ffmpeg") : test::writeFakeFfmpeg(dir.path(), script));
        const qint64 logStart = Log::total();
        QFETCH(bool, available);
        QFETCH(QString, logLine);
        QCOMPARE(QCoro::waitFor(FfmpegLocator::isAvailable()), available);
        QVERIFY2(test::logSince(logStart).contains(logLine), qPrintable(test::logSince(logStart)));
    }

    // A bundled file that is no program is still the choice; the check then fails with the reason.
    void bundledFileThatIsNoProgram()
    {
        QTemporaryDir base;
        QFile file(QDir(base.path()).filePath("ffmpeg"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a program");
        file.close();
        // The reset comes after the file exists, so resolve picks it even though it cannot run.
        FfmpegLocator::resetForTests(base.path());
        QCOMPARE(FfmpegLocator::resolve(), file.fileName());
        const qint64 logStart = Log::total();
        QVERIFY(!QCoro::waitFor(FfmpegLocator::isAvailable()));
        QVERIFY(test::logSince(logStart).contains("ERROR [ffmpeg] ffmpeg not executable: "));
    }
};

QTEST_GUILESS_MAIN(TestFfmpegLocator)
#include "test_ffmpeg_locator.moc"
