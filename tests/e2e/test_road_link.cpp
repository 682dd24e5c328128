// A broadcast over a road's uplink, with real FFmpeg and a real RTMP ingest on the far side of an
// emulated link (delay, rate, loss, blackouts): dead spots short and long, near and far, an upload
// slower than the stream for a while, a lossy link, a far ingest, and the program's own sending
// part paused. Judged by what the ingest recorded, in the stream's own time, and by when the
// destination's news came against when its pictures stopped and came again at the ingest.
#include "core/log.h"
#include "models/stream_quality.h"
#include "services/ffmpeg/live_engine.h"

#include "child_process.h"
#include "emulated_link.h"
#include "media_probe.h"
#include "real_engine.h"
#include "rtmp_ingest_peer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <numeric>
#include <memory>

using namespace beamup;
using namespace std::chrono_literals;

namespace {

const QString kKey = QStringLiteral("road_link_stream_key_1");

// An ingest across `link`, started in its far namespace, and the engine in its near one, where the
// broadcast's processes start. The ingest takes a new publish in place of one silent for 3 s, as
// the services' ingests do, and records each publish to a file of its own. What the destination is
// told, and when the ingest's file last grew, are kept against the test's clock.
struct Road {
    test::EmulatedLink link;
    std::unique_ptr<test::RtmpIngestPeer> ingest;
    std::unique_ptr<test::InNamespace> near;
    std::unique_ptr<test::RealEngine> real;
    QElapsedTimer clock;
    QTimer watching;
    qint64 bytes = 0;
    // When the ingest's files grew, each time.
    QList<qint64> grewAt;
    QList<qint64> heldUpAt;
    QList<qint64> recoveredAt;
    QList<std::pair<qint64, bool>> tooSlowAt;
    // What the destination's viewers missed, each time it was back.
    QList<qint64> missedMs;
    int failed = 0;
    int reached = 0;

    bool start(const test::EmulatedLink::Shape &shape)
    {
        if (!link.start(shape)) {
            qWarning("%s", qPrintable(link.reason()));
            return false;
        }
        {
            const test::InNamespace far(link.farNamespace());
            ingest = std::make_unique<test::RtmpIngestPeer>(test::EmulatedLink::farAddress(),
                                                            test::RtmpIngestOptions{.dropIdlePublisherS = 3, .filePerPublish = true});
            if (!far.entered() || !ingest->start())
                return false;
        }
        near = std::make_unique<test::InNamespace>(link.nearNamespace());
        real = std::make_unique<test::RealEngine>();
        clock.start();
        LiveEngine &e = engine();
        QObject::connect(&e, &LiveEngine::targetHeldUp, &e, [this](int) { heldUpAt << clock.elapsed(); });
        QObject::connect(&e, &LiveEngine::targetRecovered, &e, [this](int) { recoveredAt << clock.elapsed(); });
        QObject::connect(&e, &LiveEngine::targetTooSlow, &e, [this](int, bool slow) { tooSlowAt.append({clock.elapsed(), slow}); });
        QObject::connect(&e, &LiveEngine::targetFailed, &e, [this](int) { ++failed; });
        QObject::connect(&e, &LiveEngine::targetMissed, &e, [this](int, qint64 ms) { missedMs << ms; });
        QObject::connect(&e, &LiveEngine::targetReached, &e, [this](int) { ++reached; });
        QObject::connect(&watching, &QTimer::timeout, &watching, [this] {
            const qint64 now = ingest->bytesReceived(kKey);
            if (now > bytes)
                grewAt << clock.elapsed();
            bytes = now;
        });
        watching.start(50);
        return near->entered();
    }

    [[nodiscard]] LiveEngine &engine() const { return real->live(); }

    bool broadcast(int kbps)
    {
        if (!test::RealEngine::started(engine().start(
                kbps, CaptureDevice::testPicture(), 30, 720, CaptureDevice::silence(), std::nullopt, std::nullopt,
                {StreamTarget(QStringLiteral("custom"), QStringLiteral("Road"), ingest->publishUrl(kKey))})))
            return false;
        return QTest::qWaitFor([this] { return reached > 0; }, 20000);
    }

    // Waits until the broadcast has made `seconds` more of its media.
    bool goesOn(int seconds, int timeoutS) const
    {
        const qint64 until = real->mediaUs() + 1'000'000 * qint64(seconds);
        return QTest::qWaitFor([&] { return real->mediaUs() > until; }, timeoutS * 1000);
    }

