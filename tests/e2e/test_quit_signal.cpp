// The program asked to end from outside its window, as a log-out (SIGTERM), Ctrl+C in a terminal
// (SIGINT) or the closing of that terminal (SIGHUP) does: a broadcast ends everywhere first, its
// recording finished and kept, then the program ends as if its window had been closed, leaving no
// process-id file behind. The closing of a terminal reaches every process of the job the shell
// started in it, the program's FFmpegs too, unless they keep out of it.
#include "core/log.h"
#include "platform/app_folders.h"
#include "platform/quit_signals.h"
#include "services/ffmpeg/live_engine.h"
#include "services/ffmpeg/send_queue_program.h"
#include "state/app_controller.h"
#include "ui/app_wiring.h"
#include "ui/home/home_screen.h"

#include "child_process.h"
#include "earlier_set_up.h"
#include "media_probe.h"
#include "relay_peer.h"
#include "rtmp_ingest_peer.h"
#include "task_await.h"
#include "test_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace beamup;

namespace {

const QString kStreamKey = QStringLiteral("quit_signal_stream_key_0123456789");

// The process-id files left in a folder of temporary files.
QStringList pidFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.pid")}, QDir::Files);
}

// A fragmented MP4 ends with its fragment index ("mfro" is the last box) only when FFmpeg wrote
// its end; a killed FFmpeg leaves the last fragment cut off.
bool endsWithFragmentIndex(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 16)
        return false;
    file.seek(file.size() - 16);
    return file.read(16).mid(4, 4) == "mfro";
}

// The processes that run `program`, by the program path they were started with.
QList<qint64> runningProgram(const QString &program)
{
    QList<qint64> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (isPid && commandLine.open(QIODevice::ReadOnly) && commandLine.readAll().split('\0').first() == program.toUtf8())
            found.append(pid);
    }
    return found;
}

// The children of `parent` that run `program`.
QList<qint64> childrenRunning(qint64 parent, const QString &program)
{
    QList<qint64> found;
    for (const qint64 pid : runningProgram(program)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "<pid> (<name>) <state> <parent> …"
        const QByteArray text = stat.readAll();
        const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest.at(1).toLongLong() == parent)
            found.append(pid);
    }
    return found;
}

// A terminal of the test's own: a shell with job control in a new pseudo-terminal, as in a terminal
// window, whose output is read as it comes. Destroying it closes the terminal.
class Terminal : public QObject {
public:
    explicit Terminal(const QProcessEnvironment &environment)
    {
        int follower = -1;
        if (::openpty(&_leader, &follower, nullptr, nullptr, nullptr) != 0)
            return;
        // Only the shell holds the terminal: when the test closes its side, the terminal hangs up.
        ::fcntl(_leader, F_SETFD, FD_CLOEXEC);
        _output = new QSocketNotifier(_leader, QSocketNotifier::Read, this);
        connect(_output, &QSocketNotifier::activated, this, [this] {
            char bytes[4096];
            const ssize_t got = ::read(_leader, bytes, sizeof bytes);
            if (got > 0)
                _seen.append(bytes, got);
            else
                _output->setEnabled(false);
        });
        _shell.setProcessEnvironment(environment);
        // The shell leads a new session whose terminal this is, as a terminal window's shell does.
        _shell.setChildProcessModifier([follower] {
            ::setsid();
            ::ioctl(follower, TIOCSCTTY, 0);
            for (int fd = 0; fd < 3; ++fd)
                ::dup2(follower, fd);
            ::close(follower);
        });
        _shell.start(QStringLiteral("bash"), {QStringLiteral("--norc"), QStringLiteral("--noprofile"), QStringLiteral("-i")});
        _shell.waitForStarted();
        ::close(follower);
    }
    ~Terminal() override
    {
        close();
        if (!_shell.waitForFinished(10000))
            _shell.kill();
        _shell.waitForFinished(5000);
    }

