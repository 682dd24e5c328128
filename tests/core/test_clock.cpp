#include "core/clock.h"

#include "fake_clock.h"

#include <QPointer>
#include <QTest>

#include <optional>

using namespace beamup;
using namespace std::chrono_literals;

namespace {

// Another clock, keeping the last timer it made.
class LastTimer final : public Clock {
public:
    explicit LastTimer(Clock &clock) : _clock(clock) {}
    [[nodiscard]] QDateTime now() const override { return _clock.now(); }
    [[nodiscard]] std::chrono::milliseconds elapsed() const override { return _clock.elapsed(); }
    [[nodiscard]] ClockTimer *createTimer(QObject *parent) override { return last = _clock.createTimer(parent); }

    QPointer<ClockTimer> last;

private:
    Clock &_clock;
};

} // namespace

class TestClock : public QObject {
    Q_OBJECT

private slots:
    // Waits in virtual time end in deadline order, and only when the clock reaches them.
    void sleepsEndInOrder()
    {
        test::FakeClock clock;
        QStringList done;
        auto wait = [&](std::chrono::milliseconds delay, QString name) -> QCoro::Task<> {
            co_await clock.sleep(delay, nullptr);
            done.append(name + "@" + QString::number(clock.elapsed().count()));
        };
        auto a = wait(15s, "a");
        auto b = wait(2s, "b");
        clock.advance(1s);
        QVERIFY(done.isEmpty());
        clock.advance(20s);
        QCOMPARE(done, (QStringList{"b@2000", "a@15000"}));
        QCOMPARE(clock.activeTimers(), 0);
    }

    // A wait ends when its time passes, or at once when its owner goes first: the flow then goes
    // on inside the owner's destruction, finds it gone, and its frame ends, so nothing is left
    // waiting when the program ends. A wait without an owner always runs its time.
    void sleepEndsWithItsOwner_data()
    {
        QTest::addColumn<bool>("virtualTime");
        QTest::addColumn<bool>("owned");
        QTest::addColumn<bool>("ownerGoes");
        // The timer has fired, but the flow has not gone on yet when the owner goes.
        QTest::addColumn<bool>("firedFirst");
        // The flow had ended by the time the owner's destruction was over.
        QTest::addColumn<bool>("endsWithOwner");
        QTest::newRow("virtual, its time passes") << true << true << false << false << false;
        QTest::newRow("virtual, owner goes") << true << true << true << false << true;
        QTest::newRow("virtual, owner goes once it fired") << true << true << true << true << true;
        QTest::newRow("virtual, no owner") << true << false << true << false << false;
        QTest::newRow("system, its time passes") << false << true << false << false << false;
        QTest::newRow("system, owner goes") << false << true << true << false << true;
    }
    void sleepEndsWithItsOwner()
    {
        QFETCH(bool, virtualTime);
        QFETCH(bool, owned);
        QFETCH(bool, ownerGoes);
        QFETCH(bool, firedFirst);
        QFETCH(bool, endsWithOwner);
        test::FakeClock fake;
        LastTimer clock(virtualTime ? static_cast<Clock &>(fake) : Clock::system());
        auto *owner = new QObject;
        int wakes = 0;
        std::optional<bool> ownerThere;
        // Set by a local of the flow as its frame goes.
        bool frameEnded = false;
        struct FrameProbe {
            bool *ended;
            ~FrameProbe() { *ended = true; }
        };
        auto flow = [&](QPointer<QObject> self) -> QCoro::Task<> {
            const FrameProbe probe{&frameEnded};
            co_await clock.sleep(50ms, owned ? self.data() : nullptr);
            ++wakes;
            ownerThere = !self.isNull();
        };
        {
            // Runs on by itself, as a detached flow does.
            [[maybe_unused]] QCoro::Task<> running = flow(owner);
        }

        if (firedFirst) {
            // Its going on is queued; the owner's end must not make it go on twice.
            emit clock.last->timeout();
            QVERIFY(!frameEnded);
        }
        if (ownerGoes)
            delete std::exchange(owner, nullptr);
        // At once, inside the destruction: when the owner goes with the program, no event loop
        // turns again.
        QCOMPARE(frameEnded, endsWithOwner);
        if (virtualTime)
            fake.advance(1min);
        else
            QTRY_VERIFY_WITH_TIMEOUT(frameEnded, 2000);
        QVERIFY(frameEnded);
        QCOMPARE(wakes, 1);
        QCOMPARE(ownerThere, std::optional(!ownerGoes));
        QCOMPARE(fake.activeTimers(), 0);
        delete owner;
    }

    void repeatingTimerFiresEachInterval()
    {
        test::FakeClock clock;
        QObject owner;
        ClockTimer *timer = clock.createTimer(&owner);
        int ticks = 0;
        connect(timer, &ClockTimer::timeout, &owner, [&] { ++ticks; });
        timer->start(1s, true);
        clock.advance(3500ms);
        QCOMPARE(ticks, 3);
        timer->stop();
        clock.advance(5s);
        QCOMPARE(ticks, 3);
    }

    void wallClockMovesWithTime()
    {
        test::FakeClock clock;
        const QDateTime start = clock.now();
        clock.advance(90min);
        QCOMPARE(start.secsTo(clock.now()), 5400);
    }

    // A system timer takes any wait, as the longest or the shortest one QTimer can hold: QTimer
    // keeps milliseconds in an int and refuses a negative wait, so a long wait used to wrap
    // around into a short one, and a negative one never ended.
    void systemTimerTakesAnyWait_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<bool>("beforeAShortOne");
        QTest::newRow("below zero") << qint64(-5) << true;
        QTest::newRow("2^32 + 1 ms") << (qint64(1) << 32) + 1 << false;
        QTest::newRow("2^31 ms") << (qint64(1) << 31) << false;
    }
    void systemTimerTakesAnyWait()
    {
        QFETCH(qint64, ms);
        QFETCH(bool, beforeAShortOne);
        QObject owner;
        ClockTimer *timer = Clock::system().createTimer(&owner);
        ClockTimer *shortOne = Clock::system().createTimer(&owner);
        bool fired = false;
        bool firedBeforeTheShortOne = false;
        bool shortOneFired = false;
        connect(timer, &ClockTimer::timeout, &owner, [&] { fired = true; });
        connect(shortOne, &ClockTimer::timeout, &owner, [&] {
            shortOneFired = true;
            firedBeforeTheShortOne = fired;
        });
        timer->start(std::chrono::milliseconds(ms), false);
        shortOne->start(50ms, false);
        QTRY_VERIFY(shortOneFired);
        QCOMPARE(firedBeforeTheShortOne, beforeAShortOne);
        QVERIFY(timer->isActive() != beforeAShortOne);
    }

    void systemSleepWaitsForReal()
    {
        bool done = false;
        // A named coroutine lambda: its captures must outlive the coroutine.
        auto wait = [&]() -> QCoro::Task<> {
            co_await Clock::system().sleep(20ms, nullptr);
            done = true;
        };
        auto task = wait();
        QVERIFY(!done);
        QTRY_VERIFY_WITH_TIMEOUT(done, 2000);
    }
};

QTEST_GUILESS_MAIN(TestClock)
#include "test_clock.moc"
