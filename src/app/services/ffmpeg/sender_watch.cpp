/*
 * Keeps one record per connected output and turns each send-queue report into a state, giving that
 * state back only when it changes. Reports for outputs not passed to connected, and those of
 * closed queues, are ignored. Every span is measured in the broadcast's media time that the
 * reports carry, not by the wall clock.
 */
#include "services/ffmpeg/sender_watch.h"

#include <algorithm>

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
    judged.receivedMs = report.receivedMs;
    if (!judged.connectedAtMs)
        judged.connectedAtMs = report.receivedMs;
    // Idle time is capped at the time since the first report, so nothing left out while connecting
    // counts: a first report at 10000 ms with 9000 ms idle reads as 0.
    const std::int64_t idleMs = std::min(report.idleMs, report.receivedMs - *judged.connectedAtMs);
    bool heldUp = false;
    if (judged.state == State::heldUp) {
        // Through again once it takes the broadcast steadily, not at its first take.
        if (idleMs < kHeldUpMs / 2)
            judged.takingSinceMs = judged.takingSinceMs.value_or(report.receivedMs);
        else
            judged.takingSinceMs.reset();
        // The sender stays held up until takingSinceMs is kThroughAgainMs old, and any report idle
        // for kHeldUpMs / 2 or more restarts that count.
        heldUp = !judged.takingSinceMs || report.receivedMs - *judged.takingSinceMs < kThroughAgainMs;
    } else if (idleMs >= kHeldUpMs && report.waitedMs >= kHeldUpWaitedMs) {
        heldUp = true;
        // The hold is dated from the sender's last take: at 20000 ms with 3000 ms idle it began at
        // 17000, and kGoneMs is counted from there.
        judged.heldUpSinceMs = report.receivedMs - idleMs;
        judged.takingSinceMs.reset();
    }
    if (heldUp)
        judged.heldUpAtMs = report.receivedMs;
    // Groups left out while nothing got through, or while the sender caught up after, are the
    // dead spot's, not a slow upload's.
    const bool catchingUp = judged.heldUpAtMs && report.receivedMs - *judged.heldUpAtMs < kCatchUpMs;
    // Only a rise in the queue's dropped count marks a slow drop, and only outside a hold and its
    // catch-up span.
    if (report.droppedGroups > judged.droppedGroups && !heldUp && !catchingUp)
        judged.slowDropAtMs = report.receivedMs;
    judged.droppedGroups = report.droppedGroups;

    State state = State::sending;
    if (heldUp)
        state = report.receivedMs - judged.heldUpSinceMs >= kGoneMs ? State::gone : State::heldUp;
    else if (judged.slowDropAtMs && report.receivedMs - *judged.slowDropAtMs < kTooSlowForMs)
        state = State::tooSlow;
    // A repeated state returns none, so callers hear of each change only once.
    if (state == judged.state)
        return std::nullopt;
    judged.state = state;
    return state;
}

std::int64_t SenderWatch::heldUpMs(int output) const
{
    const auto found = _senders.find(output);
    if (found == _senders.end() || (found->second.state != State::heldUp && found->second.state != State::gone))
        return 0;
    return found->second.receivedMs - found->second.heldUpSinceMs;
}

void SenderWatch::forget(int output)
{
    _senders.erase(output);
}

} // namespace beamup