    // The last time the ingest's files grew before `ms`, and the first time at or after it.
    [[nodiscard]] qint64 lastGrowthBefore(qint64 ms) const
    {
        qint64 last = 0;
        for (const qint64 at : grewAt) {
            if (at < ms)
                last = at;
        }
        return last;
    }
    [[nodiscard]] std::optional<qint64> firstGrowthFrom(qint64 ms) const
    {
        for (const qint64 at : grewAt) {
            if (at >= ms)
                return at;
        }
        return std::nullopt;
    }

    // What the ingest recorded, publish by publish: each file's pictures.
    [[nodiscard]] QList<test::Packets> sessions() const
    {
        QList<test::Packets> all;
        for (const QString &file : ingest->recordedFiles(kKey))
            all << test::MediaProbe::packets(file, QStringLiteral("video"));
        return all;
    }

    // The destination's news and the ingest's growth, for a failed check.
    [[nodiscard]] QString story() const
    {
        QStringList held, back, slow, missed;
        for (const qint64 at : heldUpAt)
            held << QString::number(at);
        for (const qint64 at : recoveredAt)
            back << QString::number(at);
        for (const auto &[at, on] : tooSlowAt)
            slow << QStringLiteral("%1%2").arg(on ? "+" : "-").arg(at);
        for (const qint64 ms : missedMs)
            missed << QString::number(ms);
        return QStringLiteral("held up at [%1], back at [%2] having missed [%3] ms, too slow [%4], %5 publishes")
            .arg(held.join(' '), back.join(' '), missed.join(' '), slow.join(' '))
            .arg(ingest->publishCount(kKey));
    }
};

// Every publish's recording begins with a key frame and has no hole within itself.
QString sessionsWhole(const QList<test::Packets> &sessions)
{
    for (qsizetype i = 0; i < sessions.size(); ++i) {
        const test::Packets &pictures = sessions.at(i);
        if (pictures.times.isEmpty())
            continue;
        if (!pictures.keys.first() || pictures.largestGap() > 0.5)
            return QStringLiteral("publish %1: first a key frame: %2, largest hole %3 s")
                .arg(i + 1)
                .arg(pictures.keys.first())
                .arg(pictures.largestGap());
    }
    return {};
}

// Each publish's pictures as the ingest recorded them: from, to (media time, s) and how many.
QString sessionsTold(const QList<test::Packets> &sessions)
{
    QStringList told;
    for (const test::Packets &pictures : sessions) {
        told << (pictures.times.isEmpty() ? QStringLiteral("no picture")
                                          : QStringLiteral("%1-%2 s (%3 pictures)")
                                                .arg(pictures.times.first(), 0, 'f', 1)
                                                .arg(pictures.times.last(), 0, 'f', 1)
                                                .arg(pictures.times.size()));
    }
    return QStringLiteral("sessions: ") + told.join(QStringLiteral(", "));
}

} // namespace

class TestRoadLink : public QObject {
    Q_OBJECT

private slots:
    // A dead spot (nothing passes either way): the destination is told within 3 s of its last
    // picture at the ingest, whatever the distance, and the pictures come again within seconds of
    // the link's return, from a key frame, by a new connection where TCP's back-off would keep the
    // old one silent. The destination is never dropped.
    void deadSpot_data()
    {
        QTest::addColumn<int>("blackoutS");
        QTest::addColumn<int>("rttMs");
        QTest::newRow("3 s at 40 ms") << 3 << 40;
        QTest::newRow("3 s at 300 ms") << 3 << 300;
        QTest::newRow("10 s at 40 ms") << 10 << 40;
        QTest::newRow("10 s at 300 ms") << 10 << 300;
        QTest::newRow("30 s at 40 ms") << 30 << 40;
    }

