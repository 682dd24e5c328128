// A network camera whose sound begins long after its picture, or never though it lists one, with
// real FFmpeg: FFmpeg holds every output back until each of its streams has begun, so the broadcast
// waits for the camera's sound a few seconds only, then goes on with silence. Either way each
// destination is said to be reached only once its ingest takes the broadcast, gets it without a
// hole, sound and picture, and keeps it when the camera's sound comes at last.
#include "core/log.h"
#include "services/ffmpeg/live_engine.h"

#include "media_probe.h"
#include "real_engine.h"
#include "rtmp_ingest_peer.h"
#include "rtsp_camera_peer.h"

#include <QSignalSpy>
#include <QTest>

using namespace beamup;

namespace {

const QString kAlpha = QStringLiteral("alpha_late_sound_key_1");
const QString kBravo = QStringLiteral("bravo_late_sound_key_2");
const QString kSilenceLine = QStringLiteral("no sound from Yard after 6 s while its picture comes; going on with silence");

} // namespace

class TestLateSound : public QObject {
    Q_OBJECT

private slots:
    void broadcastGoesOnWithoutTheSound_data()
    {
        QTest::addColumn<int>("late");
        QTest::addColumn<bool>("busy");
        QTest::newRow("sound with the picture") << 0 << false;
        QTest::newRow("sound 30 s late") << 30 << false;
        QTest::newRow("no sound ever") << -1 << false;
        QTest::newRow("sound with a busy picture") << 0 << true;
        QTest::newRow("sound 70 s late, busy picture") << 70 << true;
        QTest::newRow("no sound ever, busy picture") << -1 << true;
    }

    void broadcastGoesOnWithoutTheSound()
    {
        QFETCH(int, late);
        QFETCH(bool, busy);
        test::RealEngine real;
        LiveEngine &engine = real.live();
        test::RtmpIngestPeer ingest;
        QVERIFY(ingest.start());
        test::RtspCameraPeer camera;
        QVERIFY(camera.start());
        const QString url = late == 0 && !busy ? camera.avUrl() : camera.lateSoundUrl(late, busy);
        const CaptureDevice yard{.name = QStringLiteral("Yard"), .altName = QStringLiteral("beamup:net:yard"),
                                 .kind = DeviceKind::video, .url = url, .hasAudio = true};
        QSignalSpy failed(&engine, &LiveEngine::targetFailed);
        QSignalSpy heldUp(&engine, &LiveEngine::targetHeldUp);
        // Each destination is reached once its ingest has taken the broadcast's start.
        QStringList reachedBefore;
        connect(&engine, &LiveEngine::targetReached, this, [&](int output) {
            const QString key = output == 0 ? kAlpha : kBravo;
            if (ingest.bytesReceived(key) == 0)
                reachedBefore << key;
        });
        QSignalSpy reached(&engine, &LiveEngine::targetReached);

        QVERIFY(test::RealEngine::started(engine.start(
            8000, yard, 30, 720, CaptureDevice::cameraSound(), std::nullopt, std::nullopt,
            {StreamTarget(QStringLiteral("custom"), QStringLiteral("Alpha"), ingest.publishUrl(kAlpha)),
             StreamTarget(QStringLiteral("custom"), QStringLiteral("Bravo"), ingest.publishUrl(kBravo))})));
        QTRY_VERIFY_WITH_TIMEOUT(real.feed().info().has_value(), 15000);
        // Live everywhere within seconds, the sound or not.
        QTRY_COMPARE_WITH_TIMEOUT(reached.count(), 2, 25000);
        QCOMPARE(reachedBefore, QStringList{});
        QCOMPARE(Log::dump().contains(kSilenceLine), late != 0);
        if (late == 0)
            QTRY_VERIFY_WITH_TIMEOUT(engine.micLevel().value_or(0) > 0.1, 10000);

        // On past the moment the camera's sound comes, if it does.
        const qint64 until = real.mediaUs() + 1'000'000 * qint64(std::max(late, 5) + 5);
        QTRY_VERIFY_WITH_TIMEOUT(real.mediaUs() > until, (std::max(late, 5) + 30) * 1000);
        QCOMPARE(engine.status().phase, LivePhase::live);
        real.stop();
        QCOMPARE(engine.status(), LiveStatus::idle());
        QCOMPARE(failed.count(), 0);
        QCOMPARE(heldUp.count(), 0);

        // Each destination has the picture and the sound, without a hole, from a key frame.
        for (const QString &key : {kAlpha, kBravo}) {
            const QString file = ingest.recordedFile(key);
            QCOMPARE(test::MediaProbe::streamTypes(file), (QStringList{"video", "audio"}));
            const test::Packets pictures = test::MediaProbe::packets(file, QStringLiteral("video"));
            const test::Packets sound = test::MediaProbe::packets(file, QStringLiteral("audio"));
            QVERIFY(pictures.keys.value(0));
            QVERIFY2(pictures.largestGap() < 0.3, qPrintable(QString::number(pictures.largestGap())));
            QVERIFY2(sound.largestGap() < 0.3, qPrintable(QString::number(sound.largestGap())));
            QVERIFY2(pictures.times.last() - pictures.times.first() > std::max(late, 5),
                     qPrintable(QString::number(pictures.times.last() - pictures.times.first())));
        }
    }
};

QTEST_GUILESS_MAIN(TestLateSound)
#include "test_late_sound.moc"
