// Restarting the encoder of a running broadcast, with a scripted FFmpeg in virtual time: the
// quality ladder's restarts, a restart that has to kill, a stop during a restart, the retry of a
// camera that refused its mode, and the graphics files the encoder runs with.
#include "services/ffmpeg/overlay_run.h"
#include "services/overlay/overlay_source.h"

#include "live_engine_fixture.h"

using namespace beamup;
using namespace std::chrono_literals;
using test::await;
using test::EngineRig;

using Spawns = QList<std::pair<qint64, QString>>;

namespace {

// A graphics source that hands out the frame the test sets.
class FixedSource final : public OverlaySource {
public:
    QCoro::Task<OverlayFramePtr> render(int, int) override { co_return OverlayFramePtr(frame); }
    QCoro::Task<QByteArray> tickerFont() override { co_return QByteArrayLiteral("font bytes"); }

    OverlayFramePtr frame = std::make_shared<const OverlayFrame>(OverlayFrame{.png = "first picture", .ticker = {}});
};

// Advances to `until` (virtual time since the start) a second at a time, noting the start time
// and bitrate of every new process.
void runUntil(EngineRig &rig, std::chrono::milliseconds until, Spawns &spawns)
{
    while (rig.clock.elapsed() < until) {
        const int before = rig.spawned();
        rig.clock.advance(std::min<std::chrono::milliseconds>(1s, until - rig.clock.elapsed()));
        rig.settle();
        if (rig.spawned() > before)
            spawns << std::pair{qint64(rig.clock.elapsed().count()), EngineRig::bitrateOf(*rig.trace())};
    }
}

const CaptureDevice kNetworkCamera{.name = "Yard", .altName = "beamup:net:1", .kind = DeviceKind::video,
                                   .url = "rtsp://127.0.0.1:1/x", .hasAudio = true};

const CameraMode kMode{.codec = QStringLiteral("mjpeg"), .width = 1280, .height = 720, .maxFps = 30, .minFps = 5};

} // namespace

class TestRestart : public QObject {
    Q_OBJECT

private slots:
    // With no progress at all the upload counts as backing up; the ladder steps down at its 12th
    // tick, but only a relayed broadcast from a camera of the PC has a ladder.
    void ladder_data()
    {
        QTest::addColumn<bool>("relayed");
        QTest::addColumn<bool>("networkCamera");
        QTest::addColumn<Spawns>("spawns");
        QTest::newRow("relayed") << true << false << Spawns{{0, "4000k"}, {12000, "3000k"}};
        QTest::newRow("network camera") << true << true << Spawns{{0, "4000k"}};
        QTest::newRow("direct") << false << false << Spawns{{0, "4000k"}};
    }

    void ladder()
    {
        QFETCH(bool, relayed);
        QFETCH(bool, networkCamera);
        QFETCH(Spawns, spawns);
        EngineRig rig;
        const StreamTarget target = relayed ? test::relayTarget(1) : test::directTarget(QStringLiteral("alpha_key_0123456789"));
        QVERIFY(rig.start({target}, QStringLiteral("Show"), std::nullopt, networkCamera ? kNetworkCamera : CaptureDevice::testPicture()));
        rig.writeMedia(QStringLiteral("Show.mp4"));
        Spawns seen{{0, EngineRig::bitrateOf(*rig.trace())}};
        runUntil(rig, 11s, seen);
        QVERIFY(!rig.engine->status().qualityLowered);
        runUntil(rig, 20s, seen);
        QCOMPARE(seen, spawns);
        QCOMPARE(rig.engine->status().qualityLowered, spawns.size() > 1);
        QCOMPARE(rig.engine->status().phase, LivePhase::live);
        if (spawns.size() > 1) {
            QVERIFY(Log::dump().contains(QStringLiteral("upload backing up: lowering video to 3000k")));
            QVERIFY(Log::dump().contains(QStringLiteral("restarting (quality)")));
            QCOMPARE(rig.processes.traces.first()->input, QByteArray("q"));
            QCOMPARE(rig.recordingPart(), QStringLiteral("Show part 2.mp4"));
            QCOMPARE(rig.engine->status().elapsed, 20s);
        }
    }

