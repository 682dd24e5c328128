// Switching the camera of a running broadcast, with a scripted encoder in virtual time and a
// stand-in FFmpeg program that answers the camera probes.
#include "services/ffmpeg/overlay_run.h"
#include "services/overlay/overlay_source.h"

#include "fake_ffmpeg.h"
#include "live_engine_fixture.h"

#include <QSize>

#include <QCoroSignal>

using namespace beamup;
using namespace std::chrono_literals;
using test::await;
using test::EngineRig;
using test::ScriptedTrace;

namespace {

const CaptureDevice kDesk{.name = "Desk camera", .altName = "v4l2:/dev/video7", .kind = DeviceKind::video};
// Opens, but is no camera.
const CaptureDevice kDark{.name = "Dark camera", .altName = "v4l2:/dev/video9", .kind = DeviceKind::video};
// Its probe waits until the test opens the gate file.
const CaptureDevice kSlow{.name = "Slow camera", .altName = "v4l2:/dev/video5", .kind = DeviceKind::video};
const CaptureDevice kYard{.name = "Yard", .altName = "beamup:net:1", .kind = DeviceKind::video,
                          .url = "rtsp://127.0.0.1:1/yard"};
const CaptureDevice kGate{.name = "Gate", .altName = "beamup:net:2", .kind = DeviceKind::video,
                          .url = "rtsp://127.0.0.1:1/gate"};
// Answers no picture.
const CaptureDevice kShed{.name = "Shed", .altName = "beamup:net:3", .kind = DeviceKind::video,
                          .url = "rtsp://127.0.0.1:1/shed"};

const QString kDropped = QStringLiteral("[tee @ 0x1] Slave muxer #0 failed: Broken pipe, continuing with 1/2 slaves.");

// The engine with an FFmpeg program that answers camera probes the way FFmpeg does and notes
// every run.
struct SwitchRig : EngineRig {
    QString runs = folders.root() + QStringLiteral("/runs.txt");
    QString gate = folders.root() + QStringLiteral("/gate");

    SwitchRig()
    {
        const QString script = QStringLiteral(R"(echo "$*" >> '%1'
case "$*" in
*/dev/video7*)
  echo '[video4linux2,v4l2 @ 0x1] Compressed:       mjpeg :          Motion-JPEG : 1280x720 1920x1080' >&2
  echo '[video4linux2,v4l2 @ 0x1] Raw       :     yuyv422 :           YUYV 4:2:2 : 640x480 1280x720' >&2 ;;
*/dev/video9*)
  echo '/dev/video9: Immediate exit requested' >&2 ;;
*/dev/video5*)
  i=0
  while [ ! -f '%2' ] && [ $i -lt 250 ]; do sleep 0.02; i=$((i+1)); done
  echo '[video4linux2,v4l2 @ 0x1] Raw       :     yuyv422 :           YUYV 4:2:2 : 640x480' >&2 ;;
*/yard*|*/gate*)
  echo '  Stream #0:0: Video: h264 (Main), yuvj420p(pc, bt709, progressive), 1280x720, 25 fps, 25 tbr, 90k tbn' >&2 ;;
esac
exit 1)").arg(runs, gate);
        FfmpegLocator::useForTests(test::writeFakeFfmpeg(folders.root(), script));
    }

    // How many FFmpeg runs named `what`.
    [[nodiscard]] int runsOf(const QString &what) const
    {
        QFile file(runs);
        if (what.isEmpty() || !file.open(QIODevice::ReadOnly))
            return 0;
        return int(QString::fromUtf8(file.readAll()).count(what));
    }

    [[nodiscard]] static QString argumentAfter(const ScriptedTrace &trace, const QString &flag)
    {
        const qsizetype at = trace.arguments.indexOf(flag);
        return at < 0 ? QString() : trace.arguments.value(at + 1);
    }
};

// Holds what the test sets aside until it opens.
class Gate : public QObject {
    Q_OBJECT
public:
    void open() { emit opened(); }
signals:
    void opened();
};

// A graphics source that notes the size of every picture asked for; while held, a render waits
// for the gate.
class SizedSource final : public OverlaySource {
public:
    QCoro::Task<OverlayFramePtr> render(int width, int height) override
    {
        sizes << QSize(width, height);
        if (hold)
            co_await qCoro(&gate, &Gate::opened);
        co_return OverlayFramePtr(frame);
    }
    QCoro::Task<QByteArray> tickerFont() override { co_return QByteArrayLiteral("font bytes"); }

    QList<QSize> sizes;
    bool hold = false;
    Gate gate;
    OverlayFramePtr frame = std::make_shared<const OverlayFrame>(OverlayFrame{.png = "picture", .ticker = {}});
};

// Where the broadcast stands when the switch is asked for.
enum class Situation { idle, live, direct, restarting, reconnectWaiting, reconnectRunning };

} // namespace

Q_DECLARE_METATYPE(CaptureDevice)
Q_DECLARE_METATYPE(Situation)

