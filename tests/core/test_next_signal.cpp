// The wait for a signal's next emission: it resumes its coroutine once, from the event loop, with
// the signal's arguments, or with nothing when the sender goes or the time limit passes first; a
// delivery still queued when the wait is over resumes nothing.
#include "core/next_signal.h"

#include <QPointer>
#include <QTest>
#include <QTimer>

#include <QCoroTask>

#include <coroutine>

using namespace beamup;
using namespace std::chrono_literals;

namespace {

class Source : public QObject {
    Q_OBJECT

signals:
    void none();
    void one(int value);
    void two(int value, const QString &text);
    void other(int value);
};

// What an awaiting coroutine saw.
struct Seen {
    int resumes = 0;
    std::optional<int> first;
    std::optional<int> second;
};

QCoro::Task<> oneThenOther(Source &source, Seen &seen)
{
    seen.first = co_await nextSignal(&source, &Source::one);
    ++seen.resumes;
    seen.second = co_await nextSignal(&source, &Source::other);
    ++seen.resumes;
}

QCoro::Task<> oneWithin(Source *source, std::optional<std::chrono::milliseconds> limit, Seen &seen)
{
    if (limit)
        seen.first = co_await nextSignal(source, &Source::one, *limit);
    else
        seen.first = co_await nextSignal(source, &Source::one);
    ++seen.resumes;
}

// A coroutine whose frame the test destroys while it is suspended.
class Frame {
public:
    struct promise_type {
        Frame get_return_object() { return Frame(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };

    explicit Frame(std::coroutine_handle<promise_type> handle) : _handle(handle) {}
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;
    ~Frame() { _handle.destroy(); }

private:
    std::coroutine_handle<promise_type> _handle;
};

Frame awaitOne(Source &source, Seen &seen)
{
    seen.first = co_await nextSignal(&source, &Source::one);
    ++seen.resumes;
}

} // namespace

class TestNextSignal : public QObject {
    Q_OBJECT

private slots:
    void resumesOnceWhatever_data()
    {
        QTest::addColumn<int>("emissions");
        QTest::newRow("one emission") << 1;
        QTest::newRow("two in one turn") << 2;
        QTest::newRow("three in one turn") << 3;
    }

    // Emissions of the first signal beyond the one that resumed the coroutine don't resume it at
    // its next wait: that wait still gets the other signal's value.
    void resumesOnceWhatever()
    {
        QFETCH(int, emissions);
        Source source;
        Seen seen;
        QCoro::Task<> task = oneThenOther(source, seen);
        for (int i = 1; i <= emissions; ++i)
            emit source.one(i);
        QCOMPARE(seen.resumes, 0);
        QCoreApplication::processEvents();
        QCOMPARE(seen.resumes, 1);
        QCOMPARE(seen.first, std::optional(1));
        QCoreApplication::processEvents();
        QCOMPARE(seen.resumes, 1);
        emit source.other(42);
        QTRY_COMPARE(seen.resumes, 2);
        QCOMPARE(seen.second, std::optional(42));
    }

    void resumesNothingOnceTheWaitIsGone_data()
    {
        QTest::addColumn<int>("emissions");
        QTest::newRow("emitted once") << 1;
        QTest::newRow("emitted twice") << 2;
    }

    // The suspended coroutine is destroyed after the signal was emitted, its delivery queued.
    void resumesNothingOnceTheWaitIsGone()
    {
        QFETCH(int, emissions);
        Source source;
        Seen seen;
        {
            const Frame frame = awaitOne(source, seen);
            for (int i = 1; i <= emissions; ++i)
                emit source.one(i);
        }
        QCoreApplication::processEvents();
        QTest::qWait(10);
        QCOMPARE(seen.resumes, 0);
    }

    void endsWhenTheSenderGoes_data()
    {
        QTest::addColumn<bool>("emittedFirst");
        QTest::newRow("deleted") << false;
        QTest::newRow("emitted, then deleted in the same turn") << true;
    }

    void endsWhenTheSenderGoes()
    {
        QFETCH(bool, emittedFirst);
        auto *source = new Source;
        Seen seen;
        QCoro::Task<> task = oneWithin(source, std::nullopt, seen);
        if (emittedFirst)
            emit source->one(7);
        delete source;
        QCOMPARE(seen.resumes, 0);
        QTRY_COMPARE(seen.resumes, 1);
        QCOMPARE(seen.first, emittedFirst ? std::optional(7) : std::optional<int>());
        QTest::qWait(10);
        QCOMPARE(seen.resumes, 1);
    }

