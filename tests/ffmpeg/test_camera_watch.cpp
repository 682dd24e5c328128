// What the live engine makes of a network camera's pictures, with a scripted FFmpeg in virtual time
// whose preview frames the test writes: the wait for the camera's own sound counts the camera's
// stream as the encoder reads it, and an encoder given up on for want of it is ended outright, so
// that it writes nothing anywhere; a camera that sends no picture for a while is said to send
// nothing, and to be back once it is, unless the encoder is the one that falls behind; the level
// shown is one just measured.
#include "frame_pipe.h"
#include "live_engine_fixture.h"

using namespace beamup;
using namespace std::chrono_literals;
using test::EngineRig;

namespace {

const CaptureDevice kYard{.name = "Yard", .altName = "beamup:net:1", .kind = DeviceKind::video,
                          .url = "rtsp://127.0.0.1:1/x", .hasAudio = true};
const QString kRecording = QStringLiteral("Show");

// Writes one more picture into the running encoder's preview pipe, until the preview shows it.
bool showPicture(EngineRig &rig)
{
    const qint64 before = rig.feed.frames()->image().cacheKey();
    return test::writeBeside(rig.trace()->preview.writeEnd(), test::solidFrame({640, 360}, qRgb(90, 120, 30)),
                             [&] { return rig.feed.frames()->image().cacheKey() != before; });
}

} // namespace

class TestCameraWatch : public QObject {
    Q_OBJECT

private slots:
    // A camera whose sound has not begun in the first 6 s of its stream, counted by the pictures
    // the encoder gets through (15 a second of the camera's time), however fast it does: the
    // encoder, which has written nothing, is killed (never told to quit, which would write what it
    // holds into every output), and the next one, with silence, writes the same recording part.
    // Not once the encoder has measured the camera's sound or its outputs have begun, be it only
    // the recording, nor before any picture. An encoder that gets through the stream at a quarter
    // of its pace keeps a sound that begins 3 s into it, and is told to fall behind.
    void soundWait_data()
    {
        QTest::addColumn<qint64>("pictureFromMs");
        QTest::addColumn<int>("picturesPerStep");
        QTest::addColumn<int>("soundAtPicture");
        QTest::addColumn<qint64>("reportAtMs");
        QTest::addColumn<qint64>("outputsBegunAtMs");
        QTest::addColumn<qint64>("restartedAtMs");
        QTest::addColumn<bool>("fallsBehind");
        // Pictures come every half second of the test, 8 at a time as an encoder that keeps up
        // gets them, or 2 as one at a quarter of the camera's pace.
        QTest::newRow("no sound") << qint64(1000) << 8 << -1 << qint64(-1) << qint64(-1) << qint64(7000) << false;
        QTest::newRow("slow camera, no sound") << qint64(8000) << 8 << -1 << qint64(-1) << qint64(-1) << qint64(14000) << false;
        QTest::newRow("slow camera, its report a second later")
            << qint64(8000) << 8 << -1 << qint64(9000) << qint64(-1) << qint64(-1) << false;
        QTest::newRow("sound 5.5 s into the stream") << qint64(1000) << 8 << 83 << qint64(-1) << qint64(-1) << qint64(-1) << false;
        QTest::newRow("outputs begun, not yet reported")
            << qint64(1000) << 8 << -1 << qint64(-1) << qint64(6500) << qint64(-1) << false;
        QTest::newRow("no picture") << qint64(-1) << 8 << -1 << qint64(-1) << qint64(-1) << qint64(-1) << false;
        QTest::newRow("slow encoder, sound 3 s into the stream")
            << qint64(1000) << 2 << 45 << qint64(-1) << qint64(-1) << qint64(-1) << true;
        QTest::newRow("slow encoder, no sound") << qint64(1000) << 2 << -1 << qint64(-1) << qint64(-1) << qint64(24000) << true;
    }

