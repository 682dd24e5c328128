#include "core/clock.h"

#include "fake_clock.h"

#include <QTest>

using namespace beamup;
using namespace std::chrono_literals;

class TestClock : public QObject {
    Q_OBJECT

private slots:
    // Waits in virtual time end in deadline order, and only when the clock reaches them.
    void sleepsEndInOrder()
    {
        test::FakeClock clock;
        QStringList done;
        auto wait = [&](std::chrono::milliseconds delay, QString name) -> QCoro::Task<> {
            co_await clock.sleep(delay);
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
            co_await Clock::system().sleep(20ms);
            done = true;
        };
        auto task = wait();
        QVERIFY(!done);
        QTRY_VERIFY_WITH_TIMEOUT(done, 2000);
    }
};

QTEST_GUILESS_MAIN(TestClock)
#include "test_clock.moc"
