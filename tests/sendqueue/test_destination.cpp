// One destination's rules for its connections, on connections a test scripts and a fake clock:
// the pace of new connections against ingests that misbehave, refusals, a publish the ingest
// still holds, attempts through a dead spot, a takeover, "held up" by the window's edge, news
// that comes with the pictures, the ending, the first connection.
#include "scripted_connection.h"

#include <QTest>

using namespace beamup;
using namespace beamup::test;

namespace {

using State = Connection::State;
using Report = SendQueueReport::State;
using Fault = RtmpPublish::Fault;
using Ingest = ScriptedDestination::Ingest;

// Connections that reached the ingest before `ms`.
int reachedBefore(const ScriptedDestination &d, std::int64_t ms)
{
    return int(std::ranges::count_if(d.links, [&](const auto &link) { return link->reached && link->madeAt < ms; }));
}

bool toldAny(const ScriptedDestination &d, const QString &text)
{
    return std::ranges::any_of(d.said, [&](const QString &line) { return line.contains(text); });
}

// The link that took the stream last.
const ScriptedLink *lastLive(const ScriptedDestination &d)
{
    for (auto it = d.links.rbegin(); it != d.links.rend(); ++it) {
        if ((*it)->liveAt)
            return it->get();
    }
    return nullptr;
}

} // namespace

Q_DECLARE_METATYPE(Ingest)
Q_DECLARE_METATYPE(std::optional<SendQueueReport::Why>)

class TestDestination : public QObject {
    Q_OBJECT

private slots:
    // An ingest that gets nothing through is asked again at a pace that slows, however it fails:
    // a handful of connections a minute, no news of pictures that never came, and the destination
    // given up a minute after it began to wait, saying why. An ingest that drops every publish
    // after a moment gets no storm either, and is told held up between them.
    void aBadIngestIsAskedAtABoundedPace_data()
    {
        QTest::addColumn<Ingest>("ingest");
        QTest::addColumn<int>("mostReached");
        QTest::addColumn<bool>("picturesTaken");
        QTest::addColumn<bool>("toldRefused");
        QTest::addColumn<std::optional<SendQueueReport::Why>>("givenUp");

        QTest::newRow("takes the publish and closes at once")
            << Ingest([](ScriptedLink &link, std::int64_t now) {
                   if (link.state == State::live)
                       link.fail(Fault::none, "the ingest closed the connection");
                   ingest::answers(link);
                   ingest::takes(link, now);
               })
            << 10 << false << false << std::optional(SendQueueReport::Why::gone);
        QTest::newRow("takes the publish and stops reading")
            << Ingest([](ScriptedLink &link, std::int64_t now) {
                   ingest::answers(link);
                   ingest::takes(link, now);
                   link.systemReceives = ingest::hangsFromTheStart;
               })
            << 10 << false << false << std::optional(SendQueueReport::Why::gone);
        QTest::newRow("refuses every publish")
            << Ingest([](ScriptedLink &link, std::int64_t) {
                   ingest::answers(link);
                   if (link.state == State::publishing)
                       link.fail(Fault::refusedStream, "the ingest refused the stream: NetStream.Publish.BadName (no such key)");
               })
            << 5 << false << true << std::optional(SendQueueReport::Why::refused);
        QTest::newRow("refuses the connection")
            << Ingest([](ScriptedLink &link, std::int64_t) {
                   if (link.state == State::greeting)
                       link.fail(Fault::refusedConnection, "the ingest refused the connection: NetConnection.Connect.Rejected");
                   ingest::answers(link);
               })
            << 5 << false << true << std::optional(SendQueueReport::Why::refused);
        QTest::newRow("drops every publish after 2 s")
            << Ingest([](ScriptedLink &link, std::int64_t now) {
                   if (link.state == State::live && now - *link.liveAt >= 2000)
                       link.fail(Fault::endedByIngest, "the ingest ended the stream: NetStream.Publish.Rejected");
                   ingest::good(link, now);
               })
            << 10 << true << false << std::optional<SendQueueReport::Why>();
    }