    [[nodiscard]] bool isOpen() const { return _leader >= 0 && _shell.state() == QProcess::Running; }
    // Types a command line as a user does, arguments quoted.
    void type(const QStringList &command)
    {
        QStringList quoted;
        for (const QString &argument : command)
            quoted << u'\'' + argument + u'\'';
        const QByteArray line = quoted.join(u' ').toUtf8() + '\n';
        [[maybe_unused]] const ssize_t written = ::write(_leader, line.constData(), size_t(line.size()));
    }
    // Closes the terminal, as closing its window does.
    void close()
    {
        if (_leader < 0)
            return;
        delete std::exchange(_output, nullptr);
        ::close(std::exchange(_leader, -1));
    }
    // What the terminal showed, for a failure's message.
    [[nodiscard]] QByteArray seen() const { return _seen.right(3000); }

private:
    int _leader = -1;
    QSocketNotifier *_output = nullptr;
    QProcess _shell;
    QByteArray _seen;
};

} // namespace

class TestQuitSignal : public QObject {
    Q_OBJECT

    test::TestFolders _folders;
    test::RtmpIngestPeer _ingest;
    test::RtmpIngestPeer _second;
    int _terminalRuns = 0;

private slots:
    void initTestCase()
    {
        Log::resetForTests({}, true);
        qputenv("HOME", _folders.root().toUtf8());
        qunsetenv("USERPROFILE");
        // No keyring: the secrets' key stays in the test's folder.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        QVERIFY(_ingest.start());
        QVERIFY(_second.start());
        QVERIFY(test::storeEarlierSetUp(_ingest, kStreamKey, QStringLiteral("Ended by a signal"), true));
    }

    void cleanupTestCase()
    {
        _ingest.stop();
        _second.stop();
    }