    void soundWait()
    {
        QFETCH(qint64, pictureFromMs);
        QFETCH(int, picturesPerStep);
        QFETCH(int, soundAtPicture);
        QFETCH(qint64, reportAtMs);
        QFETCH(qint64, outputsBegunAtMs);
        QFETCH(qint64, restartedAtMs);
        QFETCH(bool, fallsBehind);
        EngineRig rig;
        QSignalSpy saved(rig.engine.get(), &LiveEngine::recordingsSaved);
        QVERIFY(rig.start({test::directTarget(QStringLiteral("alpha_key_0123456789"))}, kRecording, std::nullopt, kYard,
                          CaptureDevice::cameraSound()));
        qint64 restartedAt = -1;
        int pictures = 0;
        bool behindBeforeRestart = false;
        while (rig.clock.elapsed() < 26s) {
            rig.clock.advance(500ms);
            rig.settle();
            const qint64 now = rig.clock.elapsed().count();
            if (rig.spawned() > 1 && restartedAt < 0)
                restartedAt = now;
            if (restartedAt < 0)
                behindBeforeRestart = rig.engine->status().struggling;
            for (int i = 0; pictureFromMs >= 0 && now >= pictureFromMs && i < picturesPerStep; ++i) {
                QVERIFY(showPicture(rig));
                if (++pictures == soundAtPicture)
                    rig.process()->print(QStringLiteral("lavfi.astats.Overall.RMS_level=-12.0"));
            }
            if (now == reportAtMs)
                rig.mediaAt(100'000);
            if (now == outputsBegunAtMs)
                rig.writeMedia(kRecording + QStringLiteral(".mp4"));
        }
        QCOMPARE(restartedAt, restartedAtMs);
        const bool restarted = restartedAtMs >= 0;
        QCOMPARE(rig.spawned(), restarted ? 2 : 1);
        QCOMPARE(rig.engine->status().cameraSoundLeftOut, restarted);
        QCOMPARE(rig.processes.traces.first()->killed, restarted);
        QVERIFY(!rig.processes.traces.first()->input.contains('q'));
        QCOMPARE(behindBeforeRestart, fallsBehind);
        if (restarted) {
            QVERIFY(rig.trace()->arguments.join(QLatin1Char(' ')).contains(QStringLiteral("anullsrc")));
            QCOMPARE(rig.recordingPart(), kRecording + QStringLiteral(".mp4"));
            QCOMPARE(saved.count(), 0);
        }
    }

    // The send queue of an encoder ended for the camera's sound goes with it: that is no drop,
    // as a new queue comes with the next encoder; a queue lost outside a restart is told.
    void aQueueLostWhileRestartingDropsNothing()
    {
        EngineRig rig;
        QSignalSpy ended(rig.engine.get(), &LiveEngine::targetSenderEnded);
        QSignalSpy failed(rig.engine.get(), &LiveEngine::targetFailed);
        QVERIFY(rig.start({test::directTarget(QStringLiteral("alpha_key_0123456789"))}, kRecording, std::nullopt, kYard,
                          CaptureDevice::cameraSound()));
        rig.process()->connectSender(0);
        // The old queue ends once the restart is asked for, before the old encoder's exit is read.
        connect(rig.engine.get(), &LiveEngine::statusChanged, this, [&rig](const LiveStatus &status) {
            if (status.cameraSoundLeftOut && rig.spawned() == 1 && rig.trace()->running)
                rig.process()->closeSender(0);
        });
        // Pictures as an encoder that keeps the camera's pace gets them, 8 every half second.
        while (rig.spawned() < 2 && rig.clock.elapsed() < 20s) {
            rig.clock.advance(500ms);
            rig.settle();
            for (int i = 0; i < 8 && rig.spawned() < 2; ++i)
                QVERIFY(showPicture(rig));
        }
        QVERIFY(rig.processes.traces.first()->killed);
        QCOMPARE(rig.spawned(), 2);
        QCOMPARE(ended.count(), 0);
        rig.process()->closeSender(0);
        QCOMPARE(ended.count(), 1);
        QCOMPARE(failed.count(), 0);
    }

    // A network camera whose pictures stop for 2 s or more is said to send nothing while that
    // lasts, and nothing is said to go up then; once they are back, that is said for 10 s. Pictures
    // come every half second here, and stop at 10 s for the pause; the camera's sound goes on
    // meanwhile, or stops with them and the media stands still. An encoder that gets through the
    // camera's stream at half its pace falls behind (from 10 s on air), and then what it shows of
    // the camera comes late: nothing is said of the camera, whether it pauses or not.
    void whoIsBehind_data()
    {
        QTest::addColumn<bool>("networkCamera");
        QTest::addColumn<double>("pace");
        QTest::addColumn<bool>("soundGoesOn");
        QTest::addColumn<int>("pauseMs");
        QTest::addColumn<QStringList>("said");
        const QStringList backAfter5{"12000 sends nothing", "15000 back after 5500 ms", "25000 sends"};
        QTest::newRow("5 s") << true << 1.0 << true << 5000 << backAfter5;
        QTest::newRow("5 s, its sound too") << true << 1.0 << false << 5000 << backAfter5;
        QTest::newRow("1.5 s") << true << 1.0 << true << 1500 << QStringList{};
        QTest::newRow("camera of the PC, 5 s") << false << 1.0 << true << 5000 << QStringList{};
        QTest::newRow("camera of the PC, half pace") << false << 0.5 << true << 0 << QStringList{"10000 falls behind"};
        QTest::newRow("half pace") << true << 0.5 << true << 0 << QStringList{"10000 falls behind"};
        QTest::newRow("half pace, 5 s") << true << 0.5 << true << 5000 << QStringList{"10000 falls behind"};
        QTest::newRow("half pace, 5 s, its sound too") << true << 0.5 << false << 5000 << QStringList{"10000 falls behind"};
        QTest::newRow("nine tenths") << true << 0.9 << true << 0 << QStringList{"10000 falls behind"};
        QTest::newRow("nineteen twentieths") << true << 0.95 << true << 0 << QStringList{};
    }

    void whoIsBehind()
    {
        QFETCH(bool, networkCamera);
        QFETCH(double, pace);
        QFETCH(bool, soundGoesOn);
        QFETCH(int, pauseMs);
        QFETCH(QStringList, said);
        EngineRig rig;
        QVERIFY(rig.start({test::directTarget(QStringLiteral("alpha_key_0123456789"))}, std::nullopt, std::nullopt,
                          networkCamera ? kYard : CaptureDevice::testPicture()));
        QStringList seen;
        QString last = QStringLiteral("sends");
        connect(rig.engine.get(), &LiveEngine::statusChanged, this, [&](const LiveStatus &status) {
            const QString now = status.struggling        ? QStringLiteral("falls behind")
                              : status.cameraQuietFor    ? QStringLiteral("sends nothing")
                              : status.cameraBackAfter ? QStringLiteral("back after %1 ms").arg(status.cameraBackAfter->count())
                                                       : QStringLiteral("sends");
            if (now != last)
                seen << QStringLiteral("%1 ").arg(rig.clock.elapsed().count()) + now;
            last = now;
        });
        std::optional<int> uploadInPause;
        const auto pause = [pauseMs](std::chrono::milliseconds at) { return at >= 10s && at < 10s + std::chrono::milliseconds(pauseMs); };
        while (rig.clock.elapsed() < 27s) {
            rig.clock.advance(500ms);
            rig.settle();
            const auto now = rig.clock.elapsed();
            // Where the camera sends nothing the media stands still; the camera's pictures missed
            // meanwhile are made up for once it sends again.
            rig.mediaAt(qint64(pace * double((pause(now) && !soundGoesOn ? 10s : now).count()) * 1000));
            rig.process()->print(QStringLiteral("bitrate=N/A"));
            rig.process()->print(QStringLiteral("speed=%1x").arg(pace));
            if (now == 14s)
                uploadInPause = rig.bonding.uploadKbps();
            if (!pause(now))
                QVERIFY(showPicture(rig));
        }
        QCOMPARE(seen, said);
        QCOMPARE(uploadInPause == 0, said.contains(QStringLiteral("12000 sends nothing")));
        QVERIFY(rig.bonding.uploadKbps().value_or(0) > 0);
        QCOMPARE(rig.engine->status().phase, LivePhase::live);
        QCOMPARE(rig.spawned(), 1);
        QCOMPARE(Log::dump().count(QStringLiteral("falling behind real time")), said.contains(QStringLiteral("10000 falls behind")) ? 1 : 0);
    }

    // The level shown is the last one the encoder measured, for 2 s at most: a camera that sends
    // no sound, or an encoder that has fallen silent, shows none, and the level comes back with
    // the sound. Levels come every half second here, and stop at 10 s for a while.
    void levelKept_data()
    {
        QTest::addColumn<bool>("networkCamera");
        QTest::addColumn<int>("silentMs");
        QTest::addColumn<QStringList>("said");
        QTest::newRow("sound throughout") << true << 0 << QStringList{};
        QTest::newRow("no sound for 1.5 s") << true << 1500 << QStringList{};
        QTest::newRow("no sound for 5 s") << true << 5000 << QStringList{"12000 none", "15000 heard"};
        QTest::newRow("camera of the PC, no sound for 5 s") << false << 5000 << QStringList{"12000 none", "15000 heard"};
    }

    void levelKept()
    {
        QFETCH(bool, networkCamera);
        QFETCH(int, silentMs);
        QFETCH(QStringList, said);
        EngineRig rig;
        QVERIFY(rig.start({test::directTarget(QStringLiteral("alpha_key_0123456789"))}, std::nullopt, std::nullopt,
                          networkCamera ? kYard : CaptureDevice::testPicture(),
                          networkCamera ? CaptureDevice::cameraSound() : CaptureDevice::silence()));
        QStringList seen;
        connect(rig.engine.get(), &LiveEngine::micLevelChanged, this, [&] {
            const QString now = rig.engine->micLevel() ? QStringLiteral("heard") : QStringLiteral("none");
            if (seen.isEmpty() || !seen.last().endsWith(now))
                seen << QStringLiteral("%1 ").arg(rig.clock.elapsed().count()) + now;
        });
        while (rig.clock.elapsed() < 20s) {
            rig.clock.advance(500ms);
            rig.settle();
            const auto now = rig.clock.elapsed();
            rig.mediaAt(now.count() * 1000);
            if (now < 10s || now >= 10s + std::chrono::milliseconds(silentMs))
                rig.process()->print(QStringLiteral("lavfi.astats.Overall.RMS_level=-%1.0").arg(10 + now.count() / 500 % 7));
        }
        QCOMPARE(seen.mid(1), said);
        QVERIFY(rig.engine->micLevel());
    }
};

QTEST_GUILESS_MAIN(TestCameraWatch)
#include "test_camera_watch.moc"