    // The bonding sender's verdict counts as the upload's: while FFmpeg keeps pace, a sender that
    // says it is backed up lowers the video at the ladder's 12th tick; a calm one doesn't, nor one
    // whose verdict went stale when it stopped reporting.
    void bondingSendersVerdict_data()
    {
        QTest::addColumn<bool>("backedUp");
        QTest::addColumn<int>("reportsForS");
        QTest::addColumn<Spawns>("spawns");
        QTest::newRow("backed up") << true << 20 << Spawns{{0, "4000k"}, {12000, "3000k"}};
        QTest::newRow("calm") << false << 20 << Spawns{{0, "4000k"}};
        QTest::newRow("backed up, then no more reports") << true << 3 << Spawns{{0, "4000k"}};
    }

    void bondingSendersVerdict()
    {
        QFETCH(bool, backedUp);
        QFETCH(int, reportsForS);
        QFETCH(Spawns, spawns);
        EngineRig rig;
        test::VerdictBonder *sender = nullptr;
        rig.bonder = [&sender](QString, int, PcBonder::LogLine) -> QCoro::Task<std::unique_ptr<PcBonder>> {
            auto made = std::make_unique<test::VerdictBonder>();
            sender = made.get();
            co_return std::unique_ptr<PcBonder>(std::move(made));
        };
        const StreamTarget bonded(QStringLiteral("relay"), QStringLiteral("Beamup relay"),
                                  QStringLiteral("srtla://relay.example:5000?streamid=publish:live/abc&passphrase=0123456789ab"));
        QVERIFY(rig.start({bonded}));
        QVERIFY(sender);
        sender->verdict = {.backedUp = backedUp, .lossPct = 0};
        Spawns seen{{0, EngineRig::bitrateOf(*rig.trace())}};
        while (rig.clock.elapsed() < 20s) {
            // FFmpeg's own progress keeps pace with the clock.
            rig.mediaAt(std::chrono::duration_cast<std::chrono::microseconds>(rig.clock.elapsed()).count());
            if (rig.clock.elapsed() < std::chrono::seconds(reportsForS))
                sender->second();
            runUntil(rig, rig.clock.elapsed() + 1s, seen);
        }
        QCOMPARE(seen, spawns);
        QCOMPARE(rig.engine->status().qualityLowered, spawns.size() > 1);
    }

    // A relay upload whose send queue backs up counts as the upload backing up: while FFmpeg
    // keeps pace, it lowers the video at the ladder's 12th tick; one that catches up again
    // doesn't.
    void sendQueueBacksUp_data()
    {
        QTest::addColumn<int>("backedUpForS");
        QTest::addColumn<Spawns>("spawns");
        QTest::newRow("backed up") << 20 << Spawns{{0, "4000k"}, {12000, "3000k"}};
        QTest::newRow("for a moment") << 2 << Spawns{{0, "4000k"}};
        QTest::newRow("never") << 0 << Spawns{{0, "4000k"}};
    }

    void sendQueueBacksUp()
    {
        QFETCH(int, backedUpForS);
        QFETCH(Spawns, spawns);
        EngineRig rig;
        QVERIFY(rig.start({test::relayTarget(1)}));
        Spawns seen{{0, EngineRig::bitrateOf(*rig.trace())}};
        if (backedUpForS > 0)
            rig.process()->backUpSender(0, true);
        while (rig.clock.elapsed() < 20s) {
            rig.mediaAt(std::chrono::duration_cast<std::chrono::microseconds>(rig.clock.elapsed()).count());
            if (rig.clock.elapsed() == std::chrono::seconds(backedUpForS))
                rig.process()->backUpSender(0, false);
            runUntil(rig, rig.clock.elapsed() + 1s, seen);
        }
        QCOMPARE(seen, spawns);
        QCOMPARE(rig.engine->status().qualityLowered, spawns.size() > 1);
    }

    // A relayed broadcast from a network camera whose picture stops is restarted: 10 s after the
    // media time last advanced, or 22 s after the spawn when it never did. A direct broadcast and a
    // camera of the PC are never restarted for a stall.
    void cameraStall_data()
    {
        QTest::addColumn<bool>("relayed");
        QTest::addColumn<bool>("networkCamera");
        QTest::addColumn<qint64>("advancesUntilMs");
        QTest::addColumn<Spawns>("spawns");
        QTest::newRow("never delivers") << true << true << qint64(-1) << Spawns{{0, "4000k"}, {22000, "4000k"}};
        QTest::newRow("last picture at 4 s") << true << true << qint64(5000) << Spawns{{0, "4000k"}, {14000, "4000k"}};
        QTest::newRow("keeps delivering") << true << true << qint64(40000) << Spawns{{0, "4000k"}};
        QTest::newRow("direct") << false << true << qint64(-1) << Spawns{{0, "4000k"}};
        QTest::newRow("camera of the PC") << true << false << qint64(5000) << Spawns{{0, "4000k"}, {12000, "3000k"}};
    }

