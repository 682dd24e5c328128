// Reconnecting a relayed broadcast after its connection dropped, with a scripted FFmpeg in
// virtual time: the waits between attempts, the give-up, the recovery, a stop while waiting, and
// a relay that stays out of reach.
#include "services/ffmpeg/reconnect_episode.h"

#include "live_engine_fixture.h"

using namespace beamup;
using namespace std::chrono_literals;
using test::await;
using test::EngineRig;

namespace {

// A line FFmpeg prints when one output of its tee fails while another goes on; the tests send it
// without an exit, and relayBack shows the engine stops the process on it by itself.
const QString kRefused = QStringLiteral("[tee @ 0x1] Slave muxer #0 failed: Connection refused, continuing with 1/2 slaves.");

// The process ends the way a dropped network ends FFmpeg.
void dropNetwork(EngineRig &rig)
{
    // A warning that names the relay upload, followed by exit code 1; networkExit shows that a
    // relayed target answers this with a reconnect and a direct target with failure.
    rig.process()->warn(QStringLiteral("rtmp://127.0.0.1:1935/relay/x: Error number -138 occurred"));
    rig.process()->exit(1);
}

// Advances in steps of a second until a new process starts; the time it took, or none within a
// minute.
std::optional<std::chrono::seconds> secondsUntilSpawn(EngineRig &rig)
{
    // The spawn count is taken before any time passes, so only a process started by the engine's
    // own timer counts; a 2 s wait returns at s = 2, after the second advance.
    const int before = rig.spawned();
    // The one-minute bound is well above the largest wait the tests expect (15 s), so nullopt
    // means no restart was scheduled at all, as for a direct target.
    for (int s = 1; s <= 60; ++s) {
        rig.clock.advance(1s);
        // Settling after each advance lets the timers that fired, and the work they queue, finish
        // before the count is read.
        rig.settle();
        if (rig.spawned() > before)
            return std::chrono::seconds(s);
    }
    return std::nullopt;
}

// The first argument of each emission is the output's index, so a spy on two outputs reading {0,
// 1} means each reported exactly once, in that order.
QList<int> indexes(const QSignalSpy &spy)
{
    QList<int> seen;
    for (const QList<QVariant> &args : spy)
        seen << args.at(0).toInt();
    return seen;
}

} // namespace

class TestReconnect : public QObject {
    Q_OBJECT

private slots:
    void episode_data()
    {
        QTest::addColumn<QList<int>>("dropsAtMs");
        QTest::addColumn<QList<int>>("waitsMs");
        // A wait of -1: the episode gives up.
        QTest::newRow("waits grow to 15 s") << QList{0, 2000, 6000, 14000, 29000, 44000}
                                           << QList{2000, 4000, 8000, 15000, 15000, 15000};
        QTest::newRow("3 min is still within") << QList{0, 180000} << QList{2000, 4000};
        QTest::newRow("gives up after 3 min") << QList{0, 180001} << QList{2000, -1};
    }

    void episode()
    {
        QFETCH(QList<int>, dropsAtMs);
        QFETCH(QList<int>, waitsMs);
        ReconnectEpisode episode;
        // Only a begin with no episode under way returns true; every later begin in the loop, even
        // at the first drop's own time, must return false.
        QVERIFY(episode.begin(std::chrono::milliseconds(dropsAtMs.first())));
        for (qsizetype i = 0; i < dropsAtMs.size(); ++i) {
            const std::chrono::milliseconds at(dropsAtMs.at(i));
            QCOMPARE(episode.begin(at), false);
            const std::optional<std::chrono::milliseconds> wait = episode.nextWait(at);
            QCOMPARE(wait ? int(wait->count()) : -1, waitsMs.at(i));
        }
        // After end the next begin opens a new episode, and its first wait is back at 2 s.
        episode.end();
        QVERIFY(episode.begin(10min));
        QCOMPARE(episode.nextWait(10min), 2000ms);
    }

    void networkExit_data()
    {
        QTest::addColumn<bool>("relayed");
        QTest::newRow("relayed: reconnects") << true;
        QTest::newRow("direct: fails") << false;
    }

    void networkExit()
    {
        QFETCH(bool, relayed);
        EngineRig rig;
        QVERIFY(rig.start({relayed ? test::relayTarget(1) : test::directTarget(QStringLiteral("alpha_key_0123456789"))}));
        QSignalSpy reconnecting(rig.engine.get(), &LiveEngine::targetReconnecting);
        dropNetwork(rig);
        // A relayed target stays live and waits to reconnect; a direct one fails at once and never
        // respawns.
        QCOMPARE(rig.engine->status().phase, relayed ? LivePhase::live : LivePhase::failed);
        QCOMPARE(reconnecting.count(), relayed ? 1 : 0);
        QCOMPARE(secondsUntilSpawn(rig), relayed ? std::optional(2s) : std::nullopt);
        if (!relayed)
            QCOMPARE(rig.engine->status().problem, BroadcastWatch::kLostConnection);
    }