    void deadSpot()
    {
        QFETCH(int, blackoutS);
        QFETCH(int, rttMs);
        Road road;
        const qint64 mark = Log::total();
        QVERIFY(road.start({.rtt = std::chrono::milliseconds(rttMs), .rateBps = 20'000'000}));
        QVERIFY(road.broadcast(6000));
        QVERIFY(road.goesOn(6, 30));

        const qint64 darkAt = road.clock.elapsed();
        road.link.blackout(std::chrono::seconds(blackoutS));
        const qint64 backAt = darkAt + blackoutS * 1000;
        QTRY_VERIFY_WITH_TIMEOUT(road.firstGrowthFrom(backAt) && road.clock.elapsed() > backAt + 1000, blackoutS * 1000 + 30000);
        QVERIFY(road.goesOn(5, 30));
        const QString story = road.story();
        qInfo("%s; pictures stopped at %lld, came again at %lld (link back at %lld); %s", qPrintable(story),
              road.lastGrowthBefore(backAt), *road.firstGrowthFrom(backAt), backAt,
              qPrintable(sessionsTold(road.sessions())));

        QVERIFY2(!road.heldUpAt.isEmpty(), qPrintable(story));
        const qint64 lastPicture = road.lastGrowthBefore(backAt);
        QVERIFY2(road.heldUpAt.first() - lastPicture <= 3000, qPrintable(story));
        QVERIFY2(*road.firstGrowthFrom(backAt) - backAt <= 5000, qPrintable(story));
        QTRY_COMPARE_WITH_TIMEOUT(road.recoveredAt.size(), road.heldUpAt.size(), 5000);
        // Through again once the pictures come again, not on the late word of what was on its
        // way as the link died.
        QVERIFY2(road.recoveredAt.first() >= *road.firstGrowthFrom(backAt) - 500, qPrintable(story));
        QCOMPARE(road.failed, 0);
        QCOMPARE(road.engine().status().phase, LivePhase::live);
        road.real->stop();

        const QList<test::Packets> sessions = road.sessions();
        const QString whole = sessionsWhole(sessions);
        QVERIFY2(whole.isEmpty(), qPrintable(whole));
        // The viewers are told what they missed: the hole in the broadcast's own time between
        // the ingest's sessions. The ingest counts each session's times from its first picture;
        // the first began with the broadcast, the last ends with it (its last picture is the
        // encoder's last), and what the sessions between hold is no hole.
        const qint64 missed = std::accumulate(road.missedMs.begin(), road.missedMs.end(), qint64(0));
        double hole = 0;
        if (sessions.size() > 1 && !sessions.first().times.isEmpty() && !sessions.last().times.isEmpty()) {
            const test::Packets &last = sessions.last();
            const double lastBegan = double(road.real->mediaUs()) / 1e6 - (last.times.last() - last.times.first());
            hole = lastBegan - sessions.first().times.last();
            for (qsizetype i = 1; i + 1 < sessions.size(); ++i) {
                if (!sessions.at(i).times.isEmpty())
                    hole -= sessions.at(i).times.last() - sessions.at(i).times.first() + 1.0 / 30;
            }
        }
        QVERIFY2(std::abs(double(missed) / 1000 - hole) <= 1.0,
                 qPrintable(QStringLiteral("told %1 ms missed, the hole is %2 s; %3").arg(missed).arg(hole).arg(story)));
        // The connection that took the stream over is the last one tried: none follows it, which
        // the ingest would refuse as a second publish or take in its place.
        const QStringList lines = Log::since(mark);
        const auto tookOver = std::ranges::find_if(lines.rbegin(), lines.rend(), [](const QString &line) {
            return line.contains(QStringLiteral("a new connection to")) && line.endsWith(QStringLiteral(" takes the stream"));
        });
        QVERIFY(tookOver != lines.rend());
        const QStringList after = lines.mid(lines.rend() - tookOver).filter(QStringLiteral("a new connection to"));
        QVERIFY2(after.isEmpty(), qPrintable(after.join(u'\n')));
    }

    // An ingest 300 ms away takes the whole stream at the full default bitrate from its start: the
    // connection's set-up leaves nothing out, and the destination is never told otherwise.
    void farIngest()
    {
        Road road;
        QVERIFY(road.start({.rtt = 300ms, .rateBps = 20'000'000}));
        QVERIFY(road.broadcast(StreamQuality::defaultPreset().kbps));
        const qint64 from = road.real->mediaUs();
        QVERIFY(road.goesOn(25, 60));
        const double madeS = double(road.real->mediaUs() - from) / 1e6;
        // What it has sent has reached the ingest by a round trip or so after.
        QTest::qWait(2000);
        road.real->stop();

        const QList<test::Packets> sessions = road.sessions();
        QCOMPARE(sessions.size(), 1);
        const test::Packets &pictures = sessions.first();
        QVERIFY2(pictures.largestGap() < 0.2, qPrintable(QString::number(pictures.largestGap())));
        QVERIFY2(pictures.times.last() - pictures.times.first() >= madeS,
                 qPrintable(QStringLiteral("%1 s of %2").arg(pictures.times.last() - pictures.times.first()).arg(madeS)));
        QVERIFY2(road.heldUpAt.isEmpty() && road.tooSlowAt.isEmpty(), qPrintable(road.story()));
    }