    void aBadIngestIsAskedAtABoundedPace()
    {
        QFETCH(Ingest, ingest);
        QFETCH(int, mostReached);
        QFETCH(bool, picturesTaken);
        QFETCH(bool, toldRefused);
        QFETCH(std::optional<SendQueueReport::Why>, givenUp);
        ScriptedDestination d(ingest);
        d.runUntil(75000);
        const QString story = d.story();
        QVERIFY2(reachedBefore(d, 60000) <= mostReached, qPrintable(story));
        QVERIFY2(reachedBefore(d, 60000) >= 3, qPrintable(story));
        QCOMPARE(!d.cameTo(Report::sending).isEmpty(), picturesTaken);
        QCOMPARE(toldAny(d, "gets through again"), picturesTaken);
        QCOMPARE(!d.cameTo(Report::refused).isEmpty(), toldRefused);
        if (!givenUp) {
            QVERIFY2(!d.destination->done(), qPrintable(story));
            QVERIFY2(!d.cameTo(Report::heldUp).isEmpty(), qPrintable(story));
            return;
        }
        // A minute after the pictures began to wait for it.
        QVERIFY2(d.destination->done() && d.now >= 60000 && d.now <= 61000, qPrintable(story));
        QCOMPARE(d.last.state, Report::closed);
        QCOMPARE(d.last.why, *givenUp);
        // Given up, its connections are let go at once.
        QVERIFY(std::ranges::all_of(d.links, [](const auto &link) { return link->gone; }));
    }

    // "Already publishing": the ingest still holds an earlier publish of the stream. After a
    // restart of the broadcast, that of the program before, which the ingest soon lets go; after
    // a dead spot, that of our own old connection, which is let go at once so that the new one
    // takes the stream; someone else's, for good.
    void aPublishTheIngestStillHolds_data()
    {
        QTest::addColumn<bool>("deadSpot");
        QTest::addColumn<std::int64_t>("heldUntilMs");
        QTest::addColumn<std::int64_t>("picturesByMs");
        QTest::newRow("the old program's, after a restart") << false << std::int64_t(2500) << std::int64_t(4500);
        QTest::newRow("our old connection's, after a dead spot") << true << std::int64_t(0) << std::int64_t(0);
        QTest::newRow("someone else's") << false << std::int64_t(1'000'000) << std::int64_t(-1);
    }

    void aPublishTheIngestStillHolds()
    {
        QFETCH(bool, deadSpot);
        QFETCH(std::int64_t, heldUntilMs);
        QFETCH(std::int64_t, picturesByMs);
        // The dead spot lasts from 5 s to 10 s; the ingest keeps our first connection's publish
        // for as long as that connection is open.
        ScriptedDestination *self = nullptr;
        std::optional<std::int64_t> refusedAt;
        ScriptedDestination d([&](ScriptedLink &link, std::int64_t now) {
            const bool dark = deadSpot && now >= 5000 && now < 10000;
            const bool first = &link == self->links.front().get();
            if (dark || (deadSpot && first && now >= 5000)) {
                // Nothing passes: the first connection's pictures stay unacknowledged.
                if (!first)
                    ingest::unreachable(link, now);
                return;
            }
            const bool oursHeld = deadSpot && self->links.front()->state == State::live;
            if (link.state == State::publishing && (now < heldUntilMs || oursHeld)) {
                link.fail(Fault::alreadyPublishing, "the ingest refused the stream: NetStream.Publish.BadName (Already publishing)");
                refusedAt = refusedAt.value_or(now);
                return;
            }
            ingest::good(link, now);
        });
        self = &d;
        d.runUntil(70000);
        const QString story = d.story();
        QVERIFY2(refusedAt, qPrintable(story));
        QVERIFY2(d.cameTo(Report::refused).isEmpty(), qPrintable(story));
        if (picturesByMs < 0) {
            QCOMPARE(d.last.state, Report::closed);
            QCOMPARE(d.last.why, SendQueueReport::Why::refused);
            QVERIFY2(reachedBefore(d, 60000) <= 10, qPrintable(story));
            return;
        }
        QVERIFY2(!d.destination->done(), qPrintable(story));
        if (!deadSpot) {
            QVERIFY2(!d.cameTo(Report::sending).isEmpty() && d.cameTo(Report::sending).front() <= picturesByMs, qPrintable(story));
            return;
        }
        // The old connection goes at the first refusal, and the next connection takes the stream
        // at once.
        QVERIFY2(d.links.front()->aborted, qPrintable(story));
        const QList<std::int64_t> back = d.cameTo(Report::sending);
        QVERIFY2(back.size() == 2 && back[1] - *refusedAt <= 500, qPrintable(story));
    }

