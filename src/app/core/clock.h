#pragma once

#include <QDateTime>
#include <QObject>

#include <QCoroTask>

#include <chrono>
#include <memory>

namespace beamup {

// A timer made by a Clock: a QTimer on the system clock, a virtual one under test.
class ClockTimer : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // Starts (or restarts) the timer; it fires once, or every interval when repeating.
    virtual void start(std::chrono::milliseconds interval, bool repeating) = 0;
    virtual void stop() = 0;
    [[nodiscard]] virtual bool isActive() const = 0;

signals:
    void timeout();
};

// The time and the waits of the application. Code with waits longer than a second takes a Clock,
// so tests run those waits in virtual time (see FakeClock in the tests' support library).
class Clock {
public:
    virtual ~Clock() = default;

    // Wall-clock time now, in local time.
    [[nodiscard]] virtual QDateTime now() const = 0;
    // Wall-clock time now, in microseconds since the epoch; by default as fine as `now`.
    [[nodiscard]] virtual std::chrono::microseconds sinceEpoch() const;
    // Monotonic time since the clock began; unaffected by changes of the wall clock.
    [[nodiscard]] virtual std::chrono::milliseconds elapsed() const = 0;
    // A new stopped timer owned by `parent`.
    [[nodiscard]] virtual ClockTimer *createTimer(QObject *parent) = 0;

    // Completes after `delay`, or at once when `owner`, the object whose flow waits, is destroyed
    // first: the flow goes on inside that destruction (maybe as the program ends, when the event
    // loop never turns again) and ends on finding its owner gone (see nextSignal). Without an
    // owner the wait always runs its time. The caller checks afterwards that its owner and its
    // job are still current.
    [[nodiscard]] QCoro::Task<> sleep(std::chrono::milliseconds delay, QObject *owner);

    // The real clock of the process.
    [[nodiscard]] static Clock &system();
};

} // namespace beamup
