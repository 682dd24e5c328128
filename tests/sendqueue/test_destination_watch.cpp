// How a destination is judged from what its own connection does: each row a story of the
// connection over time, and when each state must come (within a window), in order.
#include "destination_watch.h"

#include <QTest>

#include <functional>

using namespace beamup;

namespace {

using State = DestinationWatch::State;

// The connection at a moment of the story; the watch looks every 100 ms unless `asleep`.
struct Moment {
    bool live = true;
    int connection = 0;
    // The ingest's system acknowledges what was sent (something new since the last look).
    bool acknowledging = true;
    // Something sent waits for its acknowledgement.
    bool outstanding = true;
    std::int64_t backlogMs = 0;
    // How fast the queue hands the broadcast on, against its own time.
    double handedRate = 1.0;
    // The program does not run.
    bool asleep = false;
};

using Story = std::function<Moment(std::int64_t ms)>;

// A state that must come between `earliest` and `latest` ms into the story.
struct Comes {
    State state;
    std::int64_t earliest;
    std::int64_t latest;
};

QString name(State state)
{
    switch (state) {
    case State::connecting:
        return QStringLiteral("connecting");
    case State::sending:
        return QStringLiteral("sending");
    case State::tooSlow:
        return QStringLiteral("too slow");
    case State::heldUp:
        return QStringLiteral("held up");
    case State::gone:
        return QStringLiteral("gone");
    }
    return {};
}

} // namespace

Q_DECLARE_METATYPE(Story)
Q_DECLARE_METATYPE(QList<Comes>)

class TestDestinationWatch : public QObject {
    Q_OBJECT

private slots:
    void judges_data()
    {
        QTest::addColumn<int>("lengthMs");
        QTest::addColumn<Story>("story");
        QTest::addColumn<QList<Comes>>("comes");

        QTest::newRow("a clean link") << 30000 << Story([](std::int64_t) { return Moment(); })
                                      << QList<Comes>{{State::sending, 0, 0}};
        QTest::newRow("the greeting takes 3 s")
            << 10000 << Story([](std::int64_t t) { return Moment{.live = t >= 3000}; })
            << QList<Comes>{{State::connecting, 0, 0}, {State::sending, 3000, 3000}};
        // Nothing acknowledged while something waits: held up 2 s after the last acknowledgement
        // (its connection's last picture), through again at the first one after.
        QTest::newRow("a 5 s dead spot")
            << 25000 << Story([](std::int64_t t) { return Moment{.acknowledging = t < 10000 || t >= 15000}; })
            << QList<Comes>{{State::sending, 0, 0}, {State::heldUp, 11900, 12100}, {State::sending, 15000, 15100}};
        QTest::newRow("a dead spot longer than a minute")
            << 75000 << Story([](std::int64_t t) { return Moment{.acknowledging = t < 10000}; })
            << QList<Comes>{{State::sending, 0, 0}, {State::heldUp, 11900, 12100}, {State::gone, 69900, 70100}};
        // Bursts every 1.5 s after the link came back: never held up again.
        QTest::newRow("a link that delivers in bursts")
            << 40000 << Story([](std::int64_t t) { return Moment{.acknowledging = t < 5000 || (t >= 9000 && t % 1500 < 500)}; })
            << QList<Comes>{{State::sending, 0, 0}, {State::heldUp, 6900, 7100}, {State::sending, 9000, 9100}};
        // The camera pauses: nothing is sent, so nothing waits for the ingest.
        QTest::newRow("the broadcast pauses")
            << 30000 << Story([](std::int64_t t) {
                   const bool pause = t >= 10000 && t < 25000;
                   return Moment{.acknowledging = !pause, .outstanding = !pause, .handedRate = pause ? 0.0 : 1.0};
               })
            << QList<Comes>{{State::sending, 0, 0}};
        // The program did not run for 2.5 s: nobody's silence.
        QTest::newRow("the program stops for 2.5 s")
            << 20000 << Story([](std::int64_t t) {
                   const bool asleep = t >= 10000 && t < 12500;
                   return Moment{.acknowledging = !asleep, .asleep = asleep};
               })
            << QList<Comes>{{State::sending, 0, 0}};
        // Losses slow it down but something gets through every second: too slow, never held up.
        QTest::newRow("a lossy link that still flows")
            << 40000 << Story([](std::int64_t t) {
                   const bool slow = t >= 10000;
                   return Moment{.acknowledging = !slow || t % 1000 < 200,
                                 .backlogMs = slow ? std::min<std::int64_t>(4000, (t - 10000) / 2) : 0,
                                 .handedRate = slow ? 0.1 : 1.0};
               })
            << QList<Comes>{{State::sending, 0, 0}, {State::tooSlow, 11000, 14000}};
        // 12, then 5, then 12 Mbit/s for an 8 Mbit/s broadcast.
        QTest::newRow("an upload slow for a while")
            << 50000 << Story([](std::int64_t t) {
                   const bool slow = t >= 10000 && t < 30000;
                   const std::int64_t backlog = slow ? std::min<std::int64_t>(4000, (t - 10000) * 3 / 8)
                                              : t >= 30000 ? std::max<std::int64_t>(0, 4000 - (t - 30000) / 2)
                                                           : 0;
                   return Moment{.backlogMs = backlog, .handedRate = slow ? 0.62 : t >= 30000 && backlog > 0 ? 1.5 : 1.0};
               })
            << QList<Comes>{{State::sending, 0, 0}, {State::tooSlow, 10500, 14000}, {State::sending, 30000, 32000}};
        // The connection was lost: held up once nothing has got through for a moment; a new
        // connection brings it back. One that comes at once is no news.
        QTest::newRow("a new connection after one was lost")
            << 30000 << Story([](std::int64_t t) {
                   return Moment{.live = t < 10000 || t >= 14000, .connection = t >= 14000 ? 1 : 0, .backlogMs = t >= 14000 && t < 16000 ? 2000 : 0};
               })
            << QList<Comes>{{State::sending, 0, 0}, {State::heldUp, 11900, 12100}, {State::sending, 14000, 14000}};
        QTest::newRow("a new connection at once")
            << 20000 << Story([](std::int64_t t) { return Moment{.live = t < 10000 || t >= 10300, .connection = t >= 10300 ? 1 : 0}; })
            << QList<Comes>{{State::sending, 0, 0}};
        // A connection's start (the system's slow start, what waited while it connected) is not
        // a slow upload.
        QTest::newRow("a far ingest's start")
            << 20000 << Story([](std::int64_t t) {
                   return Moment{.backlogMs = t < 2500 ? 1500 : 0, .handedRate = t < 2000 ? 0.4 : 1.3};
               })
            << QList<Comes>{{State::sending, 0, 0}};
    }