    // While nothing gets through, new connections follow one another so that one of them always
    // tries to reach the ingest: whenever the link comes back, one reaches it within about a
    // second, near or far. Modelled on the system's attempts of a connection: at its start, then
    // 1 s, 3 s, 7 s after, as long as it is given.
    void newConnectionsCoverTheWait_data()
    {
        QTest::addColumn<std::int64_t>("backAtMs");
        QTest::addColumn<std::int64_t>("rttMs");
        for (const std::int64_t back : {8000, 9300, 10200, 11600, 12700, 14900, 20300, 35500})
            QTest::addRow("back at %lld ms", qlonglong(back)) << back << std::int64_t(40);
        QTest::newRow("back at 12700 ms, far") << std::int64_t(12700) << std::int64_t(300);
    }

    void newConnectionsCoverTheWait()
    {
        QFETCH(std::int64_t, backAtMs);
        QFETCH(std::int64_t, rttMs);
        constexpr std::int64_t darkAt = 5000;
        ScriptedDestination *self = nullptr;
        std::optional<std::int64_t> reachedAt;
        ScriptedDestination d([&](ScriptedLink &link, std::int64_t now) {
            const bool first = &link == self->links.front().get();
            if (first && now < darkAt) {
                ingest::good(link, now);
                return;
            }
            if (first || link.state != State::connecting) {
                if (!first)
                    ingest::good(link, now);
                return;
            }
            // A connection's system tries at these times after its start; one try that goes out
            // while the link is up gets through, a round trip later.
            for (const std::int64_t after : {0, 1000, 3000, 7000, 15000}) {
                const std::int64_t at = link.madeAt + after;
                if (after < link.answerMs && at >= backAtMs && at < now - rttMs && at >= now - rttMs - ScriptedDestination::kStepMs) {
                    ingest::answers(link);
                    reachedAt = reachedAt.value_or(now);
                    return;
                }
            }
            ingest::unreachable(link, now);
        });
        self = &d;
        int mostAtOnce = 0;
        while (d.now < backAtMs + 5000) {
            d.step();
            mostAtOnce = std::max(mostAtOnce, int(std::ranges::count_if(d.links, [](const auto &l) { return l->active(); })));
        }
        const QString story = d.story();
        QVERIFY2(reachedAt && *reachedAt - backAtMs <= 1000 + rttMs + ScriptedDestination::kStepMs,
                 qPrintable(QStringLiteral("reached at %1; %2").arg(reachedAt.value_or(-1)).arg(story)));
        QVERIFY2(mostAtOnce <= 1 + Destination::kMostAttempts, qPrintable(story));
        // One new connection a second, at most, while none reaches the ingest; their failures are
        // told once.
        QVERIFY2(int(d.links.size()) <= 2 + (backAtMs - darkAt) / 1000, qPrintable(story));
        QVERIFY2(d.said.filter("don't get through").size() <= 1, qPrintable(story));
        QVERIFY2(d.last.state == Report::sending, qPrintable(story));
    }

    // A new connection that takes the stream over begins with what a player needs first, at the
    // time of its first key frame, then that key frame: the one of the group under way when the
    // old connection went at once, the newest that waits after a dead spot. The old connection
    // is let go at once; what it never delivered is counted as missed, what goes again is not.
    void aTakeOver_data()
    {
        QTest::addColumn<std::int64_t>("deadSpotMs");
        QTest::addColumn<std::int64_t>("firstKeyMs");
        QTest::newRow("the connection is lost and replaced at once") << std::int64_t(0) << std::int64_t(2000);
        QTest::newRow("after a dead spot of 4 s") << std::int64_t(4000) << std::int64_t(6000);
    }

