#include "models/live_status.h"

#include <QTest>

using namespace beamup;
using namespace std::chrono_literals;

class TestLiveStatus : public QObject {
    Q_OBJECT

private slots:
    void idleIsAllDefaults()
    {
        const LiveStatus &idle = LiveStatus::idle();
        QCOMPARE(idle.phase, LivePhase::idle);
        QVERIFY(!idle.fps && !idle.bitrate && !idle.problem && !idle.recordingTo);
        QCOMPARE(idle.elapsed, 0ms);
        QVERIFY(!idle.struggling && !idle.qualityLowered);
        QCOMPARE(&LiveStatus::idle(), &idle);
    }

    void copyWithKeepsProblemAndNote()
    {
        LiveStatus failed{.phase = LivePhase::failed, .problem = "The connection dropped."};
        failed.recordingTo = "your Videos folder";
        const LiveStatus live = failed.copyWith({.phase = LivePhase::live});
        QCOMPARE(live.phase, LivePhase::live);
        QCOMPARE(live.problem, std::optional<QString>("The connection dropped."));
        QCOMPARE(live.recordingTo, std::optional<QString>("your Videos folder"));
    }

    void copyWithReplacesOnlyWhatIsGiven()
    {
        const LiveStatus live{.phase = LivePhase::live, .fps = 29.97, .bitrate = "6000kbits/s", .elapsed = 12s};
        const LiveStatus next = live.copyWith({.elapsed = 13s, .struggling = true});
        QCOMPARE(next.elapsed, 13s);
        QVERIFY(next.struggling);
        QCOMPARE(next.fps, std::optional(29.97));
        QCOMPARE(next.bitrate, std::optional<QString>("6000kbits/s"));
        QCOMPARE(next.phase, LivePhase::live);
        QVERIFY(!next.qualityLowered);
        // Absent values keep the old ones: fps and bitrate can't be cleared this way.
        QCOMPARE(next.copyWith({.fps = std::nullopt, .bitrate = std::nullopt}), next);
        QCOMPARE(next.copyWith({.struggling = false}).struggling, false);
    }
};

QTEST_GUILESS_MAIN(TestLiveStatus)
#include "test_live_status.moc"