    void judges()
    {
        QFETCH(int, lengthMs);
        QFETCH(Story, story);
        QFETCH(QList<Comes>, comes);
        DestinationWatch watch;
        std::uint64_t acknowledged = 0;
        double handed = 0;
        std::optional<State> last;
        QList<std::pair<State, std::int64_t>> seen;
        for (std::int64_t t = 0; t <= lengthMs; t += 100) {
            const Moment m = story(t);
            handed += 100 * m.handedRate;
            if (m.acknowledging)
                acknowledged += 1000;
            if (m.asleep)
                continue;
            const State state = watch.look({.now = t,
                                            .live = m.live,
                                            .connection = m.connection,
                                            .acknowledged = acknowledged,
                                            .unacknowledged = m.outstanding ? 5000u : 0u,
                                            .backlogMs = m.backlogMs,
                                            .handedMs = std::int64_t(handed)});
            if (state != last)
                seen.append({state, t});
            last = state;
        }
        QStringList told;
        for (const auto &[state, at] : seen)
            told << QStringLiteral("%1 at %2").arg(name(state)).arg(at);
        const QString story_ = told.join(QStringLiteral(", "));
        QVERIFY2(seen.size() == comes.size(), qPrintable(story_));
        for (qsizetype i = 0; i < comes.size(); ++i) {
            QVERIFY2(seen[i].first == comes[i].state && seen[i].second >= comes[i].earliest
                         && seen[i].second <= comes[i].latest,
                     qPrintable(story_));
        }
    }
};

QTEST_GUILESS_MAIN(TestDestinationWatch)
#include "test_destination_watch.moc"
