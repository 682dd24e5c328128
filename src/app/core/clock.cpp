/*
 * Supplies the real Clock behind Clock::system. Wall time comes from the system clock, and
 * monotonic time from a QElapsedTimer started when the clock is built. Its timers wrap a precise
 * QTimer. `sleep` makes a one-shot timer of its own and awaits its timeout, or the owner's
 * destruction, through nextSignal.
 */
#include "core/clock.h"

#include "core/next_signal.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace beamup {

namespace {

class SystemTimer final : public ClockTimer {
public:
    explicit SystemTimer(QObject *parent)
        : ClockTimer(parent)
    {
        _timer.setTimerType(Qt::PreciseTimer);
        connect(&_timer, &QTimer::timeout, this, &ClockTimer::timeout);
    }
    void start(std::chrono::milliseconds interval, bool repeating) override
    {
        _timer.setSingleShot(!repeating);
        // QTimer takes whole milliseconds as an int: a longer wait would wrap around, a negative
        // one is refused, and either would leave the timer stopped for good.
        _timer.start(std::clamp(interval, std::chrono::milliseconds(0),
                                std::chrono::milliseconds(std::numeric_limits<int>::max())));
    }
    void stop() override { _timer.stop(); }
    [[nodiscard]] bool isActive() const override { return _timer.isActive(); }

private:
    QTimer _timer;
};

class SystemClock final : public Clock {
public:
    SystemClock() { _started.start(); }
    [[nodiscard]] QDateTime now() const override { return QDateTime::currentDateTime(); }
    [[nodiscard]] std::chrono::microseconds sinceEpoch() const override
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::system_clock::now().time_since_epoch());
    }
    [[nodiscard]] std::chrono::milliseconds elapsed() const override
    {
        return std::chrono::milliseconds(_started.elapsed());
    }
    [[nodiscard]] ClockTimer *createTimer(QObject *parent) override { return new SystemTimer(parent); }

private:
    QElapsedTimer _started;
};

} // namespace

std::chrono::microseconds Clock::sinceEpoch() const
{
    // Milliseconds widened to microseconds, so this default always ends in three zeros;
    // SystemClock overrides it with the finer system_clock reading.
    return std::chrono::milliseconds(now().toMSecsSinceEpoch());
}

QCoro::Task<> Clock::sleep(std::chrono::milliseconds delay, QObject *owner)
{
    // No QObject parent: the unique_ptr alone owns the timer, which is deleted when the coroutine
    // finishes, however the wait ended.
    std::unique_ptr<ClockTimer> timer(createTimer(nullptr));
    timer->start(delay, false);
    co_await nextSignal(timer.get(), &ClockTimer::timeout, owner);
}

Clock &Clock::system()
{
    // Built on the first call and kept for the process, so elapsed() counts from that call.
    static SystemClock clock;
    return clock;
}

} // namespace beamup
