// What the live engine makes of a network camera's pictures, with a scripted FFmpeg in virtual time
// whose preview frames the test writes: the wait for the camera's own sound counts from its first
// picture, and an encoder given up on for want of it is ended outright, so that it writes nothing
// anywhere; a camera that sends no picture for a while is said to send nothing, and to be back
// once it is.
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
    // A camera whose sound has not begun 6 s after its first picture: the encoder, which has
    // written nothing, is killed (never told to quit, which would write what it holds into every
    // output), and the next one, with silence, writes the same recording part. Not when the
    // outputs have begun, be it only the recording, nor before any picture.
    void soundWait_data()
    {
        QTest::addColumn<qint64>("pictureFromMs");
        QTest::addColumn<qint64>("soundAtMs");
        QTest::addColumn<qint64>("outputsBegunAtMs");
        QTest::addColumn<qint64>("restartedAtMs");
        QTest::newRow("no sound") << qint64(1000) << qint64(-1) << qint64(-1) << qint64(7000);
        QTest::newRow("slow camera, no sound") << qint64(8000) << qint64(-1) << qint64(-1) << qint64(14000);
        QTest::newRow("slow camera, sound a second later") << qint64(8000) << qint64(9000) << qint64(-1) << qint64(-1);
        QTest::newRow("sound at 5.5 s") << qint64(1000) << qint64(6500) << qint64(-1) << qint64(-1);
        QTest::newRow("outputs begun, not yet reported") << qint64(1000) << qint64(-1) << qint64(6500) << qint64(-1);
        QTest::newRow("no picture") << qint64(-1) << qint64(-1) << qint64(-1) << qint64(-1);
    }

    void soundWait()
    {
        QFETCH(qint64, pictureFromMs);
        QFETCH(qint64, soundAtMs);
        QFETCH(qint64, outputsBegunAtMs);
        QFETCH(qint64, restartedAtMs);
        EngineRig rig;
        QSignalSpy saved(rig.engine.get(), &LiveEngine::recordingsSaved);
        QVERIFY(rig.start({test::directTarget(QStringLiteral("alpha_key_0123456789"))}, kRecording, std::nullopt, kYard,
                          CaptureDevice::cameraSound()));
        qint64 restartedAt = -1;
        while (rig.clock.elapsed() < 20s) {
            rig.clock.advance(500ms);
            rig.settle();
            const qint64 now = rig.clock.elapsed().count();
            if (rig.spawned() > 1 && restartedAt < 0)
                restartedAt = now;
            if (pictureFromMs >= 0 && now >= pictureFromMs)
                QVERIFY(showPicture(rig));
            if (now == soundAtMs)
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
        while (rig.spawned() < 2 && rig.clock.elapsed() < 20s) {
            rig.clock.advance(500ms);
            rig.settle();
            if (rig.spawned() < 2)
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
    // come every half second here, and stop at 10 s for the pause.
    void sendsNothing_data()
    {
        QTest::addColumn<bool>("networkCamera");
        QTest::addColumn<int>("pauseMs");
        QTest::addColumn<QStringList>("said");
        QTest::newRow("5 s") << true << 5000 << QStringList{"12000 sends nothing", "15000 back after 5500 ms", "25000 sends"};
        QTest::newRow("1.5 s") << true << 1500 << QStringList{};
        QTest::newRow("camera of the PC, 5 s") << false << 5000 << QStringList{};
    }

    void sendsNothing()
    {
        QFETCH(bool, networkCamera);
        QFETCH(int, pauseMs);
        QFETCH(QStringList, said);
        EngineRig rig;
        QVERIFY(rig.start({test::directTarget(QStringLiteral("alpha_key_0123456789"))}, std::nullopt, std::nullopt,
                          networkCamera ? kYard : CaptureDevice::testPicture()));
        QStringList seen;
        QString last = QStringLiteral("sends");
        connect(rig.engine.get(), &LiveEngine::statusChanged, this, [&](const LiveStatus &status) {
            const QString now = status.cameraQuietFor    ? QStringLiteral("sends nothing")
                              : status.cameraBackAfter ? QStringLiteral("back after %1 ms").arg(status.cameraBackAfter->count())
                                                       : QStringLiteral("sends");
            if (now != last)
                seen << QStringLiteral("%1 ").arg(rig.clock.elapsed().count()) + now;
            last = now;
        });
        std::optional<int> uploadInPause;
        while (rig.clock.elapsed() < 27s) {
            rig.clock.advance(500ms);
            rig.settle();
            const auto now = rig.clock.elapsed();
            rig.mediaAt(now.count() * 1000);
            rig.process()->print(QStringLiteral("bitrate=N/A"));
            if (now == 14s)
                uploadInPause = rig.bonding.uploadKbps();
            if (now < 10s || now >= 10s + std::chrono::milliseconds(pauseMs))
                QVERIFY(showPicture(rig));
        }
        QCOMPARE(seen, said);
        QCOMPARE(uploadInPause == 0, !said.isEmpty());
        QVERIFY(rig.bonding.uploadKbps().value_or(0) > 0);
        QCOMPARE(rig.engine->status().phase, LivePhase::live);
        QCOMPARE(rig.spawned(), 1);
    }
};

QTEST_GUILESS_MAIN(TestCameraWatch)
#include "test_camera_watch.moc"
