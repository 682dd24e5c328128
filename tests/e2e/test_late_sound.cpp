// A network camera whose sound begins long after its picture, or never though it lists one, with
// real FFmpeg, two real ingests and a recording: FFmpeg holds every output back until each of its
// streams has begun, so the broadcast waits for the camera's sound for the first few seconds of
// the camera's stream only, then goes on with silence. Either way it is one broadcast: each ingest
// takes one publish, from the broadcast's start with its sound, without a hole, and the recording
// is one file; each destination is said to be reached only once its ingest takes the broadcast,
// and the status tells whether the camera's sound was left out. A camera slow to start keeps its
// sound when it comes soon after its picture, and so does a camera on a computer too busy to keep
// its pace, which is told that it falls behind.
#include "core/log.h"
#include "services/ffmpeg/live_engine.h"

#include "media_probe.h"
#include "real_engine.h"
#include "rtmp_ingest_peer.h"
#include "rtsp_camera_peer.h"
#include "slow_ffmpeg.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <optional>

using namespace beamup;

namespace {

const QString kAlpha = QStringLiteral("alpha_late_sound_key_1");
const QString kBravo = QStringLiteral("bravo_late_sound_key_2");
const QString kSilenceLine = QStringLiteral("no sound in the first 6 s of Yard's stream; going on with silence");
const QString kRecording = QStringLiteral("Yard show");

enum class Camera {
    soundWithPicture,
    slowStart, // picture 5 s after it is asked for, sound a second or two after the first picture
    late3,
    late30,
    neverSound,
};

} // namespace

Q_DECLARE_METATYPE(Camera)

class TestLateSound : public QObject {
    Q_OBJECT

private slots:
    void oneBroadcastWhateverTheSound_data()
    {
        QTest::addColumn<Camera>("camera");
        QTest::addColumn<bool>("busy");
        // How much of real time the encoder keeps at most.
        QTest::addColumn<double>("pace");
        QTest::addColumn<bool>("soundLeftOut");
        QTest::newRow("sound with the picture") << Camera::soundWithPicture << false << 1.0 << false;
        QTest::newRow("slow camera, sound soon after its picture") << Camera::slowStart << false << 1.0 << false;
        QTest::newRow("sound 3 s late") << Camera::late3 << false << 1.0 << false;
        QTest::newRow("sound 30 s late") << Camera::late30 << false << 1.0 << true;
        QTest::newRow("no sound ever") << Camera::neverSound << false << 1.0 << true;
        QTest::newRow("sound with a busy picture") << Camera::soundWithPicture << true << 1.0 << false;
        QTest::newRow("no sound ever, busy picture") << Camera::neverSound << true << 1.0 << true;
        QTest::newRow("sound 3 s late, encoder at a third of its pace") << Camera::late3 << false << 1.0 / 3 << false;
        QTest::newRow("no sound ever, encoder at half its pace") << Camera::neverSound << false << 0.5 << true;
    }

