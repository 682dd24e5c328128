#include "fake_clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <optional>

namespace beamup::test {

class FakeTimer final : public ClockTimer {
public:
    FakeTimer(FakeClock &clock, QObject *parent)
        : ClockTimer(parent)
        , _clock(clock)
    {
    }
    void start(std::chrono::milliseconds interval, bool repeating) override
    {
        _interval = std::max(interval, std::chrono::milliseconds(0));
        _repeating = repeating;
        _deadline = _clock._elapsed + _interval;
        _active = true;
    }
    void stop() override { _active = false; }
    [[nodiscard]] bool isActive() const override { return _active; }

    std::chrono::milliseconds _interval{0};
    std::chrono::milliseconds _deadline{0};
    bool _repeating = false;
    bool _active = false;

private:
    FakeClock &_clock;
};

FakeClock::FakeClock(QDateTime start)
    : _wallStart(std::move(start))
{
}

QDateTime FakeClock::now() const { return _wallStart.addMSecs(_elapsed.count()); }

ClockTimer *FakeClock::createTimer(QObject *parent)
{
    auto *timer = new FakeTimer(*this, parent);
    _timers.append(timer);
    return timer;
}

void FakeClock::setWallClock(const QDateTime &time) { _wallStart = time.addMSecs(-_elapsed.count()); }

int FakeClock::activeTimers() const
{
    return static_cast<int>(std::count_if(_timers.begin(), _timers.end(), [](const auto &t) { return t && t->_active; }));
}

bool FakeClock::requesting() const
{
    return std::ranges::any_of(_timers, [](const auto &timer) {
        return timer && timer->_active && timer->parent() && timer->parent()->inherits("QNetworkReply");
    });
}

bool FakeClock::runUntil(const std::function<bool()> &done, std::chrono::milliseconds cap)
{
    const auto end = _elapsed + cap;
    QElapsedTimer idle;
    idle.start();
    while (!done()) {
        _timers.removeAll(nullptr);
        std::optional<std::chrono::milliseconds> next;
        for (const auto &timer : std::as_const(_timers)) {
            if (timer->_active)
                next = next ? std::min(*next, timer->_deadline) : timer->_deadline;
        }
        if (!requesting() && next) {
            if (*next > end)
                return false;
            advance(*next - _elapsed);
            idle.restart();
            continue;
        }
        if (idle.elapsed() > 5000)
            return false;
        QTest::qWait(1);
    }
    return true;
}

void FakeClock::advance(std::chrono::milliseconds by)
{
    const auto target = _elapsed + by;
    QCoreApplication::processEvents();
    for (;;) {
        _timers.removeAll(nullptr);
        FakeTimer *next = nullptr;
        for (const auto &timer : std::as_const(_timers)) {
            if (timer && timer->_active && timer->_deadline <= target && (!next || timer->_deadline < next->_deadline))
                next = timer;
        }
        if (!next)
            break;
        _elapsed = std::max(_elapsed, next->_deadline);
        if (next->_repeating)
            next->_deadline += std::max(next->_interval, std::chrono::milliseconds(1));
        else
            next->_active = false;
        emit next->timeout();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    _elapsed = target;
    QCoreApplication::processEvents();
}

} // namespace beamup::test
