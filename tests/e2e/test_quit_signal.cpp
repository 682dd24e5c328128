// The program asked to end from outside its window, as a log-out (SIGTERM), Ctrl+C in a terminal
// (SIGINT) or the closing of that terminal (SIGHUP) does: a broadcast ends everywhere first, its
// recording finished and kept, then the program ends as if its window had been closed, leaving no
// process-id file behind.
#include "core/log.h"
#include "platform/app_folders.h"
#include "platform/quit_signals.h"
#include "services/ffmpeg/live_engine.h"
#include "state/app_controller.h"
#include "ui/app_wiring.h"
#include "ui/home/home_screen.h"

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
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <csignal>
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

} // namespace

class TestQuitSignal : public QObject {
    Q_OBJECT

    test::TestFolders _folders;
    test::RtmpIngestPeer _ingest;

private slots:
    void initTestCase()
    {
        Log::resetForTests({}, true);
        qputenv("HOME", _folders.root().toUtf8());
        qunsetenv("USERPROFILE");
        // No keyring: the secrets' key stays in the test's folder.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        QVERIFY(_ingest.start());
        QVERIFY(test::storeEarlierSetUp(_ingest, kStreamKey, QStringLiteral("Ended by a signal"), true));
    }

    void cleanupTestCase() { _ingest.stop(); }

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
