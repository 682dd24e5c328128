// A network camera whose picture stops for a few seconds, as one on a Wi-Fi that drops out for a
// moment, with real FFmpeg and two ingests: the pause is nobody's silence. No destination is held
// up or dropped, and both take the broadcast again once the picture comes back.
#include "core/log.h"
#include "services/ffmpeg/live_engine.h"

#include "real_engine.h"
#include "rtmp_ingest_peer.h"
#include "rtsp_camera_peer.h"

#include <QSignalSpy>
#include <QTest>

using namespace beamup;

namespace {

const QString kAlpha = QStringLiteral("alpha_camera_pause_key_1");
const QString kBravo = QStringLiteral("bravo_camera_pause_key_2");

} // namespace

class TestCameraPause : public QObject {
    Q_OBJECT

private slots:
    void pauseIsNobodysSilence_data()
    {
        QTest::addColumn<int>("pause");
        QTest::newRow("3 s") << 3;
        QTest::newRow("5 s") << 5;
        QTest::newRow("8 s") << 8;
    }

    void pauseIsNobodysSilence()
    {
        QFETCH(int, pause);
        test::RealEngine real;
        LiveEngine &engine = real.live();
        test::RtmpIngestPeer ingest;
        QVERIFY(ingest.start());
        test::RtspCameraPeer camera;
        QVERIFY(camera.start());
        const CaptureDevice yard{.name = QStringLiteral("Yard"), .altName = QStringLiteral("beamup:net:yard"),
                                 .kind = DeviceKind::video, .url = camera.pauseUrl(pause), .hasAudio = true};
        QSignalSpy failed(&engine, &LiveEngine::targetFailed);
        QSignalSpy heldUp(&engine, &LiveEngine::targetHeldUp);
        QSignalSpy reached(&engine, &LiveEngine::targetReached);
        QVERIFY(test::RealEngine::started(engine.start(
            6000, yard, 30, 720, CaptureDevice::cameraSound(), std::nullopt, std::nullopt,
            {StreamTarget(QStringLiteral("custom"), QStringLiteral("Alpha"), ingest.publishUrl(kAlpha)),
             StreamTarget(QStringLiteral("custom"), QStringLiteral("Bravo"), ingest.publishUrl(kBravo))})));
        QTRY_COMPARE_WITH_TIMEOUT(reached.count(), 2, 20000);

        // The camera pauses 8 s after it began, for `pause` seconds; a few seconds after it is back,
        // both ingests take the broadcast again.
        QTest::qWait((8 + pause + 3) * 1000);
        for (const QString &key : {kAlpha, kBravo})
            QVERIFY(ingest.receives(key, ingest.bytesReceived(key) + 200'000, 15000));
        QCOMPARE(engine.status().phase, LivePhase::live);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(heldUp.count(), 0);
        QVERIFY(!Log::dump().contains(QStringLiteral("nothing gets through")));
        QVERIFY(!Log::dump().contains(QStringLiteral("nothing got through")));
        real.stop();
        QCOMPARE(engine.status(), LiveStatus::idle());
    }
};

QTEST_GUILESS_MAIN(TestCameraPause)
#include "test_camera_pause.moc"
