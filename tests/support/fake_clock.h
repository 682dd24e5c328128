#pragma once

#include "core/clock.h"

#include <QList>
#include <QPointer>

#include <functional>

namespace beamup::test {

// A clock whose time moves only when the test says so. `advance` fires every timer that falls
// due, in order of its deadline, and lets the event loop run after each so that coroutines
// waiting on it go on.
class FakeClock final : public Clock {
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 5, 4), QTime(21, 0)));

    [[nodiscard]] QDateTime now() const override;
    [[nodiscard]] std::chrono::milliseconds elapsed() const override { return _elapsed; }
    [[nodiscard]] ClockTimer *createTimer(QObject *parent) override;

    void advance(std::chrono::milliseconds by);
    // Moves the wall clock alone, as a change of the system time would.
    void setWallClock(const QDateTime &time);
    // Timers that are running now.
    [[nodiscard]] int activeTimers() const;
    // A network request is under way: one of the running timers is the time limit of a reply.
    [[nodiscard]] bool requesting() const;
    // Lets virtual time run until `done` answers true: a network request under way (its time
    // limit is a timer owned by the reply) is first let finish in real time, and then the clock
    // moves on to the next timer, so no request ever times out here. False when `done` is still
    // false after `cap` of virtual time, or after 5 s of real time without a timer to move to.
    [[nodiscard]] bool runUntil(const std::function<bool()> &done,
                                std::chrono::milliseconds cap = std::chrono::hours(24));

private:
    friend class FakeTimer;
    QDateTime _wallStart;
    std::chrono::milliseconds _elapsed{0};
    QList<QPointer<class FakeTimer>> _timers;
};

} // namespace beamup::test