class TestCameraSwitch : public QObject {
    Q_OBJECT

private slots:
    // The running encoder makes way for one with the new camera, in the mode that suits the
    // broadcast; the uploads, the status and the time on air go on. A probe is made once and
    // kept: switching away and back probes nothing again.
    void switches_data()
    {
        QTest::addColumn<CaptureDevice>("from");
        QTest::addColumn<CaptureDevice>("to");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("videoSize");
        QTest::addColumn<QString>("probeRun");

        QTest::newRow("test picture to a camera of the PC")
            << CaptureDevice::testPicture() << kDesk << QStringLiteral("/dev/video7") << QStringLiteral("1920x1080")
            << QStringLiteral("/dev/video7");
        QTest::newRow("camera of the PC to the test picture")
            << kDesk << CaptureDevice::testPicture()
            << QStringLiteral("testsrc2=size=1280x720:rate=30[out0];anullsrc=channel_layout=stereo:sample_rate=48000[out1]")
            << QString() << QString();
        QTest::newRow("network camera to network camera")
            << kYard << kGate << QStringLiteral("rtsp://127.0.0.1:1/gate") << QString() << QStringLiteral("/gate");
    }

    void switches()
    {
        QFETCH(CaptureDevice, from);
        QFETCH(CaptureDevice, to);
        QFETCH(QString, input);
        QFETCH(QString, videoSize);
        QFETCH(QString, probeRun);
        SwitchRig rig;
        QSignalSpy failed(rig.engine.get(), &LiveEngine::targetFailed);
        QSignalSpy reconnecting(rig.engine.get(), &LiveEngine::targetReconnecting);
        QList<LivePhase> phases;
        QObject::connect(rig.engine.get(), &LiveEngine::statusChanged, QCoreApplication::instance(),
                         [&](const LiveStatus &status) { phases << status.phase; });
        QVERIFY(rig.start({test::relayTarget(1), test::relayTarget(2)}, QStringLiteral("Show"), std::nullopt, from));
        rig.writeMedia(QStringLiteral("Show.mp4"));
        rig.clock.advance(5s);
        rig.settle();
        QVERIFY(rig.engine->canSwitchCameraLive());
        phases.clear();
        ScriptedTrace *old = rig.trace();

        QVERIFY(await(rig.engine->switchCamera(to)));

        QCOMPARE(old->input, QByteArray("q"));
        QVERIFY(!old->running && !old->killed);
        QCOMPARE(rig.spawned(), 2);
        QVERIFY(rig.running());
        QCOMPARE(SwitchRig::argumentAfter(*rig.trace(), QStringLiteral("-i")), input);
        QCOMPARE(SwitchRig::argumentAfter(*rig.trace(), QStringLiteral("-video_size")), videoSize);
        QCOMPARE(rig.runsOf(probeRun), probeRun.isEmpty() ? 0 : 1);
        QVERIFY(Log::dump().contains(QStringLiteral("switching camera to ") + to.name));
        QVERIFY(Log::dump().contains(QStringLiteral("restarting (camera)")));
        QCOMPARE(rig.recordingPart(), QStringLiteral("Show part 2.mp4"));
        const QString destinations = rig.trace()->senderDestinations().join(QLatin1Char(' '));
        QVERIFY(destinations.contains(QStringLiteral("session_1_")) && destinations.contains(QStringLiteral("session_2_")));
        QVERIFY(failed.isEmpty());
        QVERIFY(reconnecting.isEmpty());
        QVERIFY(!phases.isEmpty());
        QCOMPARE(phases, QList<LivePhase>(phases.size(), LivePhase::live));
        rig.clock.advance(1s);
        rig.settle();
        QCOMPARE(rig.engine->status().elapsed, 6s);
        QVERIFY(rig.engine->canSwitchCameraLive());

        QVERIFY(await(rig.engine->switchCamera(from)));
        QVERIFY(await(rig.engine->switchCamera(to)));
        QCOMPARE(rig.spawned(), 4);
        QCOMPARE(SwitchRig::argumentAfter(*rig.trace(), QStringLiteral("-i")), input);
        QCOMPARE(rig.runsOf(probeRun), probeRun.isEmpty() ? 0 : 1);
        QCOMPARE(rig.engine->status().phase, LivePhase::live);
    }

    // Nothing changes when the switch can't happen: the encoder keeps running as it was.
    void refuses_data()
    {
        QTest::addColumn<Situation>("situation");
        QTest::addColumn<CaptureDevice>("from");
        QTest::addColumn<CaptureDevice>("to");
        QTest::addColumn<bool>("possible");
        QTest::addColumn<QString>("probeRun");

        const CaptureDevice test = CaptureDevice::testPicture();
        QTest::newRow("no broadcast") << Situation::idle << test << kDesk << false << QString();
        QTest::newRow("direct broadcast") << Situation::direct << test << kDesk << false << QString();
        QTest::newRow("camera of the PC to a network camera") << Situation::live << test << kGate << true << QString();
        QTest::newRow("network camera to a camera of the PC") << Situation::live << kYard << kDesk << true << QString();
        QTest::newRow("restart under way") << Situation::restarting << test << kDesk << false << QString();
        QTest::newRow("waiting to reconnect") << Situation::reconnectWaiting << test << kDesk << false << QString();
        QTest::newRow("reconnected encoder not back yet") << Situation::reconnectRunning << test << kDesk << false << QString();
        QTest::newRow("camera gives no picture") << Situation::live << test << kDark << true << QStringLiteral("/dev/video9");
        QTest::newRow("network camera gives no picture") << Situation::live << kYard << kShed << true << QStringLiteral("/shed");
    }

