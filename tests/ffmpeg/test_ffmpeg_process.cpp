#include "services/ffmpeg/ffmpeg_locator.h"
#include "services/ffmpeg/ffmpeg_process.h"

#include "core/log.h"
#include "fake_clock.h"
#include "fake_ffmpeg.h"
#include "test_folders.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <unistd.h>

using namespace beamup;
using namespace std::chrono_literals;

class TestFfmpegProcess : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;

    void useScript(const QString &body) { FfmpegLocator::useForTests(test::writeFakeFfmpeg(_dir.path(), body)); }

private slots:
    void init()
    {
        Log::resetForTests([] { return std::chrono::system_clock::now(); }, true);
        FfmpegLocator::resetForTests(_dir.path());
    }

    // What a job that ends by itself gives back.
    void finishedJobs_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stdoutText");
        QTest::addColumn<QString>("stderrText");
        QTest::addColumn<QString>("output");

        QTest::newRow("report on standard error") << "echo listing; echo report >&2; exit 1" << 1 << "listing\n"
                                                  << "report\n" << "report\n";
        QTest::newRow("standard output when standard error is empty") << "echo only-out" << 0 << "only-out\n" << ""
                                                                        << "only-out\n";
        QTest::newRow("a crash never reads as success") << "echo before; kill -SEGV $$" << -1 << "before\n" << ""
                                                        << "before\n";
        QTest::newRow("invalid UTF-8 is replaced, not fatal")
            << "printf 'ab\\377\\376cd' >&2" << 0 << "" << QStringLiteral("ab\uFFFD\uFFFDcd") << QStringLiteral("ab\uFFFD\uFFFDcd");
        QTest::newRow("arguments arrive as given, never through a shell")
            << "for a in \"$@\"; do echo \"[$a]\"; done" << 0 << "[-i]\n[a b;$(rm x)]\n" << "" << "[-i]\n[a b;$(rm x)]\n";
    }
    void finishedJobs()
    {
        QFETCH(QString, script);
        QFETCH(int, exitCode);
        QFETCH(QString, stdoutText);
        QFETCH(QString, stderrText);
        QFETCH(QString, output);
        useScript(script);
        const FfmpegRun run = QCoro::waitFor(runFfmpeg({"-i", "a b;$(rm x)"}, 15s));
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.stdout, stdoutText);
        QCOMPARE(run.stderr, stderrText);
        QCOMPARE(run.output(), output);
        QVERIFY(!run.timedOut);
    }

    // Both pipes are read at once: a job that fills both does not stall.
    void bothPipesFloodedAtOnce()
    {
        useScript("head -c 1048576 /dev/zero | tr '\\0' o; head -c 1048576 /dev/zero | tr '\\0' e >&2; exit 0");
        const FfmpegRun run = QCoro::waitFor(runFfmpeg({}, 15s));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.stdout.size(), 1048576);
        QCOMPARE(run.stderr.size(), 1048576);
    }

    // A job that overruns answers at its limit with what it printed, and its process is reaped.
    void overrunIsKilledAndAnswersAtOnce()
    {
        const QString marker = _dir.filePath("started");
        const QString pidFile = _dir.filePath("pid");
        useScript(QString("echo $$ > %1; echo partial; echo err-part >&2; touch %2; exec sleep 60").arg(pidFile, marker));
        test::FakeClock clock;
        const qint64 logStart = Log::total();
        std::optional<FfmpegRun> result;
        const QStringList arguments{"-f", "x"};
        // Coroutine lambdas take what they use as parameters: the closure itself is gone after this line.
        auto job = [](auto &out, QStringList args, Clock &c) -> QCoro::Task<> {
            out = co_await runFfmpeg(args, 20s, c);
        }(result, arguments, clock);
        QTRY_VERIFY(QFile::exists(marker));
        QTest::qWait(50);
        clock.advance(19s);
        QVERIFY(!result);
        clock.advance(1s);
        QTRY_VERIFY(result.has_value());
        QCOMPARE(result->exitCode, -1);
        QVERIFY(result->timedOut);
        QCOMPARE(result->stdout, "partial\n");
        QCOMPARE(result->stderr, "err-part\n");
        QVERIFY(test::logSince(logStart).contains("WARN  [ffmpeg] timed out after 20s; killing"));

        QFile pid(pidFile);
        QVERIFY(pid.open(QIODevice::ReadOnly));
        const QString proc = "/proc/" + pid.readAll().trimmed();
        QTRY_VERIFY(!QFile::exists(proc)); // killed and reaped, not left as a zombie
    }

    // A job whose pipes stay open after it exited (a child holds them) still answers promptly.
    void exitWithPipesHeldOpen()
    {
        useScript("echo done; sleep 30 & exit 0");
        std::optional<FfmpegRun> run;
        auto job = [](auto &out) -> QCoro::Task<> { out = co_await runFfmpeg(QStringList(), 60s); }(run);
        QTRY_VERIFY_WITH_TIMEOUT(run.has_value(), 5000);
        QCOMPARE(run->exitCode, 0);
        QCOMPARE(run->stdout, "done\n");
    }

    void programThatCannotStart()
    {
        FfmpegLocator::useForTests(_dir.filePath("missing/ffmpeg"));
        const qint64 logStart = Log::total();
        const FfmpegRun run = QCoro::waitFor(runFfmpeg({"-version"}, 15s));
        QCOMPARE(run.exitCode, -1);
        QVERIFY(!run.timedOut);
        QVERIFY(run.stdout.isEmpty());
        QVERIFY2(run.stderr.startsWith("could not start ffmpeg: "), qPrintable(run.stderr));
        QVERIFY(!test::logSince(logStart).contains("WARN"));
    }

    // The real FFmpeg of this machine runs a trivial job.
    void realFfmpegJob()
    {
        FfmpegLocator::useForTests("ffmpeg");
        const FfmpegRun run = QCoro::waitFor(
            runFfmpeg({"-hide_banner", "-f", "lavfi", "-i", "testsrc2=size=64x64:rate=5", "-frames:v", "1", "-f", "null", "-"}, 15s));
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!run.timedOut);
    }

    // A long-running FFmpeg dies with the application, even when the application is killed.
    void longRunningProcessDiesWithTheApplication()
    {
        const QString program = test::writeFakeFfmpeg(_dir.path(), "exec sleep 60");
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("BEAMUP_TEST_CHILD_FFMPEG", program);
        app.setProcessEnvironment(env);
        app.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(app.waitForReadyRead(10000));
        const QByteArray pid = app.readLine().trimmed();
        QVERIFY(!pid.isEmpty());
        QVERIFY(QFile::exists("/proc/" + pid));
        app.kill();
        QVERIFY(app.waitForFinished(5000));
        // Gone, or dead and waiting for whoever adopted it to reap it.
        const auto alive = [&] {
            QFile stat("/proc/" + pid + "/stat");
            if (!stat.open(QIODevice::ReadOnly))
                return false;
            const QByteArray text = stat.readAll();
            return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
        };
        QTRY_VERIFY(!alive());
    }

    // The signals of the terminal that started the application (its closing, Ctrl+C) go to the
    // application's process group; an FFmpeg in it would end at once, taking the end of the
    // broadcast with it. Every FFmpeg child leads a group of its own.
    void childrenKeepOutOfTheTerminalsSignals_data()
    {
        QTest::addColumn<bool>("job");
        QTest::newRow("a one-shot job") << true;
        QTest::newRow("a long-running process") << false;
    }
    void childrenKeepOutOfTheTerminalsSignals()
    {
        QFETCH(bool, job);
        // "<pid> (<name>) <state> <parent> <process group> …"
        useScript("read -r stat < /proc/$$/stat; echo \"$stat\"");
        QString stat;
        if (job) {
            stat = QCoro::waitFor(runFfmpeg({}, 15s)).stdout;
        } else {
            QProcess process;
            setUpFfmpegProcess(process, {});
            process.start();
            QVERIFY(process.waitForFinished(5000));
            stat = QString::fromUtf8(process.readAllStandardOutput());
        }
        const QStringList fields = stat.mid(stat.lastIndexOf(u')') + 2).split(u' ');
        QVERIFY2(fields.size() > 2, qPrintable(stat));
        const qint64 group = fields.at(2).toLongLong();
        QCOMPARE(group, stat.section(u' ', 0, 0).toLongLong());
        QVERIFY(group != ::getpgrp());
    }

    // A long-running process set up for FFmpeg runs the located program with its arguments.
    void longRunningProcessSetUp()
    {
        useScript("echo \"$1 $2\"");
        QProcess process;
        setUpFfmpegProcess(process, {"-f", "lavfi"});
        process.start();
        QVERIFY(process.waitForFinished(5000));
        QCOMPARE(process.readAllStandardOutput(), "-f lavfi\n");
    }
};

// As the application in the test above: starts a long-running FFmpeg, prints its pid and waits to
// be killed.
int runAsApplication(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    FfmpegLocator::useForTests(qEnvironmentVariable("BEAMUP_TEST_CHILD_FFMPEG"));
    QProcess ffmpeg;
    setUpFfmpegProcess(ffmpeg, {});
    ffmpeg.start();
    if (!ffmpeg.waitForStarted())
        return 1;
    QTextStream(stdout) << ffmpeg.processId() << Qt::endl;
    return app.exec();
}

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet("BEAMUP_TEST_CHILD_FFMPEG"))
        return runAsApplication(argc, argv);
    QCoreApplication app(argc, argv);
    TestFfmpegProcess test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_ffmpeg_process.moc"
