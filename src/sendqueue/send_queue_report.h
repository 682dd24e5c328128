#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace beamup {

// How one destination's stream fares in the send queue, as the queue's program reports it on its
// standard output, one line per destination a few times a second: "output=<n> received=<ms>
// idle=<ms> waited=<ms> backlog=<ms> queued=<bytes> dropped=<groups> droppedms=<ms>", or
// "output=<n> closed" once the destination's sender has gone.
struct SendQueueReport {
    // The destination's output: its position among the broadcast's outputs.
    int output = 0;
    // The newest media time received for it.
    std::int64_t receivedMs = 0;
    // How much of the broadcast arrived while its sender took nothing and something waited.
    std::int64_t idleMs = 0;
    // How long, by the clock, its sender has taken nothing while something waited.
    std::int64_t waitedMs = 0;
    // How much of the broadcast waits for its sender, in the broadcast's own time.
    std::int64_t backlogMs = 0;
    std::int64_t queuedBytes = 0;
    // The groups of pictures left out so far, and the media time they spanned.
    std::int64_t droppedGroups = 0;
    std::int64_t droppedMs = 0;
    // Its sender has gone: nothing more is taken for it.
    bool closed = false;

    [[nodiscard]] std::string line() const;
    // A line of the queue's report; none for any other line.
    [[nodiscard]] static std::optional<SendQueueReport> read(std::string_view line);

    friend bool operator==(const SendQueueReport &, const SendQueueReport &) = default;
};

} // namespace beamup