    void cameraStall()
    {
        QFETCH(bool, relayed);
        QFETCH(bool, networkCamera);
        QFETCH(qint64, advancesUntilMs);
        QFETCH(Spawns, spawns);
        EngineRig rig;
        const StreamTarget target = relayed ? test::relayTarget(1) : test::directTarget(QStringLiteral("alpha_key_0123456789"));
        QVERIFY(rig.start({target}, std::nullopt, std::nullopt, networkCamera ? kNetworkCamera : CaptureDevice::testPicture()));
        Spawns seen{{0, EngineRig::bitrateOf(*rig.trace())}};
        while (rig.clock.elapsed() < 30s && seen.size() == 1) {
            if (rig.clock.elapsed().count() < advancesUntilMs)
                rig.mediaAt(rig.clock.elapsed().count() * 1000);
            runUntil(rig, rig.clock.elapsed() + 1s, seen);
        }
        QCOMPARE(seen, spawns);
        QCOMPARE(Log::dump().contains(QStringLiteral("no picture from Yard for ")), networkCamera && seen.size() > 1);
    }

    // A quality restart waits until the encoder has run 8 s; an encoder started again after a
    // reconnect runs at the ladder's bitrate, and the status shows it lowered all along.
    void qualityAfterReconnect()
    {
        EngineRig rig;
        QVERIFY(rig.start({test::relayTarget(1)}));
        Spawns spawns{{0, "4000k"}};
        runUntil(rig, 20500ms, spawns);
        rig.process()->warn(QStringLiteral("[tee @ 0x1] Slave muxer #0 failed: Broken pipe, continuing with 1/2 slaves."));
        rig.settle();
        QVERIFY(rig.engine->status().qualityLowered);
        runUntil(rig, 22500ms, spawns);
        rig.mediaAt(2'100'000);
        runUntil(rig, 23s, spawns);
        QList<bool> lowered;
        for (int s = 0; s < 10; ++s) {
            runUntil(rig, rig.clock.elapsed() + 1s, spawns);
            lowered << rig.engine->status().qualityLowered;
        }
        QCOMPARE(spawns, (Spawns{{0, "4000k"}, {12000, "3000k"}, {22500, "3000k"}, {31000, "2200k"}}));
        // The ladder stepped down at 27 s, 4.5 s after the spawn; the restart waited until 31 s.
        QCOMPARE(Log::dump().count(QStringLiteral("upload backing up: lowering video to 2200k")), 1);
        QCOMPARE(lowered, QList<bool>(10, true));
    }

    void killedWhenItIgnoresQuit()
    {
        EngineRig rig;
        rig.processes.honoursQuit = false;
        QVERIFY(rig.start({test::relayTarget(1)}));
        Spawns spawns{{0, "4000k"}};
        runUntil(rig, 16900ms, spawns);
        QCOMPARE(spawns.size(), 1);
        QVERIFY(!rig.trace()->killed);
        runUntil(rig, 17s, spawns);
        QVERIFY(rig.processes.traces.first()->killed);
        QCOMPARE(spawns, (Spawns{{0, "4000k"}, {17000, "3000k"}}));
        QVERIFY(!Log::dump().contains(QStringLiteral("did not exit")));
    }

    void stopDuringRestart()
    {
        EngineRig rig;
        rig.processes.honoursQuit = false;
        QVERIFY(rig.start({test::relayTarget(1)}));
        Spawns spawns;
        runUntil(rig, 13s, spawns);
        QVERIFY(Log::dump().contains(QStringLiteral("restarting (quality)")));
        bool stopped = false;
        QCoro::connect(rig.engine->stop(), QCoreApplication::instance(), [&] { stopped = true; });
        runUntil(rig, 30s, spawns);
        QTRY_VERIFY(stopped);
        QCOMPARE(rig.engine->status(), LiveStatus::idle());
        QVERIFY(spawns.isEmpty());
        QCOMPARE(rig.clock.activeTimers(), 0);
    }

    // A camera that refuses its mode within 10 s is tried once more at its default, into a
    // recording part of its own; a broadcast of either kind.
    void modeRetry_data()
    {
        QTest::addColumn<bool>("relayed");
        QTest::addColumn<std::chrono::milliseconds>("ranFor");
        QTest::addColumn<bool>("retried");
        QTest::newRow("relayed, at once") << true << std::chrono::milliseconds(3s) << true;
        QTest::newRow("direct, at once") << false << std::chrono::milliseconds(3s) << true;
        QTest::newRow("after 10 s") << true << std::chrono::milliseconds(10s) << false;
    }

