#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace beamup {

// How one destination fares, as the send queue's program reports it on its standard output, one
// line per destination a few times a second: "output=<n> state=<state> stalled=<ms> backlog=<ms>
// dropped=<groups> droppedms=<ms> missedms=<ms> taken=<bytes>"; then once "output=<n> ended" when
// its stream ended and its goodbye was said, or "output=<n> closed why=<why>" when the destination
// was given up (its stream is read no more, so the broadcast drops that output).
struct SendQueueReport {
    enum class State {
        // Its first connection has yet to take the stream.
        connecting,
        // Its connection takes the broadcast as it comes.
        sending,
        // Its connection takes the broadcast slower than it comes: parts are left out.
        tooSlow,
        // Nothing gets through to its ingest now; a new connection is being tried.
        heldUp,
        // Its ingest refuses the stream (a wrong, revoked or already used key); it is asked again
        // now and then.
        refused,
        // Its stream has ended, and its goodbye was said.
        ended,
        // Given up.
        closed,
    };

    // Why a destination was given up.
    enum class Why {
        // Its address can never be sent to.
        address,
        // Its ingest couldn't be reached, or didn't answer as an RTMP ingest does.
        unreachable,
        // Its ingest refused the connection or the stream.
        refused,
        // Nothing got through for far longer than a dead spot.
        gone,
        // A fault of the sending part itself (what the broadcast wrote couldn't be read).
        fault,
    };

    // The destination's output: its position among the broadcast's outputs.
    int output = 0;
    State state = State::connecting;
    // How long the ingest has acknowledged nothing that waited for it.
    std::int64_t stalledMs = 0;
    // How much of the broadcast waits for the connection, in the broadcast's own time.
    std::int64_t backlogMs = 0;
    // The groups of pictures left out so far, and the media time they spanned.
    std::int64_t droppedGroups = 0;
    std::int64_t droppedMs = 0;
    // What its ingest missed so far, in the broadcast's own time: what was left out, and what a
    // connection given up for a new one never delivered.
    std::int64_t missedMs = 0;
    // The bytes its ingest has taken so far, over all its connections.
    std::int64_t takenBytes = 0;
    // Why it was given up; only with `closed`.
    Why why = Why::fault;

    [[nodiscard]] std::string line() const;
    // A line of the queue's report; none for any other line.
    [[nodiscard]] static std::optional<SendQueueReport> read(std::string_view line);

    friend bool operator==(const SendQueueReport &, const SendQueueReport &) = default;
};

} // namespace beamup