    void refuses()
    {
        QFETCH(Situation, situation);
        QFETCH(CaptureDevice, from);
        QFETCH(CaptureDevice, to);
        QFETCH(bool, possible);
        QFETCH(QString, probeRun);
        SwitchRig rig;
        rig.processes.honoursQuit = situation != Situation::restarting;
        if (situation != Situation::idle) {
            const StreamTarget target = situation == Situation::direct
                                          ? test::directTarget(QStringLiteral("alpha_key_0123456789"))
                                          : test::relayTarget(1);
            QVERIFY(rig.start({target}, std::nullopt, std::nullopt, from));
        }
        if (situation == Situation::restarting || situation == Situation::reconnectWaiting
            || situation == Situation::reconnectRunning) {
            rig.process()->warn(kDropped);
            rig.settle();
        }
        if (situation == Situation::reconnectRunning) {
            rig.clock.advance(2s);
            rig.settle();
            QVERIFY(rig.running());
            rig.mediaAt(1'000'000);
        }
        const int spawned = rig.spawned();
        const QByteArray input = rig.trace() ? rig.trace()->input : QByteArray();

        QCOMPARE(rig.engine->canSwitchCameraLive(), possible);
        QVERIFY(!await(rig.engine->switchCamera(to)));

        QCOMPARE(rig.spawned(), spawned);
        if (rig.trace())
            QCOMPARE(rig.trace()->input, input);
        QCOMPARE(rig.runsOf(probeRun), probeRun.isEmpty() ? 0 : 1);
        QVERIFY(!Log::dump().contains(QStringLiteral("switching camera")));
        QCOMPARE(rig.engine->status().phase, situation == Situation::idle ? LivePhase::idle : LivePhase::live);
    }

    // A broadcast that ends while the new camera is probed keeps its end: no encoder starts.
    void endsWhileProbing()
    {
        SwitchRig rig;
        QVERIFY(rig.start({test::relayTarget(1)}));
        std::optional<bool> switched;
        QCoro::connect(rig.engine->switchCamera(kSlow), QCoreApplication::instance(), [&](bool ok) { switched = ok; });
        QTRY_COMPARE(rig.runsOf(QStringLiteral("/dev/video5")), 1);
        await(rig.engine->stop());
        QCOMPARE(rig.engine->status().phase, LivePhase::idle);

        QFile(rig.gate).open(QIODevice::WriteOnly);
        QTRY_VERIFY(switched.has_value());
        QVERIFY(!*switched);
        rig.settle();
        QCOMPARE(rig.spawned(), 1);
        QCOMPARE(rig.engine->status().phase, LivePhase::idle);
        QVERIFY(!Log::dump().contains(QStringLiteral("switching camera")));
    }

    // The graphics are made again for the new camera's picture before its encoder starts; a stop
    // while they are being made ends the broadcast for good.
    void graphicsFollowTheCamera_data()
    {
        QTest::addColumn<bool>("stopWhilePreparing");
        QTest::newRow("switched") << false;
        QTest::newRow("stopped while the graphics are made") << true;
    }

    void graphicsFollowTheCamera()
    {
        QFETCH(bool, stopWhilePreparing);
        SwitchRig rig;
        SizedSource source;
        rig.engine->setOverlay(&source);
        QVERIFY(rig.start({test::relayTarget(1)}));
        QVERIFY(!source.sizes.isEmpty());
        QVERIFY(!source.sizes.contains(QSize(1920, 1080)));
        source.hold = stopWhilePreparing;

        QVERIFY(await(rig.engine->switchCamera(kDesk)));
        QCOMPARE(source.sizes.last(), QSize(1920, 1080));
        if (!stopWhilePreparing) {
            // The new pictures are written off the UI thread before the encoder starts again.
            QTRY_COMPARE(rig.spawned(), 2);
            QCOMPARE(rig.trace()->workingFolder, OverlayRun::folder());
            QVERIFY(rig.trace()->arguments.join(QLatin1Char(' ')).contains(QStringLiteral("movie=") + OverlayRun::kWideFile));
            return;
        }
        QCOMPARE(rig.spawned(), 1);
        await(rig.engine->stop());
        source.gate.open();
        rig.settle();
        QCOMPARE(rig.spawned(), 1);
        QCOMPARE(rig.engine->status(), LiveStatus::idle());
        // The preview of the broadcast may still be ending on a busy machine (its stop waits on a
        // grace timer until the process is gone); once it has ended, no timer is left.
        QTRY_COMPARE(rig.clock.activeTimers(), 0);
    }
};

QTEST_GUILESS_MAIN(TestCameraSwitch)
#include "test_camera_switch.moc"