    void oneBroadcastWhateverTheSound()
    {
        QFETCH(Camera, camera);
        QFETCH(bool, busy);
        QFETCH(double, pace);
        QFETCH(bool, soundLeftOut);
        std::optional<test::SlowFfmpeg> slow;
        if (pace < 1)
            slow.emplace(pace);
        // The waits for what the encoder makes last as much longer as it is slower.
        const auto slowed = [pace](int ms) { return int(ms / pace); };
        test::RealEngine real;
        LiveEngine &engine = real.live();
        test::RtmpIngestPeer alpha;
        test::RtmpIngestPeer bravo;
        QVERIFY(alpha.start());
        QVERIFY(bravo.start());
        test::RtspCameraPeer server;
        QVERIFY(server.start());
        const int late = camera == Camera::late3 ? 3 : camera == Camera::late30 ? 30 : camera == Camera::neverSound ? -1 : 0;
        const QString url = camera == Camera::slowStart                 ? server.slowStartUrl()
                          : camera == Camera::soundWithPicture && !busy ? server.avUrl()
                                                                        : server.lateSoundUrl(late, busy);
        const CaptureDevice yard{.name = QStringLiteral("Yard"), .altName = QStringLiteral("beamup:net:yard"),
                                 .kind = DeviceKind::video, .url = url, .hasAudio = true};
        const QList<std::pair<test::RtmpIngestPeer *, QString>> ingests{{&alpha, kAlpha}, {&bravo, kBravo}};
        QSignalSpy failed(&engine, &LiveEngine::targetFailed);
        QSignalSpy heldUp(&engine, &LiveEngine::targetHeldUp);
        QSignalSpy saved(&engine, &LiveEngine::recordingsSaved);
        // Each destination is reached once its ingest has taken the publish, which the ingest
        // records into a file of the key's from then on. The sender and the ingest each tell of
        // the publish in their own time, so the word may come a moment before the file is seen,
        // but not the seconds of a wait for the camera's sound.
        QElapsedTimer clock;
        clock.start();
        QHash<QString, qint64> reachedAt;
        QHash<QString, qint64> publishedAt;
        connect(&engine, &LiveEngine::targetReached, this, [&](int output) {
            if (!reachedAt.contains(ingests.at(output).second))
                reachedAt.insert(ingests.at(output).second, clock.elapsed());
        });
        QTimer look;
        connect(&look, &QTimer::timeout, this, [&] {
            for (const auto &[ingest, key] : ingests) {
                if (!publishedAt.contains(key) && QFileInfo::exists(ingest->recordedFile(key)))
                    publishedAt.insert(key, clock.elapsed());
            }
        });
        look.start(20);
        QSignalSpy reached(&engine, &LiveEngine::targetReached);

        QVERIFY(test::RealEngine::started(engine.start(
            8000, yard, 30, 720, CaptureDevice::cameraSound(), std::nullopt, kRecording,
            {StreamTarget(QStringLiteral("custom"), QStringLiteral("Alpha"), alpha.publishUrl(kAlpha)),
             StreamTarget(QStringLiteral("custom"), QStringLiteral("Bravo"), bravo.publishUrl(kBravo))})));
        QTRY_VERIFY_WITH_TIMEOUT(real.feed().info().has_value(), 15000);
        // Live everywhere within seconds, the sound or not.
        QTRY_COMPARE_WITH_TIMEOUT(reached.count(), 2, slowed(25000));
        QTRY_COMPARE(publishedAt.size(), 2);
        for (const auto &[ingest, key] : ingests) {
            QVERIFY2(reachedAt.value(key) > publishedAt.value(key) - 1000,
                     qPrintable(QStringLiteral("%1 reached at %2 ms, published at %3 ms")
                                    .arg(key).arg(reachedAt.value(key)).arg(publishedAt.value(key))));
        }
        QCOMPARE(Log::dump().contains(kSilenceLine), soundLeftOut);
        QCOMPARE(engine.status().cameraSoundLeftOut, soundLeftOut);
        if (!soundLeftOut)
            QTRY_VERIFY_WITH_TIMEOUT(engine.micLevel().value_or(0) > 0.1, 10000);

        // On past the moment the camera's sound comes, if it does.
        const qint64 until = real.mediaUs() + 1'000'000 * qint64(std::max(late, 5) + 5);
        QTRY_VERIFY_WITH_TIMEOUT(real.mediaUs() > until, slowed((std::max(late, 5) + 30) * 1000));
        QCOMPARE(engine.status().phase, LivePhase::live);
        QCOMPARE(engine.status().cameraSoundLeftOut, soundLeftOut);
        // An encoder held below the camera's pace is told to fall behind. (One at full pace may
        // fall behind too, on a busy machine.)
        if (pace < 1)
            QVERIFY(engine.status().struggling);
        real.stop();
        QCOMPARE(engine.status(), LiveStatus::idle());
        QCOMPARE(failed.count(), 0);
        QCOMPARE(heldUp.count(), 0);

        // One recording, from the press to the end.
        const QDir recordings(LiveEngine::recordingsDir());
        QCOMPARE(recordings.entryList({QStringLiteral("*.mp4")}, QDir::Files), QStringList{kRecording + QStringLiteral(".mp4")});
        QCOMPARE(saved.count(), 1);
        const QString recording = recordings.filePath(kRecording + QStringLiteral(".mp4"));
        QCOMPARE(test::MediaProbe::streamTypes(recording), (QStringList{"video", "audio"}));
        QVERIFY2(test::MediaProbe::duration(recording) > std::max(late, 5), qPrintable(QString::number(test::MediaProbe::duration(recording))));

        // Each ingest took one publish, which said its goodbye at the end, with the picture and the
        // sound from its first packets on, without a hole, from a key frame.
        for (const auto &[ingest, key] : ingests) {
            QTRY_COMPARE(ingest->publishEndings(key), QList<bool>{true});
            const QString file = ingest->recordedFile(key);
            QCOMPARE(test::MediaProbe::streamTypes(file), (QStringList{"video", "audio"}));
            const QHash<QString, double> first = test::MediaProbe::firstPackets(file);
            QVERIFY2(first.contains(QStringLiteral("audio")) && first.value(QStringLiteral("audio")) < first.value(QStringLiteral("video")) + 0.1,
                     qPrintable(QStringLiteral("%1 %2").arg(first.value(QStringLiteral("video"))).arg(first.value(QStringLiteral("audio"), -1))));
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
