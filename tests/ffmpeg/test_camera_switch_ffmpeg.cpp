// A relayed broadcast with real FFmpeg from a network camera on 127.0.0.1, switched live to
// another camera: the ingest goes on receiving under the same stream key.
#include "core/log.h"
#include "services/ffmpeg/live_engine.h"

#include "real_engine.h"
#include "rtmp_ingest_peer.h"
#include "rtsp_camera_peer.h"

#include <QFile>
#include <QTest>

#include <QCoroTask>

using namespace beamup;

namespace {

const QString kKey = QStringLiteral("session_switch_0123456789");

} // namespace

class TestCameraSwitchFfmpeg : public QObject {
    Q_OBJECT

    std::unique_ptr<test::RealEngine> _real;
    test::RtmpIngestPeer _ingest;
    test::RtspCameraPeer _camera;
    LiveEngine *_engine = nullptr;

private slots:
    void initTestCase()
    {
        _real = std::make_unique<test::RealEngine>();
        _engine = &_real->live();
        QVERIFY(_ingest.start());
        QVERIFY(_camera.start());
    }

    void cleanupTestCase()
    {
        _real->stop();
        _real.reset();
        _camera.stop();
        _ingest.stop();
    }

    void switchesToAnotherNetworkCamera()
    {
        const CaptureDevice yard{.name = QStringLiteral("Yard"), .altName = QStringLiteral("beamup:net:yard"),
                                 .kind = DeviceKind::video, .url = _camera.videoUrl()};
        const CaptureDevice gate{.name = QStringLiteral("Gate"), .altName = QStringLiteral("beamup:net:gate"),
                                 .kind = DeviceKind::video, .url = _camera.avUrl(), .hasAudio = true};
        QVERIFY(test::RealEngine::started(
            _engine->start(2000, yard, 30, 720, CaptureDevice::silence(), std::nullopt, std::nullopt,
                           {StreamTarget(QStringLiteral("relay"), QStringLiteral("Beamup relay"), _ingest.publishUrl(kKey))})));
        QVERIFY(_ingest.receives(kKey, 50'000, 15000));
        QVERIFY(_engine->canSwitchCameraLive());

        // What the ingest has recorded so far moves aside (it goes on writing the old stream
        // there), so the file at the key's name holds what the new encoder sends.
        QVERIFY(QFile::rename(_ingest.recordedFile(kKey), _ingest.recordedFile(kKey + QStringLiteral("_before"))));
        std::optional<bool> switched;
        QCoro::connect(_engine->switchCamera(gate), this, [&](bool ok) { switched = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(switched.has_value(), 30000);
        QVERIFY(*switched);
        QVERIFY(Log::dump().contains(QStringLiteral("switching camera to Gate")));
        QVERIFY(_ingest.receives(kKey, 50'000, 20000));
        QCOMPARE(_engine->status().phase, LivePhase::live);
        QTRY_VERIFY_WITH_TIMEOUT(_engine->canSwitchCameraLive(), 5000);
        QVERIFY(!Log::dump().contains(QStringLiteral("reconnecting")));
        _real->stop();
        QCOMPARE(_engine->status(), LiveStatus::idle());
    }
};

QTEST_GUILESS_MAIN(TestCameraSwitchFfmpeg)
#include "test_camera_switch_ffmpeg.moc"
