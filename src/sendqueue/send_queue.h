#pragma once

#include "flv_tag_reader.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace beamup {

// The FLV stream of one destination on its way to the destination's connection, which sends it to
// the ingest piece by piece: what the connection has not taken yet waits here, in order. While the
// connection can't keep up (a dead spot, an upload slower than the stream, an ingest that stopped
// reading), groups of pictures are left out from the oldest on, so that what waits stays within a
// few seconds of the broadcast and the stream goes on from a key frame, sound and picture alike: the
// rest of the group the connection is in, or the oldest whole group. A burst of the broadcast that
// the connection takes at once costs nothing. The group the connection is in stays after it has
// been handed on, so that a new connection that takes over can begin with its key frame at once.
//
// Media times are the stream's own; `now` is a steady clock of the caller in milliseconds.
class SendQueue {
public:
    struct Limits {
        // The most of the broadcast that waits, in its own time, once a piece has waited
        // `patienceMs` since a connection could take it. Two groups of pictures at a key frame
        // every 2 s.
        std::int64_t backlogMs = 4000;
        std::int64_t patienceMs = 1000;
        // The most that waits whatever its time or the stream's key frames.
        std::size_t bytes = std::size_t(64) << 20;
    };

    SendQueue() = default;
    explicit SendQueue(Limits limits) : _limits(limits) {}

    void push(FlvPiece piece, std::int64_t now);
    // The piece to hand on next; none when nothing waits.
    [[nodiscard]] const FlvPiece *front() const;
    // The front piece was handed on.
    void pop();
    // Leaves out the oldest groups of pictures while more waits than the limits allow.
    void trim(std::int64_t now);

    // A connection takes the stream from `now` on: what waited before counts from now.
    void connectionReady(std::int64_t now);
    // A new connection begins the stream afresh: what it needs to begin with
    // (`streamStart`), then the newest key frame that waits or was handed on last, and what
    // follows it; the rest is left out. Without such a key frame, the stream goes on from the next.
    void beginAfresh();
    // The newest of what a player needs to begin with: the stream's details and each codec's
    // sequence header.
    [[nodiscard]] std::vector<const FlvPiece *> streamStart() const;

    // Nothing waits to be handed on; and no picture or sound does.
    [[nodiscard]] bool empty() const { return _sent == _pieces.size(); }
    [[nodiscard]] bool mediaWaits() const { return _oldestWaiting() != _pieces.end(); }
    // How much of the broadcast waits, in its own time: from the oldest picture or sound that
    // waits to the newest received.
    [[nodiscard]] std::int64_t backlogMs() const;
    // What it holds, handed on or not.
    [[nodiscard]] std::size_t queuedBytes() const { return _bytes; }
    // The groups of pictures left out so far, and the media time they spanned.
    [[nodiscard]] std::int64_t droppedGroups() const { return _droppedGroups; }
    [[nodiscard]] std::int64_t droppedMs() const { return _droppedMs; }

private:
    struct Waiting {
        FlvPiece piece;
        std::int64_t since = 0;
    };

    using Iterator = std::deque<Waiting>::iterator;

    // The oldest picture or sound that waits to be handed on.
    [[nodiscard]] std::deque<Waiting>::const_iterator _oldestWaiting() const;
    [[nodiscard]] Iterator _firstMedia(Iterator from, Iterator to);
    [[nodiscard]] bool _overBacklog(std::int64_t now) const;
    // Leaves out the pictures and sound from the oldest one to the next key frame that waits;
    // false when none waits (the newest group is never cut).
    bool _dropOldestGroup();
    // Leaves out every picture and sound, and what comes until the next key frame.
    void _dropUntilKeyFrame();
    // Counts as left out what of [from, to) waits, up to `until`'s time.
    void _countLeftOut(Iterator from, Iterator to, std::int64_t untilMs);
    // Takes out the pictures and sound of [from, to), and what of it was handed on.
    void _erase(Iterator from, Iterator to);

    Limits _limits;
    std::deque<Waiting> _pieces;
    // The first pieces were handed on: the key frame the connection's group began with, and
    // what followed it.
    std::size_t _sent = 0;
    std::size_t _bytes = 0;
    std::optional<std::int64_t> _newestMs;
    std::optional<std::int64_t> _readySince;
    // The latest stream details and sequence headers, by tag type.
    std::optional<FlvPiece> _details;
    std::optional<FlvPiece> _pictureHeader;
    std::optional<FlvPiece> _soundHeader;
    // Pictures and sound are left out until the next key frame.
    bool _awaitingKeyFrame = false;
    std::optional<std::int64_t> _lastLeftOutMs;
    std::int64_t _droppedGroups = 0;
    std::int64_t _droppedMs = 0;
};

} // namespace beamup