    // An upload of 12, then 5, then 12 Mbit/s for an 8 Mbit/s broadcast: the destination is told it
    // can't keep up within seconds of the fall, in the slow spell only, and that it keeps up again
    // within seconds of the rise; it is never held up or dropped, and what is left out is left out
    // from a key frame on.
    void uploadSlowForAWhile()
    {
        Road road;
        QVERIFY(road.start({.rtt = 40ms, .rateBps = 12'000'000}));
        QVERIFY(road.broadcast(8000));
        QTest::qWait(15000);
        const qint64 fallAt = road.clock.elapsed();
        road.link.setShape({.rtt = 40ms, .rateBps = 5'000'000});
        QTest::qWait(20000);
        const qint64 riseAt = road.clock.elapsed();
        road.link.setShape({.rtt = 40ms, .rateBps = 12'000'000});
        QTest::qWait(15000);
        const QString story = road.story();
        qInfo("%s; fall at %lld, rise at %lld", qPrintable(story), fallAt, riseAt);
        road.real->stop();

        QVERIFY2(road.tooSlowAt.size() == 2, qPrintable(story));
        QVERIFY2(road.tooSlowAt[0].second && road.tooSlowAt[0].first > fallAt && road.tooSlowAt[0].first <= fallAt + 6000,
                 qPrintable(story));
        QVERIFY2(!road.tooSlowAt[1].second && road.tooSlowAt[1].first > riseAt && road.tooSlowAt[1].first <= riseAt + 6000,
                 qPrintable(story));
        QVERIFY2(road.heldUpAt.isEmpty() && road.failed == 0, qPrintable(story));
        QCOMPARE(road.ingest->publishCount(kKey), 1);
        const QList<test::Packets> sessions = road.sessions();
        QVERIFY(!sessions.isEmpty() && !sessions.first().holes(0.2).isEmpty());
        QVERIFY(sessions.first().runsBeginWithKeys(0.2));
    }

    // A lossy link that still carries some of the stream: it can't keep up, but something gets
    // through all the time, so it is never held up or dropped.
    void lossyLink()
    {
        Road road;
        QVERIFY(road.start({.rtt = 300ms, .rateBps = 20'000'000, .loss = 0.03}));
        QVERIFY(road.broadcast(6000));
        const qint64 from = road.ingest->bytesReceived(kKey);
        QTest::qWait(40000);
        const QString story = road.story() + QStringLiteral(", %1 Mbit/s arriving").arg(double(road.ingest->bytesReceived(kKey) - from) * 8 / 40e6);
        qInfo("%s", qPrintable(story));
        road.real->stop();
        QVERIFY2(road.heldUpAt.isEmpty() && road.failed == 0, qPrintable(story));
        QVERIFY2(road.ingest->bytesReceived(kKey) > 1'000'000, qPrintable(story));
    }

    // The program's sending part doesn't run for 2.5 s (a busy or frozen PC): nobody's silence.
    void sendingPartPaused()
    {
        Road road;
        QVERIFY(road.start({.rtt = 40ms, .rateBps = 20'000'000}));
        QVERIFY(road.broadcast(6000));
        QVERIFY(road.goesOn(4, 30));
        const qint64 queue = test::childNamed(QStringLiteral("beamup-sendqueue"));
        QVERIFY(queue > 0);
        QCOMPARE(::kill(pid_t(queue), SIGSTOP), 0);
        QTest::qWait(2500);
        QCOMPARE(::kill(pid_t(queue), SIGCONT), 0);
        QVERIFY(road.goesOn(5, 30));
        const QString story = road.story();
        road.real->stop();
        QVERIFY2(road.heldUpAt.isEmpty() && road.failed == 0, qPrintable(story));
        QCOMPARE(road.ingest->publishCount(kKey), 1);
    }
};

QTEST_GUILESS_MAIN(TestRoadLink)
#include "test_road_link.moc"
