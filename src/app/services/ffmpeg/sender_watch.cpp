#include "services/ffmpeg/sender_watch.h"

namespace beamup {

void SenderWatch::connected(int output)
{
    _senders.try_emplace(output);
}

std::optional<SenderWatch::State> SenderWatch::read(const SendQueueReport &report)
{
    const auto found = _senders.find(report.output);
    if (found == _senders.end() || report.closed)
        return std::nullopt;
    Judged &judged = found->second;
    const bool heldUp = report.idleMs >= kHeldUpMs && report.waitedMs >= kHeldUpWaitedMs;
    // Groups left out while nothing got through at all are the dead spot's, not a slow upload's.
    if (report.droppedGroups > judged.droppedGroups && !heldUp)
        judged.slowDropAtMs = report.receivedMs;
    judged.droppedGroups = report.droppedGroups;

    State state = State::sending;
    if (heldUp)
        state = report.idleMs >= kGoneMs ? State::gone : State::heldUp;
    else if (judged.slowDropAtMs && report.receivedMs - *judged.slowDropAtMs < kTooSlowForMs)
        state = State::tooSlow;
    if (state == judged.state)
        return std::nullopt;
    judged.state = state;
    return state;
}

void SenderWatch::forget(int output)
{
    _senders.erase(output);
}

} // namespace beamup
