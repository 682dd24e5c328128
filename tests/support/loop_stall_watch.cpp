#include "loop_stall_watch.h"

#include <algorithm>

namespace beamup::test {

namespace {

constexpr std::chrono::milliseconds kTick{1};

} // namespace

LoopStallWatch::LoopStallWatch(QObject *parent)
    : QObject(parent)
{
    _timer.setTimerType(Qt::PreciseTimer);
    connect(&_timer, &QTimer::timeout, this, &LoopStallWatch::_tick);
    _timer.start(kTick);
    _sinceTick.start();
}

std::chrono::microseconds LoopStallWatch::longest() const
{
    // The turn under way counts too.
    const qint64 now = std::max(_longestNs, _sinceTick.nsecsElapsed() - std::chrono::nanoseconds(kTick).count());
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(now));
}

void LoopStallWatch::restart()
{
    _longestNs = 0;
    _sinceTick.restart();
}

void LoopStallWatch::_tick()
{
    _longestNs = std::max(_longestNs, _sinceTick.nsecsElapsed() - std::chrono::nanoseconds(kTick).count());
    _sinceTick.restart();
}

} // namespace beamup::test