    void aTakeOver()
    {
        QFETCH(std::int64_t, deadSpotMs);
        QFETCH(std::int64_t, firstKeyMs);
        constexpr std::int64_t troubleAt = 3500;
        ScriptedDestination *self = nullptr;
        ScriptedDestination d(
            [&](ScriptedLink &link, std::int64_t now) {
                const bool first = &link == self->links.front().get();
                if (now < troubleAt || (!first && now >= troubleAt + deadSpotMs)) {
                    ingest::good(link, now);
                } else if (first && deadSpotMs == 0) {
                    link.fail(Fault::none, "the ingest closed the connection");
                } else if (!first) {
                    ingest::unreachable(link, now);
                }
            });
        self = &d;
        d.runUntil(troubleAt + deadSpotMs + 3000);
        const QString story = d.story();
        QVERIFY2(d.links.size() >= 2, qPrintable(story));
        const ScriptedLink &old = *d.links.front();
        const ScriptedLink *taking = lastLive(d);
        QVERIFY2(taking && taking != &old, qPrintable(story));
        QCOMPARE(old.aborted, deadSpotMs > 0);
        QVERIFY(old.gone);
        // What a player needs first, at the key frame's time; then the key frame.
        QVERIFY(taking->got.size() > 4);
        for (std::size_t i = 0; i < 3; ++i) {
            QVERIFY(!taking->got[i].media);
            QCOMPARE(taking->got[i].ms, firstKeyMs);
        }
        QVERIFY(taking->got[3].media && taking->got[3].keyFrame);
        QCOMPARE(taking->got[3].ms, firstKeyMs);
        // No hole after it.
        const std::vector<FlvPiece> media = taking->media();
        std::optional<std::int64_t> lastPicture;
        for (const FlvPiece &piece : media) {
            if (piece.type != 9)
                continue;
            QVERIFY2(!lastPicture || piece.ms - *lastPicture <= 40, qPrintable(QString::number(piece.ms)));
            lastPicture = piece.ms;
        }
        // What the ingest missed: the time between the old connection's last picture taken and
        // the new one's first.
        const std::int64_t lastTaken = old.media().empty() ? 0 : [&] {
            std::int64_t ms = 0;
            std::uint64_t end = 0;
            for (const FlvPiece &piece : old.got) {
                end += piece.bytes.size();
                if (piece.media && end <= old.progress.acknowledged)
                    ms = piece.ms;
            }
            return ms;
        }();
        const std::int64_t hole = std::max<std::int64_t>(0, firstKeyMs - lastTaken);
        QVERIFY2(std::abs(d.last.missedMs - hole) <= 100,
                 qPrintable(QStringLiteral("missed %1 ms, the hole %2 ms; %3").arg(d.last.missedMs).arg(hole).arg(story)));
        QCOMPARE(d.cameTo(Report::heldUp).isEmpty(), deadSpotMs == 0);
    }

    // Whether an ingest takes what it is sent is told by its window's far edge: one that hangs,
    // whose system still acknowledges into its buffer, is held up 2 s after it last read; one that
    // reads, however slowly or little it is sent, is not, nor tried anew; nor is one whose
    // broadcast pauses, with nothing sent, also when its system doesn't offer the window again
    // after the last few bytes before the pause.
    void heldUpByTheWindowsEdge_data()
    {
        QTest::addColumn<Ingest>("ingest");
        QTest::addColumn<bool>("pause");
        QTest::addColumn<bool>("heldUp");
        QTest::addColumn<int>("pictureSize");
        // The ingest's system acknowledges into a buffer of 2 MB, whose free part is the window it
        // offers, rounded down to `rounding`; the ingest reads `readPerStep` of it, all before 4 s.
        const auto buffered = [](std::uint64_t readPerStep, std::uint64_t rounding) {
            auto read = std::make_shared<std::uint64_t>(0);
            return Ingest([=](ScriptedLink &link, std::int64_t now) {
                ingest::answers(link);
                ingest::takes(link, now);
                constexpr std::uint64_t buffer = 2'000'000;
                *read = now < 4000 ? link.said : std::min(link.progress.acknowledged, *read + readPerStep);
                link.progress.acknowledged = std::min(link.said, *read + buffer);
                link.progress.windowEdge = link.progress.acknowledged + (*read + buffer - link.progress.acknowledged) / rounding * rounding;
                link.progress.sentOut = link.progress.acknowledged;
            });
        };
        QTest::newRow("an ingest that hangs") << buffered(0, 1) << false << true << 10000;
        QTest::newRow("an ingest that hangs, its window rounded") << buffered(0, 16 * 1024) << false << true << 10000;
        QTest::newRow("an ingest that reads slowly") << buffered(10 * 1024, 1) << false << false << 10000;
        QTest::newRow("the broadcast pauses") << Ingest(ingest::good) << true << false << 10000;
        // A still picture makes a stream of 0.3 Mbit/s: seconds pass before the edge moves beyond
        // a connection's start.
        QTest::newRow("an ingest that reads a stream of 0.3 Mbit/s") << Ingest(ingest::good) << false << false << 1200;
        QTest::newRow("the broadcast pauses, the window not offered again")
            << Ingest([](ScriptedLink &link, std::int64_t now) {
                   const std::uint64_t edge = link.progress.windowEdge;
                   ingest::good(link, now);
                   if (now >= 3950)
                       link.progress.windowEdge = edge;
               })
            << true << false << 3000;
    }