    void liveBroadcastEndsFirst_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("name");
        QTest::newRow("SIGTERM") << SIGTERM << "SIGTERM";
        QTest::newRow("SIGHUP: the terminal closed") << SIGHUP << "SIGHUP";
    }

    // Live with a recording: the signal ends the broadcast, the recording is finished and kept,
    // and only then is the window closed.
    void liveBroadcastEndsFirst()
    {
        QFETCH(int, signal);
        QFETCH(QString, name);
        const QStringList earlier = QDir(LiveEngine::recordingsDir()).entryList({QStringLiteral("*.mp4")}, QDir::Files);
        const qint64 sentBefore = _ingest.bytesReceived(kStreamKey);
        AppWiring::Options options;
        options.config = {.builtIns = {}, .candidatePaths = {}};
        options.opener = UrlOpener([](const QUrl &) { return false; });
        std::unique_ptr<AppWiring> wiring = test::await(AppWiring::build(std::move(options)));
        QVERIFY(wiring);
        // As the program connects them.
        QuitSignals quitSignals;
        connect(&quitSignals, &QuitSignals::requested, &wiring->screen(), &HomeScreen::onQuitRequested);
        QSignalSpy closing(&wiring->screen(), &HomeScreen::closeWindow);

        bool initialised = false;
        QCoro::connect(wiring->init(), QCoreApplication::instance(), [&] { initialised = true; });
        QTRY_VERIFY_WITH_TIMEOUT(initialised, 60000);
        AppController &controller = wiring->services().controller();
        QTRY_VERIFY2_WITH_TIMEOUT(controller.canBeamup(), qPrintable(controller.blockedReason().value_or("?")), 30000);
        bool started = false;
        QCoro::connect(controller.beamUp({}), QCoreApplication::instance(), [&] { started = true; });
        QTRY_VERIFY_WITH_TIMEOUT(started, 60000);
        QCOMPARE(controller.status().phase, LivePhase::live);
        // Pictures of this broadcast, beyond what an earlier one sent under the same key.
        QVERIFY(_ingest.receives(kStreamKey, sentBefore + 300'000, 30000));
        QVERIFY(!pidFiles(AppFolders::temp()).isEmpty());

        QCOMPARE(::kill(::getpid(), signal), 0);
        QTRY_COMPARE_WITH_TIMEOUT(closing.count(), 1, 30000);
        QCOMPARE(controller.status().phase, LivePhase::idle);
        QStringList recordings =
            QDir(LiveEngine::recordingsDir()).entryList({QStringLiteral("*.mp4")}, QDir::Files);
        recordings.removeIf([&](const QString &file) { return earlier.contains(file); });
        QCOMPARE(recordings.size(), 1);
        const QString recording = QDir(LiveEngine::recordingsDir()).filePath(recordings.first());
        QVERIFY(endsWithFragmentIndex(recording));
        QCOMPARE(test::MediaProbe::streamTypes(recording), (QStringList{"video", "audio"}));
        QCOMPARE(test::MediaProbe::streamTypes(_ingest.recordedFile(kStreamKey)), (QStringList{"video", "audio"}));
        QVERIFY(Log::dump().contains(QStringLiteral("[app] ") + name + QStringLiteral(": ending the broadcast, then quitting")));

        wiring.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QStringList left = pidFiles(AppFolders::temp());
        QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));
    }

    void terminalEndsALiveProgram_data()
    {
        QTest::addColumn<bool>("closeTerminal");
        QTest::newRow("the terminal closed") << true;
        QTest::newRow("SIGHUP to the program alone") << false;
    }

    // The program as the job a shell runs in a terminal, live with a recording to two ingests; the
    // terminal closes (the shell passes the hang-up to every process of its job) or the program
    // alone gets SIGHUP. Either way the broadcast ends as when the window is closed: the recording
    // whole, as long as what the ingests got, every ingest told goodbye, no FFmpeg left.
    void terminalEndsALiveProgram()
    {
        QFETCH(bool, closeTerminal);
        // This run's own folders and keys: what the ingests log is this run's alone.
        QTemporaryDir root;
        const QString support = root.filePath(QStringLiteral("support"));
        const QString temp = root.filePath(QStringLiteral("tmp"));
        AppFolders::useForTests(support, temp);
        const auto restore = qScopeGuard([this] { AppFolders::useForTests(_folders.support(), _folders.temp()); });
        const QString home = QDir::homePath();
        qputenv("HOME", root.path().toUtf8());
        const auto restoreHome = qScopeGuard([home] { qputenv("HOME", home.toUtf8()); });
        const int run = ++_terminalRuns;
        const QString alpha = QStringLiteral("terminal_alpha_%1_0123456789").arg(run);
        const QString bravo = QStringLiteral("terminal_bravo_%1_0123456789").arg(run);
        QVERIFY(test::storeEarlierSetUp({{&_ingest, alpha}, {&_second, bravo}}, QStringLiteral("Terminal show"), true));
        // FFmpeg under a path of this run's, which tells its processes from any other's.
        const QString ffmpeg = root.filePath(QStringLiteral("ffmpeg"));
        QVERIFY(QFile::link(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")), ffmpeg));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("BEAMUP_UNDER_TEST"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.insert(QStringLiteral("HOME"), root.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        Terminal terminal(env);
        QVERIFY(terminal.isOpen());
        const QString liveFile = root.filePath(QStringLiteral("live"));
        terminal.type({QStringLiteral(BEAMUP_LIVE_PROGRAM), support, temp, ffmpeg, liveFile});
        QFile live(liveFile);
        QTRY_VERIFY2_WITH_TIMEOUT(live.size() > 0, terminal.seen().constData(), 120000);
        QVERIFY(live.open(QIODevice::ReadOnly));
        const qint64 program = live.readAll().toLongLong();
        // Seconds of it, in fragments of the recording.
        QVERIFY(_ingest.receives(alpha, 3'000'000, 60000));
        QVERIFY(_second.receives(bravo, 3'000'000, 60000));
        // The broadcast, and the send queue that sends it to both ingests.
        QCOMPARE(runningProgram(ffmpeg).size(), 1);
        const QList<qint64> queue = childrenRunning(program, SendQueueProgram::path());
        QCOMPARE(queue.size(), 1);

        if (closeTerminal)
            terminal.close();
        else
            QCOMPARE(::kill(pid_t(program), SIGHUP), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!test::lives(program), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(runningProgram(ffmpeg), QList<qint64>(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!test::lives(queue.first()), 10000);

        QFile logFile(QDir(temp).filePath(QStringLiteral("beamup.log")));
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        const QString log = QString::fromUtf8(logFile.readAll());
        QVERIFY2(log.contains(QStringLiteral("[app] SIGHUP: ending the broadcast, then quitting")), qPrintable(log.right(3000)));
        QVERIFY2(log.contains(QStringLiteral("stopped cleanly (exit 0)")), qPrintable(log.right(3000)));
        QVERIFY2(!log.contains(QStringLiteral("ended by a signal")), qPrintable(log.right(3000)));
        QCOMPARE(pidFiles(temp), QStringList());

        const QStringList recordings = QDir(LiveEngine::recordingsDir()).entryList({QStringLiteral("*.mp4")}, QDir::Files);
        QCOMPARE(recordings.size(), 1);
        QVERIFY(log.contains(QStringLiteral("recording saved: ") + recordings.first()));
        const QString recording = QDir(LiveEngine::recordingsDir()).filePath(recordings.first());
        QVERIFY(endsWithFragmentIndex(recording));
        QCOMPARE(test::MediaProbe::streamTypes(recording), (QStringList{"video", "audio"}));
        // The recording lasts as long as the broadcast the ingests got: none lost its end.
        const double recorded = test::MediaProbe::duration(recording);
        for (const auto &[ingest, key] : {std::pair{&_ingest, alpha}, std::pair{&_second, bravo}}) {
            QCOMPARE(ingest->publishEndings(key), QList<bool>{true});
            const double received = test::MediaProbe::duration(ingest->recordedFile(key));
            QVERIFY2(std::abs(recorded - received) < 1.0,
                     qPrintable(QStringLiteral("recorded %1 s, %2 got %3 s").arg(recorded).arg(key).arg(received)));
        }
    }

    void programEndsCleanly_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("logUpload");
        QTest::newRow("SIGTERM") << SIGTERM << false;
        QTest::newRow("SIGINT") << SIGINT << false;
        QTest::newRow("SIGHUP") << SIGHUP << false;
        QTest::newRow("SIGTERM, log upload on") << SIGTERM << true;
    }

    // The program itself, with its camera preview running: it ends by itself, normally, and its
    // preview process and process-id files go with it. With log upload on, the lines that tell
    // how it ended reach the relay before it ends.
    void programEndsCleanly()
    {
        QFETCH(int, signal);
        QFETCH(bool, logUpload);
        QTemporaryDir home, runtime;
        test::RelayPeer relay;
        QProcess beamup;
        beamup.setWorkingDirectory(home.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("BEAMUP_UNDER_TEST"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(home.path()).filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        // A returning user: the main screen shows at start, and with it the camera preview.
        QVERIFY(test::storeWelcomeSeen(home.path()));
        if (logUpload) {
            const QString folder = QDir(home.path()).filePath(QStringLiteral(".config/com.skelbrook/Beamup"));
            QVERIFY(QDir().mkpath(folder));
            QFile dotEnv(QDir(folder).filePath(QStringLiteral(".env")));
            QVERIFY(dotEnv.open(QIODevice::WriteOnly));
            dotEnv.write("RELAY_URL=" + relay.baseUrl().toUtf8() + "\nRELAY_SECRET=" + relay.options().secret.toUtf8()
                         + "\nUPLOAD_LOGS=true\nBONDING=false\n");
            dotEnv.close();
        }
        beamup.setProcessEnvironment(env);
        beamup.start(QStringLiteral(BEAMUP_HOST_PROGRAM), {});
        QVERIFY(beamup.waitForStarted());
        const QString temp = QDir(runtime.path()).filePath(QStringLiteral("beamup"));
        QTRY_VERIFY_WITH_TIMEOUT(pidFiles(temp).contains(QStringLiteral("beamup-preview.pid")), 90000);

        QCOMPARE(::kill(beamup.processId(), signal), 0);
        // The event loop runs meanwhile: the relay stand-in answers here.
        QTRY_COMPARE_WITH_TIMEOUT(beamup.state(), QProcess::NotRunning, 30000);
        QCOMPARE(beamup.exitStatus(), QProcess::NormalExit);
        QCOMPARE(beamup.exitCode(), 0);
        QCOMPARE(pidFiles(temp), QStringList());
        QStringList uploaded;
        for (const auto &[device, text] : relay.logs())
            uploaded.append(QString::fromUtf8(text));
        QCOMPARE(uploaded.join(QString()).contains(QStringLiteral("[app] SIGTERM: quitting")), logUpload);
    }
};

QTEST_MAIN(TestQuitSignal)
#include "test_quit_signal.moc"
