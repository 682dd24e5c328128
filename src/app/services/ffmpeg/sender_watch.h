#pragma once

#include "send_queue_report.h"

#include <cstdint>
#include <map>
#include <optional>

namespace beamup {

// Judges how each of a broadcast's senders fares from the reports of the send queue in front of
// it (see SendQueueReport). A sender is judged by how much of the broadcast it failed to take, in
// the broadcast's own time since it last took something: a camera that pauses, or a program that
// stops for a while, is nobody's silence. A sender still connecting has nothing to answer for.
class SenderWatch {
public:
    enum class State {
        // It takes the broadcast as it comes.
        sending,
        // It takes the broadcast, but not all of it: groups of pictures were left out recently,
        // because its upload can't keep up.
        tooSlow,
        // It has taken nothing for a while: nothing gets through to its ingest now (a dead spot,
        // or an ingest that stopped reading). Its connection may still recover.
        heldUp,
        // Nothing has got through for far longer than a dead spot: its connection won't recover.
        gone,
    };

    // The broadcast a sender failed to take before it is held up, and how long by the clock at
    // least (a burst of the broadcast, such as the pictures a camera sends all at once after a
    // pause, is taken in a moment). Its connection takes seconds of the broadcast in its buffers
    // before the sender itself stops taking anything.
    static constexpr std::int64_t kHeldUpMs = 2000;
    static constexpr std::int64_t kHeldUpWaitedMs = 1000;
    // The broadcast a sender failed to take before it is given up. A dead spot of half a minute
    // recovers within TCP's own back-off of the retransmissions (the next one after a blackout
    // of b seconds comes before 2b + 1 s); an ingest drops a publisher that sends nothing for
    // about a minute, so a connection still silent then won't carry the broadcast again.
    static constexpr std::int64_t kGoneMs = 60000;
    // How much of the broadcast a left-out group keeps a sender too slow.
    static constexpr std::int64_t kTooSlowForMs = 30000;
    // How much of the broadcast a sender that nothing got through must take steadily before it
    // counts as through again: an ingest that stopped reading still takes a little now and then.
    static constexpr std::int64_t kThroughAgainMs = 2000;
    // How much of the broadcast a sender gets to catch up on after nothing got through: what its
    // queue leaves out meanwhile belongs to the dead spot, not to a slow upload.
    static constexpr std::int64_t kCatchUpMs = 10000;
    // How much of the broadcast waiting for a sender makes its upload back up: its connection's
    // buffers are full, and more than that waits in front of them.
    static constexpr std::int64_t kBackedUpMs = 1000;

    // The upload of the report's sender backs up.
    [[nodiscard]] static bool isBackedUp(const SendQueueReport &report)
    {
        return !report.closed && report.backlogMs >= kBackedUpMs;
    }

    // The sender of `output` has connected: it is judged from now on.
    void connected(int output);
    // Reads one report of the queue; the state of its output when that changed.
    [[nodiscard]] std::optional<State> read(const SendQueueReport &report);
    // The sender of `output` has ended: it is judged no more.
    void forget(int output);
    // For how much of the broadcast nothing has got through, once held up, at the time of the
    // report just read for `output`; 0 otherwise.
    [[nodiscard]] std::int64_t heldUpMs(int output) const;

private:
    struct Judged {
        State state = State::sending;
        // The media time of its first report since it connected: what it failed to take before
        // that, while it connected, counts against nobody.
        std::optional<std::int64_t> connectedAtMs;
        std::int64_t droppedGroups = 0;
        // The media time of the last group left out while the sender still took something.
        std::optional<std::int64_t> slowDropAtMs;
        // Since when, in media time, nothing got through, while it is held up.
        std::int64_t heldUpSinceMs = 0;
        // The media time of its last report.
        std::int64_t receivedMs = 0;
        // Since when, in media time, it has taken the broadcast steadily again while held up.
        std::optional<std::int64_t> takingSinceMs;
        // The media time of its last report while nothing got through.
        std::optional<std::int64_t> heldUpAtMs;
    };

    std::map<int, Judged> _senders;
};

} // namespace beamup