    void heldUpByTheWindowsEdge()
    {
        QFETCH(Ingest, ingest);
        QFETCH(bool, pause);
        QFETCH(bool, heldUp);
        QFETCH(int, pictureSize);
        ScriptedDestination d(ingest, std::size_t(pictureSize));
        d.runUntil(4000);
        d.paused = pause;
        d.runUntil(12000);
        const QString story = d.story();
        const QList<std::int64_t> at = d.cameTo(Report::heldUp);
        QVERIFY2(!at.isEmpty() == heldUp, qPrintable(story));
        if (heldUp)
            QVERIFY2(at.front() >= 5900 && at.front() <= 6100, qPrintable(story));
        QCOMPARE(d.links.size(), heldUp ? d.links.size() : std::size_t(1));
    }

    // After a hold-up, "gets through again" comes with the pictures: once the ingest has taken
    // pictures sent after it, not when a new connection's publish is taken, nor on the late word
    // of what the old connection had on its way.
    void backWithThePictures_data()
    {
        QTest::addColumn<bool>("newConnection");
        QTest::newRow("a new connection whose pictures arrive later") << true;
        QTest::newRow("the old connection, what it had on its way acknowledged late") << false;
    }

    void backWithThePictures()
    {
        QFETCH(bool, newConnection);
        // A dead spot from 3 s to 7 s; after it the pictures are taken from 7.8 s on.
        constexpr std::int64_t picturesFrom = 7800;
        ScriptedDestination *self = nullptr;
        ScriptedDestination d(
            [&](ScriptedLink &link, std::int64_t now) {
                if (&link == self->links.front().get()) {
                    ingest::answers(link);
                    ingest::takes(link, now);
                    if (now < 3000 || (!newConnection && now >= picturesFrom)) {
                        ingest::reads(link);
                    } else if (!newConnection && now >= 7000) {
                        // What was on its way as the link died.
                        link.progress.acknowledged = link.progress.sentOut;
                        link.progress.windowEdge = link.progress.acknowledged + ingest::kWindow;
                    }
                    return;
                }
                if (!newConnection || now < 7000) {
                    ingest::unreachable(link, now);
                    return;
                }
                ingest::answers(link);
                ingest::takes(link, now);
                if (now >= picturesFrom)
                    ingest::reads(link);
            });
        self = &d;
        d.runUntil(12000);
        const QString story = d.story();
        const QList<std::int64_t> held = d.cameTo(Report::heldUp);
        const QList<std::int64_t> back = d.cameTo(Report::sending);
        QVERIFY2(held.size() == 1 && back.size() == 2, qPrintable(story));
        QVERIFY2(back[1] >= picturesFrom && back[1] <= picturesFrom + 100, qPrintable(story));
        QCOMPARE(lastLive(d) != d.links.front().get(), newConnection);
    }

