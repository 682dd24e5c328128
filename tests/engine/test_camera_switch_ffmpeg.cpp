// A relayed broadcast with real FFmpeg from a network camera on 127.0.0.1, switched live to
// another camera: the ingest goes on receiving under the same stream key.
#include "core/log.h"
#include "services/ffmpeg/live_engine.h"
#include "services/ffmpeg/mic_meter.h"
#include "services/ffmpeg/preview_feed.h"
#include "services/keep_awake.h"

#include "rtmp_ingest_peer.h"
#include "rtsp_camera_peer.h"
#include "test_folders.h"

#include <QTest>

#include <QCoroTask>

using namespace beamup;

namespace {

// The same key names the publish address and the ingest's byte count, so both sides refer to one
// stream.
const QString kKey = QStringLiteral("session_switch_0123456789");

} // namespace

class TestCameraSwitchFfmpeg : public QObject {
    Q_OBJECT

    test::TestFolders _folders;
    test::RtmpIngestPeer _ingest;
    test::RtspCameraPeer _camera;
    std::unique_ptr<PreviewFeed> _feed;
    std::unique_ptr<MicMeter> _meter;
    std::unique_ptr<KeepAwake> _keepAwake;
    std::unique_ptr<LiveEngine> _engine;

    // QTRY_VERIFY_WITH_TIMEOUT runs the event loop while it polls, which lets the stop coroutine
    // finish and set the flag, for up to 10 s.
    void stop()
    {
        bool stopped = false;
        QCoro::connect(_engine->stop(), this, [&] { stopped = true; });
        QTRY_VERIFY_WITH_TIMEOUT(stopped, 10000);
    }

private slots:
    void initTestCase()
    {
        // HOME points the engine's folders into the test's own folders. USERPROFILE is unset so
        // that only HOME names the home folder.
        Log::resetForTests({}, true);
        qputenv("HOME", _folders.root().toUtf8());
        qunsetenv("USERPROFILE");
        QVERIFY(_ingest.start());
        QVERIFY(_camera.start());
        _feed = std::make_unique<PreviewFeed>();
        _meter = std::make_unique<MicMeter>();
        // The factory always fails, so no real sleep inhibitor is taken during the test.
        _keepAwake = std::make_unique<KeepAwake>([]() -> Result<std::unique_ptr<SleepInhibitor>> {
            return Err::of(QStringLiteral("no sleep inhibitor in this test"));
        });
        LiveEngine::Services services{
            .encoder = []() -> QCoro::Task<VideoEncoder> { co_return VideoEncoder::candidates().last(); },
            .keepAwake = _keepAwake.get()};
        // The engine holds the feed and meter by reference, so cleanupTestCase resets the engine
        // before them.
        _engine = std::make_unique<LiveEngine>(*_feed, *_meter, services);
    }

    void cleanupTestCase()
    {
        // Stops only if a failed check left the broadcast running; stop() on an idle engine is not
        // needed.
        if (_engine->status().phase != LivePhase::idle)
            stop();
        _engine.reset();
        _feed.reset();
        _meter.reset();
        _camera.stop();
        _ingest.stop();
    }

    void switchesToAnotherNetworkCamera()
    {
        const CaptureDevice yard{.name = QStringLiteral("Yard"), .altName = QStringLiteral("beamup:net:yard"),
                                 .kind = DeviceKind::video, .url = _camera.videoUrl()};
        // Yard sends only a picture, while Gate sends picture and sound, so the switch also moves
        // to a camera that carries audio.
        const CaptureDevice gate{.name = QStringLiteral("Gate"), .altName = QStringLiteral("beamup:net:gate"),
                                 .kind = DeviceKind::video, .url = _camera.avUrl(), .hasAudio = true};
        std::optional<Result<void>> started;
        // Starts at 2000 kbps and 30 fps with a 720 height limit, silence for sound, no camera
        // mode, no recording, and the relay as the one destination.
        QCoro::connect(_engine->start(2000, yard, 30, 720, CaptureDevice::silence(), std::nullopt, std::nullopt,
                                      {StreamTarget(QStringLiteral("relay"), QStringLiteral("Beamup relay"),
                                                    _ingest.publishUrl(kKey))}),
                       this, [&](const Result<void> &r) { started = r; });
        QTRY_VERIFY_WITH_TIMEOUT(started.has_value(), 15000);
        QVERIFY(*started);
        // Waits for over 50,000 bytes so that the first publisher is really streaming before the
        // switch.
        QTRY_VERIFY_WITH_TIMEOUT(_ingest.bytesReceived(kKey) > 50'000, 15000);
        QVERIFY(_engine->canSwitchCameraLive());

        // The ingest records each publisher into a file of its own: the new encoder's file replaces
        // the old one, so the recording shrinks once and then grows again.
        qint64 last = _ingest.bytesReceived(kKey);
        bool renewed = false;
        // Called at each poll, watch compares the byte count with the previous one. Any drop sets
        // renewed for good, which marks the new publisher's file replacing the old one.
        const auto watch = [&] {
            const qint64 now = _ingest.bytesReceived(kKey);
            renewed = renewed || now < last;
            last = now;
        };
        std::optional<bool> switched;
        QCoro::connect(_engine->switchCamera(gate), this, [&](bool ok) { switched = ok; });
        // The comma operator runs watch() on every poll and then tests switched, so no drop during
        // the switch goes unseen.
        QTRY_VERIFY_WITH_TIMEOUT((watch(), switched.has_value()), 30000);
        QVERIFY(*switched);
        QVERIFY(Log::dump().contains(QStringLiteral("switching camera to Gate")));
        // Needs both the drop and a regrowth past 50,000 bytes, which shows the new encoder is
        // publishing under the same key.
        QTRY_VERIFY_WITH_TIMEOUT((watch(), renewed && last > 50'000), 20000);
        QCOMPARE(_engine->status().phase, LivePhase::live);
        QTRY_VERIFY_WITH_TIMEOUT(_engine->canSwitchCameraLive(), 5000);
        // The switch must not have gone through the engine's reconnect path.
        QVERIFY(!Log::dump().contains(QStringLiteral("reconnecting")));
        stop();
        QCOMPARE(_engine->status(), LiveStatus::idle());
    }
};

QTEST_GUILESS_MAIN(TestCameraSwitchFfmpeg)
#include "test_camera_switch_ffmpeg.moc"
