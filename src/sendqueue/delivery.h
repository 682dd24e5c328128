#pragma once

#include "connection.h"

#include <cstdint>
#include <deque>
#include <optional>

namespace beamup {

// What one connection has delivered: how much of what it said the ingest has taken, and so which
// of the pictures and sound it sent have arrived.
//
// The ingest's system acknowledges what it receives, also while the ingest hangs: into its buffer,
// until that is full. The window it offers then closes by what it acknowledges, so the window's
// far edge stands still; while the ingest reads, the edge moves on. What is acknowledged counts as
// taken only as the edge moves on by more than the window's rounding, so what is taken lags by up
// to that. At a connection's start its system widens the window as the first bytes arrive, read
// or not, up to what its buffer holds: the edge tells nothing until it has moved on by more than
// that from where it stood when the connection took the stream, which is followed first.
// A system that took what it was sent last offers a wider window again only once it is
// much wider, so after the last few bytes before a pause of the broadcast the edge may stand still
// with the ingest reading: with everything said acknowledged, what is not taken yet waits for
// nobody as long as it is within twice the rounding.
class Delivery {
public:
    // A picture or piece of sound sent: where it ends in what the connection said, its time, and
    // how much of the broadcast the queue had left out by then.
    struct Sent {
        std::uint64_t end = 0;
        std::int64_t ms = 0;
        std::int64_t droppedMs = 0;
    };

    // The most the window's far edge moves by its rounding alone (the coarsest scale a system
    // may give its window).
    static constexpr std::uint64_t kEdgeRounding = 16 * 1024;
    // How far a system may widen its window at a connection's start with nobody reading.
    static constexpr std::uint64_t kStartWidening = 128 * 1024;

    void sent(const Sent &piece) { _untaken.push_back(piece); }
    // Follows the connection's progress at `now`; `said` is all the connection has said.
    void follow(const Connection::Progress &progress, std::uint64_t said, std::int64_t now);

    // The bytes the ingest has taken.
    [[nodiscard]] std::uint64_t taken() const { return _taken; }
    // Pictures or sound sent wait for the ingest.
    [[nodiscard]] bool waiting() const;
    // The edge has moved beyond the connection's start: what is taken is told from then on.
    [[nodiscard]] bool pastStart() const { return _pastStart; }
    // When the ingest's system last acknowledged more, or nothing waited for it to.
    [[nodiscard]] std::int64_t acknowledgedAt() const { return _acknowledgedAt; }
    // What has left for the ingest, as last followed.
    [[nodiscard]] std::uint64_t sentOut() const { return _sentOut; }
    // The newest picture or sound the ingest has taken, and those sent it has yet to take.
    [[nodiscard]] const std::optional<Sent> &newestTaken() const { return _newestTaken; }
    [[nodiscard]] const std::deque<Sent> &untaken() const { return _untaken; }

private:
    std::uint64_t _taken = 0;
    std::uint64_t _sentOut = 0;
    std::uint64_t _said = 0;
    bool _acknowledgedAll = false;
    // The window's far edge when the connection took the stream, and when the ingest last took
    // something.
    std::optional<std::uint64_t> _startEdge;
    std::uint64_t _edge = 0;
    bool _pastStart = false;
    std::uint64_t _acknowledged = 0;
    std::int64_t _acknowledgedAt = 0;
    std::optional<Sent> _newestTaken;
    std::deque<Sent> _untaken;
};

} // namespace beamup