    // The broadcast ends: what waits goes out as long as the connection takes it within the
    // first part of the grace, then the goodbye, and the connection closes; no connection is
    // ever reset at a normal end, whatever its state, and the destination is done within the
    // grace.
    void endsWithItsTailAndGoodbye_data()
    {
        QTest::addColumn<Ingest>("ingest");
        QTest::addColumn<bool>("tailWhole");
        QTest::addColumn<bool>("goodbye");
        QTest::newRow("a connection that keeps up") << Ingest(ingest::good) << true << true;
        QTest::newRow("a connection slower than the stream")
            << Ingest([](ScriptedLink &link, std::int64_t now) {
                   ingest::answers(link);
                   ingest::takes(link, now);
                   // 20 kB a step: 3.2 Mbit/s for a stream of about 7.
                   link.progress.acknowledged = std::min(link.said, link.progress.acknowledged + 20'000);
                   link.progress.windowEdge = link.progress.acknowledged + 1'000'000;
                   link.progress.sentOut = link.said;
               })
            << false << true;
        // New connections, tried meanwhile, never reach it.
        QTest::newRow("an ingest that hangs")
            << Ingest([](ScriptedLink &link, std::int64_t now) {
                   if (link.madeAt > 0)
                       return;
                   ingest::answers(link);
                   ingest::takes(link, now);
                   if (now < 2000)
                       ingest::reads(link);
               })
            << false << true;
        QTest::newRow("the first connection still greets")
            << Ingest([](ScriptedLink &, std::int64_t) {}) << false << false;
    }

    void endsWithItsTailAndGoodbye()
    {
        QFETCH(Ingest, ingest);
        QFETCH(bool, tailWhole);
        QFETCH(bool, goodbye);
        ScriptedDestination d(ingest, 30000);
        d.runUntil(5000);
        const std::size_t before = d.links.size();
        d.endBroadcast();
        const std::int64_t endedAt = d.now;
        d.runUntil(endedAt + 3000);
        const QString story = d.story();
        const Destination::Settings settings;
        QVERIFY2(d.destination->done() && d.now <= endedAt + settings.endingMs + Destination::kGoodbyeMs + ScriptedDestination::kStepMs,
                 qPrintable(story));
        QCOMPARE(d.last.state, Report::ended);
        for (const auto &link : d.links)
            QVERIFY2(!link->aborted, qPrintable(story));
        QCOMPARE(d.links.size(), before);
        const ScriptedLink &link = *d.links.front();
        QCOMPARE(link.goodbyeAt.has_value(), goodbye);
        if (!goodbye)
            return;
        // Nothing is sent after the goodbye.
        QCOMPARE(link.got.size(), link.gotBeforeGoodbye);
        const std::int64_t lastMs = link.media().back().ms;
        QCOMPARE(lastMs >= endedAt - 40, tailWhole);
        QVERIFY2(*link.goodbyeAt <= endedAt + (tailWhole ? ScriptedDestination::kStepMs : settings.endingMs), qPrintable(story));
    }

    // The first connection: one that can't reach the ingest gives the destination up at once, as
    // the command would; one that greeted and waits for the broadcast to begin is let go when the
    // ingest lets it go or its wait runs out, and the next is made once the broadcast has begun.
    void theFirstConnection_data()
    {
        QTest::addColumn<Ingest>("ingest");
        QTest::addColumn<bool>("givenUp");
        QTest::newRow("can't reach the ingest") << Ingest(ingest::unreachable) << true;
        QTest::newRow("the ingest lets a waiting connection go")
            << Ingest([](ScriptedLink &link, std::int64_t now) {
                   if (link.state == State::ready && now - link.madeAt >= 3000)
                       link.fail(Fault::none, "the ingest closed the connection");
                   ingest::good(link, now);
               })
            << false;
        QTest::newRow("a waiting connection's time runs out")
            << Ingest([](ScriptedLink &link, std::int64_t now) {
                   if (link.state == State::ready && now - link.madeAt >= 4000)
                       link.state = State::ended;
                   ingest::good(link, now);
               })
            << false;
    }

    void theFirstConnection()
    {
        QFETCH(Ingest, ingest);
        QFETCH(bool, givenUp);
        // The broadcast begins at 10 s.
        ScriptedDestination d(ingest, 10000, 10000);
        d.runUntil(10000);
        const QString story = d.story();
        if (givenUp) {
            QVERIFY2(d.destination->done(), qPrintable(story));
            QCOMPARE(d.destination->report().why, SendQueueReport::Why::unreachable);
            QVERIFY(toldAny(d, "didn't take the connection; given up"));
            return;
        }
        QCOMPARE(d.links.size(), std::size_t(1));
        d.runUntil(11000);
        QVERIFY2(d.last.state == Report::sending, qPrintable(d.story()));
    }
};

QTEST_GUILESS_MAIN(TestDestination)
#include "test_destination.moc"