    void endsAtOnceWhenItsOwnerGoes_data()
    {
        QTest::addColumn<bool>("emittedFirst");
        QTest::addColumn<bool>("ownerSends");
        QTest::newRow("owner goes") << false << false;
        QTest::newRow("emitted, then the owner goes in the same turn") << true << false;
        QTest::newRow("the owner is the sender") << false << true;
    }

    // Inside the owner's destruction, where a QPointer to it already reads null; once only, and
    // with nothing: the owner's flow no longer wants the signal.
    void endsAtOnceWhenItsOwnerGoes()
    {
        QFETCH(bool, emittedFirst);
        QFETCH(bool, ownerSends);
        auto *owner = new Source;
        Source other;
        Source *source = ownerSends ? owner : &other;
        Seen seen;
        std::optional<bool> ownerThere;
        auto flow = [&](QPointer<QObject> self) -> QCoro::Task<> {
            seen.first = co_await nextSignal(source, &Source::one, self.data());
            ++seen.resumes;
            ownerThere = !self.isNull();
        };
        QCoro::Task<> task = flow(owner);
        if (emittedFirst)
            emit source->one(7);
        delete owner;
        QCOMPARE(seen.resumes, 1);
        QCOMPARE(ownerThere, std::optional(false));
        QVERIFY(!seen.first);
        emit other.one(8);
        QTest::qWait(10);
        QCOMPARE(seen.resumes, 1);
    }

    void endsWithoutASender()
    {
        Seen seen;
        QCoro::Task<> task = oneWithin(nullptr, std::nullopt, seen);
        QCOMPARE(seen.resumes, 1);
        QVERIFY(!seen.first);
    }

    void endsWhenTheLimitPasses()
    {
        Source source;
        Seen seen;
        QCoro::Task<> task = oneWithin(&source, 5ms, seen);
        QTRY_COMPARE(seen.resumes, 1);
        QVERIFY(!seen.first);
        emit source.one(3);
        QTest::qWait(10);
        QCOMPARE(seen.resumes, 1);
    }

    void signalAndLimitInOneTurn_data()
    {
        QTest::addColumn<bool>("signalFirst");
        QTest::newRow("signal, then the limit") << true;
        QTest::newRow("the limit, then the signal") << false;
    }

    // Both fall due in the same pass over the timers; whichever came first decides, once.
    void signalAndLimitInOneTurn()
    {
        QFETCH(bool, signalFirst);
        Source source;
        Seen seen;
        QTimer emitter;
        emitter.setSingleShot(true);
        connect(&emitter, &QTimer::timeout, &source, [&source] { emit source.one(9); });
        if (signalFirst)
            emitter.start(0);
        QCoro::Task<> task = oneWithin(&source, 0ms, seen);
        if (!signalFirst)
            emitter.start(0);
        QTRY_COMPARE(seen.resumes, 1);
        QTest::qWait(10);
        QCOMPARE(seen.resumes, 1);
        QCOMPARE(seen.first, signalFirst ? std::optional(9) : std::optional<int>());
    }

    // What the signal carries: nothing, its one argument, or all of them.
    void givesTheArguments()
    {
        Source source;
        std::optional<std::tuple<>> none;
        std::optional<int> one;
        std::optional<std::tuple<int, QString>> two;
        auto waitFor = [&]() -> QCoro::Task<> {
            none = co_await nextSignal(&source, &Source::none);
            one = co_await nextSignal(&source, &Source::one);
            two = co_await nextSignal(&source, &Source::two);
        };
        QCoro::Task<> task = waitFor();
        emit source.none();
        QVERIFY(!none);
        QTRY_VERIFY(none);
        emit source.one(5);
        QTRY_COMPARE(one, std::optional(5));
        emit source.two(6, QStringLiteral("six"));
        QTRY_VERIFY(two);
        QCOMPARE(*two, std::make_tuple(6, QStringLiteral("six")));
    }

    // Made before it is awaited, the wait already counts an emission in between.
    void listensFromTheStart()
    {
        Source source;
        Seen seen;
        auto waitFor = [&]() -> QCoro::Task<> {
            auto first = nextSignal(&source, &Source::one);
            seen.second = co_await nextSignal(&source, &Source::other);
            seen.first = co_await first;
            ++seen.resumes;
        };
        QCoro::Task<> task = waitFor();
        emit source.one(1);
        QCoreApplication::processEvents();
        emit source.other(2);
        QTRY_COMPARE(seen.resumes, 1);
        QCOMPARE(seen.first, std::optional(1));
        QCOMPARE(seen.second, std::optional(2));
    }
};

QTEST_GUILESS_MAIN(TestNextSignal)
#include "test_next_signal.moc"