    // Drops one after the other wait 2, 4, 8, 15 and 15 s, with one reconnecting event per output
    // for the episode; media from a new process ends the episode, and the next drop begins anew.
    void episodeOfDrops()
    {
        EngineRig rig;
        QVERIFY(rig.start({test::relayTarget(1), test::relayTarget(2, true)}, QStringLiteral("Show")));
        QSignalSpy reconnecting(rig.engine.get(), &LiveEngine::targetReconnecting);
        QSignalSpy recovered(rig.engine.get(), &LiveEngine::targetRecovered);
        // Media is written 30 s in, so the first recording part holds media and is kept as its own
        // part.
        rig.clock.advance(30s);
        rig.writeMedia(QStringLiteral("Show.mp4"));

        QList<std::optional<std::chrono::seconds>> waits;
        for (int i = 0; i < 5; ++i) {
            dropNetwork(rig);
            QVERIFY(!rig.running());
            waits << secondsUntilSpawn(rig);
        }
        QCOMPARE(waits, (QList<std::optional<std::chrono::seconds>>{2s, 4s, 8s, 15s, 15s}));
        // Five drops, yet each output reports reconnecting only once, because all five belong to
        // one episode.
        QCOMPARE(indexes(reconnecting), (QList{0, 1}));
        QCOMPARE(Log::dump().count(QStringLiteral("connection lost; reconnecting")), 1);
        QCOMPARE(rig.engine->status().phase, LivePhase::live);
        // Elapsed time keeps running through the waits: 30 s, then 2 + 4 + 8 + 15 + 15 = 44 s.
        QCOMPARE(rig.engine->status().elapsed, 30s + 44s);
        // The first part held media; the attempts that delivered none share the next part.
        QVERIFY(QFile::exists(rig.recordPath(QStringLiteral("Show.mp4"))));
        QCOMPARE(rig.recordingPart(), QStringLiteral("Show part 2.mp4"));

        // Media up to 2'000'000 does not yet end the episode; passing it at 2'100'000 does, and
        // both outputs report recovery once.
        rig.mediaAt(2'000'000);
        QCOMPARE(recovered.count(), 0);
        rig.mediaAt(2'100'000);
        QCOMPARE(indexes(recovered), (QList{0, 1}));
        QVERIFY(Log::dump().contains(QStringLiteral("reconnected")));
        // More media after recovery sends no further recovered signal.
        rig.mediaAt(2'600'000);
        QCOMPARE(recovered.count(), 2);

        rig.writeMedia(QStringLiteral("Show part 2.mp4"));
        // A drop after recovery begins a new episode: both outputs report again, the wait is 2 s
        // again, and since part 2 now holds media the next attempt opens part 3.
        dropNetwork(rig);
        QCOMPARE(indexes(reconnecting), (QList{0, 1, 0, 1}));
        QCOMPARE(secondsUntilSpawn(rig), 2s);
        QCOMPARE(rig.recordingPart(), QStringLiteral("Show part 3.mp4"));
    }

    void givesUpAfterThreeMinutes()
    {
        EngineRig rig;
        QVERIFY(rig.start({test::relayTarget(1)}));
        QSignalSpy statuses(rig.engine.get(), &LiveEngine::statusChanged);
        const std::chrono::milliseconds firstDrop = rig.clock.elapsed();
        while (rig.engine->status().phase == LivePhase::live) {
            dropNetwork(rig);
            if (rig.engine->status().phase == LivePhase::live)
                QVERIFY(secondsUntilSpawn(rig));
        }
        // Drops at 0, 2, 6, 14, 29, … 179 s; the one at 194 s is more than 3 min after the first.
        QCOMPARE(rig.clock.elapsed() - firstDrop, 194s);
        // Drops at 0, 2, 6 and 14 s, then every 15 s up to 179 s, make 15 restarts; with the first
        // process that is 16 spawns, and the drop at 194 s gives up.
        QCOMPARE(rig.spawned(), 16);
        const LiveStatus &status = rig.engine->status();
        QCOMPARE(status.phase, LivePhase::failed);
        QCOMPARE(status.problem, BroadcastWatch::kLostConnection);
        // Giving up leaves nothing behind: elapsed is reset, quality is not marked lowered, no
        // timer is left and rig.awake is back to 0.
        QCOMPARE(status.elapsed, 0ms);
        QVERIFY(!status.qualityLowered);
        QVERIFY(Log::dump().contains(QStringLiteral("gave up reconnecting after 3 min")));
        QCOMPARE(rig.clock.activeTimers(), 0);
        QCOMPARE(rig.awake, 0);
        // A minute later no restart has been scheduled.
        rig.clock.advance(60s);
        QCOMPARE(rig.spawned(), 16);
    }

