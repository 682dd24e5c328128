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
    // The ingest takes pictures the connection sent (something new since the last look).
    bool acknowledging = true;
    // Pictures wait for the ingest: sent and not taken, or not sent yet.
    bool outstanding = true;
    // What waits in the queue, and what it has left out so far.
    std::int64_t backlogMs = 0;
    std::int64_t droppedMs = 0;
    // The connection still has what it was given at the look.
    bool busy = true;
    // The program does not run.
    bool asleep = false;
};

using Story = std::function<Moment(std::int64_t ms)>;

// A queue that falls behind by `lagMs` in all: what waits, up to the queue's bound, and what was
// left out beyond it.
Moment behind(std::int64_t lagMs, Moment m = {})
{
    m.backlogMs = std::min<std::int64_t>(4000, lagMs);
    m.droppedMs = lagMs - m.backlogMs;
    return m;
}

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
        // Once the link is back, the acknowledgements of what was on its way as it died come in,
        // also when the ingest has let the connection go: only what was sent after is news.
        QTest::newRow("late acknowledgements after a dead spot")
            << 30000 << Story([](std::int64_t t) { return Moment{.acknowledging = t < 10000 || t == 15000 || t >= 20000}; })
            << QList<Comes>{{State::sending, 0, 0}, {State::heldUp, 11900, 12100}, {State::sending, 20000, 20100}};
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
                   return Moment{.acknowledging = !pause, .outstanding = !pause};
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
                   return behind(slow ? (t - 10000) * 9 / 10 : 0, Moment{.acknowledging = !slow || t % 1000 < 200});
               })
            << QList<Comes>{{State::sending, 0, 0}, {State::tooSlow, 12500, 14500}};
        // 12, then 5, then 12 Mbit/s for an 8 Mbit/s broadcast: behind by 0.39 s a second in the slow
        // spell, catching up by 0.47 s a second after it.
        QTest::newRow("an upload slow for a while")
            << 50000 << Story([](std::int64_t t) {
                   if (t < 10000)
                       return Moment();
                   const std::int64_t lag = std::min<std::int64_t>(t, 30000) - 10000;
                   Moment m = behind(lag * 39 / 100);
                   if (t >= 30000)
                       m.backlogMs = std::max<std::int64_t>(0, m.backlogMs - (t - 30000) * 47 / 100);
                   return m;
               })
            << QList<Comes>{{State::sending, 0, 0}, {State::tooSlow, 10500, 14500}, {State::sending, 30000, 31500}};
        // The same lag, but the connection has sent all it was given whenever the program looks:
        // an encoder starved of the processor, or this program late to run, not the upload.
        QTest::newRow("a stream late from a busy computer")
            << 50000 << Story([](std::int64_t t) {
                   Moment m = t < 10000 ? Moment() : behind((std::min<std::int64_t>(t, 30000) - 10000) * 39 / 100);
                   m.busy = t % 1000 < 200;
                   return m;
               })
            << QList<Comes>{{State::sending, 0, 0}};
        // A look more than a second after the one before, while the upload is slow: still slow.
        QTest::newRow("an upload slow throughout, the program stopped for 1.5 s")
            << 40000 << Story([](std::int64_t t) {
                   Moment m = behind(t >= 10000 ? (t - 10000) * 39 / 100 : 0);
                   m.asleep = t >= 20000 && t < 21500;
                   return m;
               })
            << QList<Comes>{{State::sending, 0, 0}, {State::tooSlow, 10500, 14500}};
        // A camera sends what it held after a pause all at once; the connection takes it in a
        // moment.
        QTest::newRow("a burst of the broadcast")
            << 20000 << Story([](std::int64_t t) { return behind(t >= 10000 ? std::max<std::int64_t>(0, 3000 - (t - 10000)) : 0); })
            << QList<Comes>{{State::sending, 0, 0}};
        // What waited through a dead spot goes out once the link is back: catching up is no slow
        // upload.
        QTest::newRow("catching up after a dead spot")
            << 30000 << Story([](std::int64_t t) {
                   const bool dark = t >= 10000 && t < 15000;
                   Moment m = behind(t >= 10000 ? std::min<std::int64_t>(t, 15000) - 10000 : 0, Moment{.acknowledging = !dark});
                   if (t >= 15000)
                       m.backlogMs = std::max<std::int64_t>(0, m.backlogMs - (t - 15000) / 2);
                   return m;
               })
            << QList<Comes>{{State::sending, 0, 0}, {State::heldUp, 11900, 12100}, {State::sending, 15000, 15100}};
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
        // A connection that takes the stream is no news by itself: only the pictures it delivers
        // are, however often a new one begins.
        QTest::newRow("new connections that deliver nothing")
            << 80000 << Story([](std::int64_t t) {
                   return Moment{.connection = t < 10000 ? 0 : int(t / 3000), .acknowledging = t < 10000};
               })
            << QList<Comes>{{State::sending, 0, 0}, {State::heldUp, 11900, 12100}, {State::gone, 69900, 70100}};
        QTest::newRow("a new connection that delivers late")
            << 30000 << Story([](std::int64_t t) {
                   return Moment{.live = t < 10000 || t >= 13000, .connection = t >= 13000 ? 1 : 0,
                                 .acknowledging = t < 10000 || t >= 14500};
               })
            << QList<Comes>{{State::sending, 0, 0}, {State::heldUp, 11900, 12100}, {State::sending, 14500, 14500}};
        // The first connection takes the publish and never a picture: nothing got through yet,
        // and the minute runs from when the pictures began to wait.
        QTest::newRow("a first connection that delivers nothing")
            << 70000 << Story([](std::int64_t t) { return Moment{.live = t >= 1000, .acknowledging = false, .outstanding = t >= 2000}; })
            << QList<Comes>{{State::connecting, 0, 0}, {State::gone, 61900, 62100}};
        // A connection's start (the system's slow start, what waited while it connected) is not
        // a slow upload.
        QTest::newRow("a far ingest's start")
            << 20000 << Story([](std::int64_t t) { return Moment{.backlogMs = t < 2500 ? 1500 : 0}; })
            << QList<Comes>{{State::sending, 0, 0}};
    }

    void judges()
    {
        QFETCH(int, lengthMs);
        QFETCH(Story, story);
        QFETCH(QList<Comes>, comes);
        DestinationWatch watch;
        // Of the connection: where the newest picture taken ends, and what has left beyond it.
        std::uint64_t taken = 0;
        int connection = 0;
        std::optional<State> last;
        QList<std::pair<State, std::int64_t>> seen;
        for (std::int64_t t = 0; t <= lengthMs; t += 100) {
            const Moment m = story(t);
            if (m.connection != connection)
                taken = 0;
            connection = m.connection;
            if (m.acknowledging && m.live)
                taken += 1000;
            if (m.asleep)
                continue;
            const State state = watch.look({.now = t,
                                            .live = m.live,
                                            .connection = m.connection,
                                            .taken = taken,
                                            .sentOut = taken + (m.outstanding ? 1000u : 0u),
                                            .waiting = m.outstanding,
                                            .busy = m.busy,
                                            .backlogMs = m.backlogMs,
                                            .droppedMs = m.droppedMs});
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
