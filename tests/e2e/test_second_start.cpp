// Beamup started a second time by the same user, as from a launcher, while the first still runs
// (live, showing its camera preview, metering its microphone), with the same folders: the first's
// FFmpeg processes go on untouched, and the second leaves the first's process-id files as they
// are.
#include "core/clock.h"
#include "core/log.h"
#include "platform/app_folders.h"
#include "services/ffmpeg/mic_meter.h"
#include "services/ffmpeg/preview_feed.h"

#include "child_process.h"
#include "earlier_set_up.h"
#include "pulse_sound_server.h"
#include "rtmp_ingest_peer.h"
#include "test_folders.h"

#include <QCoreApplication>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <functional>

using namespace beamup;

namespace {

const QStringList kPidFiles{QStringLiteral("beamup-ffmpeg.pid"), QStringLiteral("beamup-meter.pid"),
                            QStringLiteral("beamup-preview.pid")};

// A user's folders for the two copies: the home and the folder of the session's runtime files.
struct UserFolders {
    QTemporaryDir home;
    QTemporaryDir runtime;

    [[nodiscard]] QString support() const { return QDir(home.path()).filePath(QStringLiteral(".local/share/com.skelbrook/Beamup")); }
    [[nodiscard]] QString temp() const { return QDir(runtime.path()).filePath(QStringLiteral("beamup")); }

    // As the user's session gives it to every program it starts.
    [[nodiscard]] QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("BEAMUP_UNDER_TEST"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(home.path()).filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    // The process-id files there, by name, with the process each names.
    [[nodiscard]] QHash<QString, qint64> pidFiles() const
    {
        QHash<QString, qint64> found;
        for (const QString &name : kPidFiles) {
            QFile file(QDir(temp()).filePath(name));
            if (file.open(QIODevice::ReadOnly))
                found.insert(name, file.readAll().toLongLong());
        }
        return found;
    }

    // What both copies logged, from byte `from` of their log file on.
    [[nodiscard]] QString log(qint64 from = 0) const
    {
        QFile file(QDir(temp()).filePath(QStringLiteral("beamup.log")));
        if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
            return QString();
        return QString::fromUtf8(file.readAll());
    }
    [[nodiscard]] qint64 logSize() const { return QFileInfo(QDir(temp()).filePath(QStringLiteral("beamup.log"))).size(); }
};

// A copy of the program, run as the user runs it, that is asked to end as a log-out asks.
class Copy {
public:
    Copy(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
    {
        _process.setProcessEnvironment(env);
        _process.setWorkingDirectory(env.value(QStringLiteral("HOME")));
        _process.start(program, arguments);
    }
    ~Copy()
    {
        if (_process.state() == QProcess::NotRunning)
            return;
        _process.kill();
        _process.waitForFinished();
    }
    Copy(const Copy &) = delete;
    Copy &operator=(const Copy &) = delete;

    [[nodiscard]] qint64 pid() const { return _process.processId(); }
    [[nodiscard]] bool started() { return _process.waitForStarted(); }
    // Its FFmpeg processes running now.
    [[nodiscard]] QList<qint64> ffmpegs() const { return test::childrenNamed(pid(), QStringLiteral("ffmpeg")); }
    // Asks it to end and waits until it has; false when it didn't end normally within a minute.
    [[nodiscard]] bool end()
    {
        return ::kill(pid_t(pid()), SIGTERM) == 0
            && QTest::qWaitFor([this] { return _process.state() == QProcess::NotRunning; }, 60000)
            && _process.exitStatus() == QProcess::NormalExit && _process.exitCode() == 0;
    }

private:
    QProcess _process;
};

// Each of `pids` runs on as a child of `parent`.
bool runOn(const QList<qint64> &pids, const Copy &parent)
{
    const QList<qint64> children = parent.ffmpegs();
    return std::ranges::all_of(pids, [&](qint64 pid) { return test::lives(pid) && children.contains(pid); });
}

// Starts the program a second time with the user's folders while the first copy has named its
// processes in the files `named`, and ends it. Its start, which looks for leftovers first, is done
// once it shows its camera preview, right after naming that process where it may: the log both
// copies share says so. (With no camera here, the program offers the test picture and silence
// alone, and meters no microphone.) `untouched` checks, with the second running and once it has
// ended, that the first goes on as before; no file of the first's is replaced or removed.
void startSecond(const UserFolders &user, const QHash<QString, qint64> &named, const std::function<void()> &untouched)
{
    const qint64 logged = user.logSize();
    Copy second(QStringLiteral(BEAMUP_HOST_PROGRAM), {}, user.environment());
    QVERIFY(second.started());
    QTRY_VERIFY_WITH_TIMEOUT(user.log(logged).contains(QStringLiteral("[preview] from the camera")), 90000);
    untouched();
    if (QTest::currentTestFailed())
        return;
    const QHash<QString, qint64> both = user.pidFiles();
    for (auto file = named.begin(); file != named.end(); ++file)
        QCOMPARE(both.value(file.key()), file.value());

    QVERIFY(second.end());
    untouched();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(user.pidFiles(), named);
    QVERIFY2(!user.log().contains(QStringLiteral("stopping orphaned")), qPrintable(user.log().right(3000)));
}

} // namespace

class TestSecondStart : public QObject {
    Q_OBJECT

    test::TestFolders _folders;
    test::RtmpIngestPeer _ingest;

private slots:
    void initTestCase()
    {
        Log::resetForTests({}, true);
        // No keyring: the secrets' key stays in the user's folder, where both copies find it.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        QVERIFY(_ingest.start());
    }

