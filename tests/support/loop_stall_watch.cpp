#include "loop_stall_watch.h"

#include <algorithm>

#include <time.h>

namespace beamup::test {

namespace {

constexpr std::chrono::milliseconds kTick{1};

// The processor time this thread has used.
std::chrono::nanoseconds threadTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::chrono::microseconds inMicroseconds(qint64 nanoseconds)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(nanoseconds));
}

} // namespace

LoopStallWatch::LoopStallWatch(QObject *parent)
    : QObject(parent)
{
    _timer.setTimerType(Qt::PreciseTimer);
    connect(&_timer, &QTimer::timeout, this, &LoopStallWatch::_tick);
    _timer.start(kTick);
    restart();
}

std::chrono::microseconds LoopStallWatch::longest() const
{
    // The turn under way counts too.
    return inMicroseconds(std::max(_longestNs, _sinceTick.nsecsElapsed() - std::chrono::nanoseconds(kTick).count()));
}

std::chrono::microseconds LoopStallWatch::longestHeld() const
{
    return inMicroseconds(std::max<qint64>(_longestHeldNs, (threadTime() - _threadTimeAtTick).count()));
}

void LoopStallWatch::restart()
{
    _longestNs = 0;
    _longestHeldNs = 0;
    _sinceTick.restart();
    _threadTimeAtTick = threadTime();
}

void LoopStallWatch::_tick()
{
    _longestNs = std::max(_longestNs, _sinceTick.nsecsElapsed() - std::chrono::nanoseconds(kTick).count());
    _sinceTick.restart();
    const std::chrono::nanoseconds now = threadTime();
    _longestHeldNs = std::max<qint64>(_longestHeldNs, (now - _threadTimeAtTick).count());
    _threadTimeAtTick = now;
}

} // namespace beamup::test
