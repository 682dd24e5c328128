#pragma once

#include "flv_tag_reader.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>

namespace beamup {

// The FLV stream of one destination on its way to the destination's sender, which copies it to
// the ingest: what the sender has not taken yet waits here, in order. While the sender can't keep
// up (a dead spot, an upload slower than the stream, an ingest that stopped reading), the oldest
// whole groups of pictures that wait are left out, so that what waits stays within a few seconds
// of the broadcast and the stream goes on from a key frame, sound and picture alike. A burst of the
// broadcast that the sender takes at once costs nothing.
//
// Media times are the stream's own; `now` is a steady clock of the caller in milliseconds.
class SendQueue {
public:
    struct Limits {
        // The most of the broadcast that waits, in its own time, once a piece has waited
        // `patienceMs`. Two groups of pictures at a key frame every 2 s.
        std::int64_t backlogMs = 4000;
        std::int64_t patienceMs = 1000;
        // The most that waits whatever its time.
        std::size_t bytes = std::size_t(64) << 20;
    };

    SendQueue() = default;
    explicit SendQueue(Limits limits) : _limits(limits) {}

    void push(FlvPiece piece, std::int64_t now);
    // The bytes to give the sender next: the rest of the oldest piece; empty when nothing waits.
    [[nodiscard]] std::span<const std::uint8_t> pending() const;
    // The sender took the first `count` bytes of `pending()`.
    void taken(std::size_t count, std::int64_t now);
    // Leaves out the oldest groups of pictures while more waits than the limits allow.
    void trim(std::int64_t now);

    [[nodiscard]] bool empty() const { return _pieces.empty(); }
    // The newest media time received.
    [[nodiscard]] std::int64_t receivedMs() const { return _newestMs.value_or(0); }
    // How much of the broadcast arrived while the sender took nothing and something waited for it.
    [[nodiscard]] std::int64_t idleMs() const;
    // How long the sender has taken nothing while something waited for it.
    [[nodiscard]] std::int64_t waitedMs(std::int64_t now) const;
    // How much of the broadcast waits, in its own time: from the oldest picture or sound the
    // sender has not begun taking to the newest received.
    [[nodiscard]] std::int64_t backlogMs() const;
    [[nodiscard]] std::size_t queuedBytes() const { return _bytes; }
    // The groups of pictures left out so far, and the media time they spanned.
    [[nodiscard]] std::int64_t droppedGroups() const { return _droppedGroups; }
    [[nodiscard]] std::int64_t droppedMs() const { return _droppedMs; }

private:
    struct Waiting {
        FlvPiece piece;
        std::int64_t since = 0;
    };

    // The first piece that may be left out: the oldest, unless the sender has begun taking it.
    [[nodiscard]] std::size_t _firstWhole() const { return _offset > 0 ? 1 : 0; }
    // The oldest picture or sound the sender has not begun taking.
    [[nodiscard]] std::deque<Waiting>::const_iterator _oldestWaiting() const;
    [[nodiscard]] bool _overLimits(std::int64_t now) const;
    // Leaves out the pictures and sound from the first whole one to the next key frame; false when
    // no key frame follows (the newest group is never cut).
    bool _dropOldestGroup();

    Limits _limits;
    std::deque<Waiting> _pieces;
    // Bytes of the oldest piece the sender has already taken.
    std::size_t _offset = 0;
    std::size_t _bytes = 0;
    std::optional<std::int64_t> _newestMs;
    // The newest media time when the sender last took something, or last had nothing to take.
    std::int64_t _caughtUpMs = 0;
    std::int64_t _caughtUpAt = 0;
    std::int64_t _droppedGroups = 0;
    std::int64_t _droppedMs = 0;
};

} // namespace beamup