    void cleanupTestCase() { _ingest.stop(); }

    // The first copy shows its camera preview.
    void whileTheFirstPreviews()
    {
        UserFolders user;
        QVERIFY(test::storeWelcomeSeen(user.home.path()));
        Copy first(QStringLiteral(BEAMUP_HOST_PROGRAM), {}, user.environment());
        QVERIFY(first.started());
        // Read until the file is whole: its copy writes it under its lock, which this test doesn't take.
        QHash<QString, qint64> named;
        QTRY_VERIFY_WITH_TIMEOUT((named = user.pidFiles()).contains(QStringLiteral("beamup-preview.pid"))
                                     && runOn(named.values(), first),
                                 90000);

        startSecond(user, named, [&] { QVERIFY(runOn(named.values(), first)); });
        if (QTest::currentTestFailed())
            return;

        QVERIFY(first.end());
        QCOMPARE(user.pidFiles(), (QHash<QString, qint64>()));
    }

    // The first copy meters a microphone of a sound server as it previews its camera: this
    // process, with the program's own meter and preview, as the program has no microphone to
    // meter here. The program starts with the same folders, shows its preview, and ends.
    void whileTheFirstMeters()
    {
        UserFolders user;
        QVERIFY(test::storeWelcomeSeen(user.home.path()));
        AppFolders::useForTests(user.support(), user.temp());
        const auto restore = qScopeGuard([this] { AppFolders::useForTests(_folders.support(), _folders.temp()); });
        test::PulseSoundServer pulse;
        QVERIFY(pulse.start());
        MicMeter meter(Clock::system());
        const CaptureDevice tone{.name = "Sine source at 440 Hz", .altName = "pulse:tone", .kind = DeviceKind::audio};
        bool heard = false;
        QCoro::waitFor(meter.listen(tone, [&heard](std::optional<double> dB) { heard = heard || dB; }));
        PreviewFeed feed(Clock::system());
        QCoro::waitFor(feed.fromCamera(CaptureDevice::testPicture(), std::nullopt, 15));
        QTRY_VERIFY_WITH_TIMEOUT(heard && feed.info(), 30000);
        const QHash<QString, qint64> named = user.pidFiles();
        QCOMPARE(named.size(), 2);
        const QList<qint64> ours = test::childrenNamed(QCoreApplication::applicationPid(), QStringLiteral("ffmpeg"));
        QVERIFY(std::ranges::all_of(named, [&](qint64 pid) { return ours.contains(pid); }));

        // Both still at work: a level heard and a picture shown.
        startSecond(user, named, [&] {
            QVERIFY(std::ranges::all_of(named, [&](qint64 pid) { return ours.contains(pid) && test::lives(pid); }));
            heard = false;
            QSignalSpy pictures(feed.frames(), &PreviewFrames::imageChanged);
            QTRY_VERIFY_WITH_TIMEOUT(heard && !pictures.isEmpty(), 10000);
        });
        if (QTest::currentTestFailed())
            return;

        QCoro::waitFor(meter.stop());
        QCoro::waitFor(feed.stop());
        QCOMPARE(user.pidFiles(), (QHash<QString, qint64>()));
    }

    // The first copy is live to a local ingest with a recording; the second starts, shows its
    // camera preview, and ends. The broadcast goes on to its end as if nothing had happened.
    void whileTheFirstIsLive()
    {
        UserFolders user;
        const QString key = QStringLiteral("second_start_stream_key_0123456789");
        // The set-up stored where both copies find it.
        AppFolders::useForTests(user.support(), user.temp());
        const QByteArray home = qgetenv("HOME");
        qputenv("HOME", user.home.path().toUtf8());
        const auto restore = qScopeGuard([this, home] {
            AppFolders::useForTests(_folders.support(), _folders.temp());
            qputenv("HOME", home);
        });
        QVERIFY(test::storeEarlierSetUp(_ingest, key, QStringLiteral("Second start"), true));

        const QString liveFile = QDir(user.home.path()).filePath(QStringLiteral("live"));
        Copy first(QStringLiteral(BEAMUP_LIVE_PROGRAM),
                   {user.support(), user.temp(), QStandardPaths::findExecutable(QStringLiteral("ffmpeg")), liveFile},
                   user.environment());
        QVERIFY(first.started());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(liveFile).size() > 0, 120000);
        QVERIFY(_ingest.receives(key, 300'000, 60000));
        // The encoder, and whatever else of the first names a process.
        const QHash<QString, qint64> named = user.pidFiles();
        QVERIFY(named.contains(QStringLiteral("beamup-ffmpeg.pid")));
        QVERIFY(runOn(named.values(), first));

        // Still sent: more of the broadcast reaches the ingest.
        startSecond(user, named, [&] {
            QVERIFY(runOn(named.values(), first));
            QVERIFY(_ingest.receives(key, _ingest.bytesReceived(key) + 300'000, 60000));
        });
        if (QTest::currentTestFailed())
            return;

        QVERIFY(first.end());
        const QString log = user.log();
        QVERIFY2(!log.contains(QStringLiteral("stopping orphaned")), qPrintable(log.right(3000)));
        QVERIFY2(!log.contains(QStringLiteral("exited unexpectedly")), qPrintable(log.right(3000)));
        QVERIFY2(log.contains(QStringLiteral("stopped cleanly (exit 0)")), qPrintable(log.right(3000)));
        QCOMPARE(_ingest.publishEndings(key), QList<bool>{true});
        QCOMPARE(user.pidFiles(), (QHash<QString, qint64>()));
    }
};

QTEST_GUILESS_MAIN(TestSecondStart)
#include "test_second_start.moc"