    void modeRetry()
    {
        QFETCH(bool, relayed);
        QFETCH(std::chrono::milliseconds, ranFor);
        QFETCH(bool, retried);
        EngineRig rig;
        const StreamTarget target = relayed ? test::relayTarget(1) : test::directTarget(QStringLiteral("alpha_key_0123456789"));
        QVERIFY(rig.start({target}, QStringLiteral("Show"), kMode));
        QFile refused(rig.recordPath(QStringLiteral("Show.mp4")));
        QVERIFY(refused.open(QIODevice::WriteOnly));
        refused.write("tiny");
        refused.close();
        rig.clock.advance(ranFor);
        rig.process()->warn(QStringLiteral("[dshow @ 0x1] Could not set video options"));
        rig.process()->exit(1);
        QCOMPARE(rig.spawned(), retried ? 2 : 1);
        if (!retried) {
            QCOMPARE(rig.engine->status().phase, LivePhase::failed);
            return;
        }
        QVERIFY(Log::dump().contains(QStringLiteral("camera refused 1280x720@30 mjpeg; retrying at its default")));
        QVERIFY(Log::dump().contains(QStringLiteral("starting libx264 at 30 fps from the camera's 1280x720@30 mjpeg mode, 4000k")));
        QVERIFY(Log::dump().contains(QStringLiteral("restarting libx264 at 30 fps from the camera's default mode, 4000k")));
        QCOMPARE(rig.engine->status().phase, LivePhase::live);
        QVERIFY(!refused.exists());
        QCOMPARE(rig.recordingPart(), QStringLiteral("Show part 2.mp4"));

        // Once only: the retry has no mode left to refuse.
        rig.process()->warn(QStringLiteral("Could not set video options"));
        rig.process()->exit(1);
        QCOMPARE(rig.spawned(), 2);
        QCOMPARE(rig.engine->status().phase, LivePhase::failed);
    }

    void graphics()
    {
        EngineRig rig;
        FixedSource source;
        rig.engine->setOverlay(&source);
        QVERIFY(rig.start({test::relayTarget(1)}));
        const QString folder = OverlayRun::folder();
        QCOMPARE(rig.trace()->workingFolder, folder);
        QVERIFY(rig.trace()->arguments.join(QLatin1Char(' ')).contains(QStringLiteral("movie=") + OverlayRun::kWideFile));
        QVERIFY(Log::dump().contains(QStringLiteral("<key:20 chars> with graphics")));
        const QString wide = QDir(folder).filePath(OverlayRun::kWideFile);
        const auto content = [&] {
            QFile file(wide);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QCOMPARE(content(), QByteArray("first picture"));

        // The same frame again writes nothing; a new frame replaces the file.
        QVERIFY(QFile::remove(wide));
        await(rig.engine->refreshOverlay());
        QVERIFY(!QFile::exists(wide));
        source.frame = std::make_shared<const OverlayFrame>(OverlayFrame{.png = "second picture", .ticker = {}});
        await(rig.engine->refreshOverlay());
        QCOMPARE(content(), QByteArray("second picture"));

        // Graphics switched off: transparent from the next refresh on (the one the switch starts;
        // the files are written off the UI thread).
        rig.engine->setOverlay(nullptr);
        await(rig.engine->refreshOverlay());
        QTRY_COMPARE(content(), blankPng(1280, 720));

        // A restarted encoder runs with the same files.
        Spawns spawns;
        runUntil(rig, 12s, spawns);
        QCOMPARE(spawns.size(), 1);
        QCOMPARE(rig.trace()->workingFolder, folder);
        await(rig.engine->stop());
    }

    void noGraphics()
    {
        EngineRig rig;
        FixedSource source;
        source.frame = nullptr;
        rig.engine->setOverlay(&source);
        QVERIFY(rig.start({test::relayTarget(1)}));
        QVERIFY(rig.trace()->workingFolder.isEmpty());
        QVERIFY(!rig.trace()->arguments.join(QLatin1Char(' ')).contains(OverlayRun::kWideFile));
        QVERIFY(!QFile::exists(OverlayRun::folder()));
    }
};

QTEST_GUILESS_MAIN(TestRestart)
#include "test_restart.moc"
