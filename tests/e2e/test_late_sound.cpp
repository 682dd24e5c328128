// A network camera whose sound begins long after its picture, as one whose microphone is slow to
// start, with real FFmpeg: the broadcast waits for the sound, the preview shows the picture
// meanwhile, and then every destination and the recording get the picture and the sound.
#include "services/ffmpeg/live_engine.h"

#include "media_probe.h"
#include "real_engine.h"
#include "rtmp_ingest_peer.h"
#include "rtsp_camera_peer.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

using namespace beamup;

namespace {

const QString kAlpha = QStringLiteral("alpha_late_sound_key_1");
const QString kBravo = QStringLiteral("bravo_late_sound_key_2");

} // namespace

class TestLateSound : public QObject {
    Q_OBJECT

private slots:
    void picturesWaitForTheSound_data()
    {
        QTest::addColumn<int>("late");
        QTest::newRow("sound with the picture") << 0;
        QTest::newRow("sound 12 s late") << 12;
        QTest::newRow("sound 30 s late") << 30;
    }

    void picturesWaitForTheSound()
    {
        QFETCH(int, late);
        test::RealEngine real;
        LiveEngine &engine = real.live();
        test::RtmpIngestPeer ingest;
        QVERIFY(ingest.start());
        test::RtspCameraPeer camera;
        QVERIFY(camera.start());
        const CaptureDevice yard{.name = QStringLiteral("Yard"), .altName = QStringLiteral("beamup:net:yard"),
                                 .kind = DeviceKind::video, .url = late ? camera.lateSoundUrl(late) : camera.avUrl(),
                                 .hasAudio = true};
        QSignalSpy failed(&engine, &LiveEngine::targetFailed);
        QSignalSpy reached(&engine, &LiveEngine::targetReached);

        QVERIFY(test::RealEngine::started(engine.start(
            4000, yard, 30, 720, CaptureDevice::cameraSound(), std::nullopt, QStringLiteral("Late sound"),
            {StreamTarget(QStringLiteral("custom"), QStringLiteral("Alpha"), ingest.publishUrl(kAlpha)),
             StreamTarget(QStringLiteral("custom"), QStringLiteral("Bravo"), ingest.publishUrl(kBravo))})));
        QCOMPARE(engine.status().phase, LivePhase::live);
        // The preview shows the camera's picture while the broadcast waits for the sound.
        QTRY_VERIFY_WITH_TIMEOUT(real.feed().info().has_value(), 15000);
        // Nothing reaches the destinations yet, and neither is said to be reached: their senders
        // connect once the broadcast begins.
        if (late) {
            QCOMPARE(ingest.bytesReceived(kAlpha), 0);
            QCOMPARE(reached.count(), 0);
        }

        // The camera's sound, then the broadcast at both destinations, both still there.
        QTRY_VERIFY_WITH_TIMEOUT(engine.micLevel().value_or(0) > 0.1, (late + 30) * 1000);
        QVERIFY(ingest.receives(kAlpha, 300'000, 30000));
        QVERIFY(ingest.receives(kBravo, 300'000, 30000));
        QTRY_COMPARE_WITH_TIMEOUT(reached.count(), 2, 10000);
        QCOMPARE(engine.status().phase, LivePhase::live);
        QVERIFY(real.feed().info().has_value());
        real.stop();
        QCOMPARE(engine.status(), LiveStatus::idle());
        QCOMPARE(failed.count(), 0);

        // Each destination has the picture and the sound. The recording has both from its start,
        // the picture from before the sound began: what the outputs held back while they waited.
        // A destination may have missed some of that: it came all at once, more than its queue
        // holds.
        for (const QString &key : {kAlpha, kBravo})
            QCOMPARE(test::MediaProbe::streamTypes(ingest.recordedFile(key)), (QStringList{"video", "audio"}));
        const QString recording = QDir(LiveEngine::recordingsDir()).filePath(QStringLiteral("Late sound.mp4"));
        const QHash<QString, double> first = test::MediaProbe::firstPackets(recording);
        QVERIFY2(first.contains(QStringLiteral("video")) && first.contains(QStringLiteral("audio")),
                 qPrintable(QStringList(first.keys()).join(u' ')));
        QVERIFY2(test::MediaProbe::duration(recording) > late,
                 qPrintable(QString::number(test::MediaProbe::duration(recording))));
    }
};

QTEST_GUILESS_MAIN(TestLateSound)
#include "test_late_sound.moc"