    void stopWhileWaiting()
    {
        EngineRig rig;
        QVERIFY(rig.start({test::relayTarget(1)}));
        dropNetwork(rig);
        rig.clock.advance(1s);
        // The stop comes 1 s into a 2 s wait, so the pending restart must be cancelled and only
        // the first process was ever spawned.
        await(rig.engine->stop());
        QCOMPARE(rig.engine->status(), LiveStatus::idle());
        QVERIFY(Log::dump().contains(QStringLiteral("stopped while reconnecting")));
        QCOMPARE(rig.clock.activeTimers(), 0);
        QCOMPARE(rig.awake, 0);
        rig.clock.advance(60s);
        rig.settle();
        QCOMPARE(rig.spawned(), 1);
    }

    // A relay upload that fails the moment each new encoder opens it: FFmpeg goes on for the
    // preview, so the encoder is replaced, paced by the reconnect waits, never once a second.
    void relayOutOfReach_data()
    {
        QTest::addColumn<bool>("media");
        QTest::newRow("parts without media") << false;
        QTest::newRow("parts with media") << true;
    }

    void relayOutOfReach()
    {
        QFETCH(bool, media);
        EngineRig rig;
        QVERIFY(rig.start({test::relayTarget(1)}, QStringLiteral("Show")));
        QSignalSpy reconnecting(rig.engine.get(), &LiveEngine::targetReconnecting);
        QSignalSpy failed(rig.engine.get(), &LiveEngine::targetFailed);
        // The first process counts as spawned at 0 s; refuse runs on it and again on every later
        // spawn, so the relay never stays open.
        QList<int> spawnedAt{0};
        QStringList parts;
        // Records the part the current encoder writes, optionally writes media into it, then makes
        // the upload fail.
        const auto refuse = [&] {
            parts << rig.recordingPart();
            if (media)
                rig.writeMedia(parts.last());
            rig.process()->warn(kRefused);
        };
        refuse();
        for (int s = 1; s <= 60; ++s) {
            const int before = rig.spawned();
            rig.clock.advance(1s);
            rig.settle();
            if (rig.spawned() > before) {
                spawnedAt << s;
                refuse();
            }
        }
        // The refusals follow the episode's waits (2, 4, 8, 15, 15, 15 s), not a fixed pace; one
        // reconnecting event and no failure come within the minute.
        QCOMPARE(spawnedAt, (QList{0, 2, 6, 14, 29, 44, 59}));
        QCOMPARE(indexes(reconnecting), QList{0});
        QCOMPARE(failed.count(), 0);
        QCOMPARE(Log::dump().count(QStringLiteral("restarting (connection lost)")), 7);
        // With media each attempt moves on to a new part; without it every attempt reuses
        // Show.mp4.
        QCOMPARE(parts, media ? (QStringList{"Show.mp4", "Show part 2.mp4", "Show part 3.mp4", "Show part 4.mp4",
                                            "Show part 5.mp4", "Show part 6.mp4", "Show part 7.mp4"})
                              : QStringList(7, QStringLiteral("Show.mp4")));
        QCOMPARE(rig.engine->status().phase, LivePhase::live);
    }

    // The relay comes back: 2 s of media with the upload still open end the episode.
    void relayBack()
    {
        EngineRig rig;
        QVERIFY(rig.start({test::relayTarget(1)}));
        QSignalSpy recovered(rig.engine.get(), &LiveEngine::targetRecovered);
        rig.process()->warn(kRefused);
        rig.settle();
        QVERIFY(!rig.running());
        QCOMPARE(secondsUntilSpawn(rig), 2s);
        // Media past 2'100'000 with the upload still open ends the episode, so the next refusal
        // starts again with a 2 s wait.
        rig.mediaAt(2'100'000);
        QCOMPARE(indexes(recovered), QList{0});
        rig.process()->warn(kRefused);
        rig.settle();
        QCOMPARE(secondsUntilSpawn(rig), 2s);
    }

    void encoderThatCannotStartAgain()
    {
        EngineRig rig;
        QVERIFY(rig.start({test::relayTarget(1)}));
        dropNetwork(rig);
        // The restart attempt still counts as a spawn at 2 s, but it fails to start; the broadcast
        // stays live and the failure is taken as another drop, so the next attempt waits 4 s.
        rig.processes.failNextStart = QStringLiteral("No such file or directory");
        QCOMPARE(secondsUntilSpawn(rig), 2s);
        QVERIFY(Log::dump().contains(QStringLiteral("restart failed: No such file or directory")));
        QCOMPARE(rig.engine->status().phase, LivePhase::live);
        QCOMPARE(secondsUntilSpawn(rig), 4s);
        QVERIFY(rig.running());
    }
};

QTEST_GUILESS_MAIN(TestReconnect)
#include "test_reconnect.moc"
