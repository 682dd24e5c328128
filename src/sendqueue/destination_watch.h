#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace beamup {

// Judges how a destination fares from what its connections deliver: whether the ingest takes the
// pictures and sound sent (nothing taken for a moment while something waits for it: a dead spot,
// an ingest that stopped reading, no connection), and whether the connection takes the broadcast
// as fast as it comes (an upload slower than the stream). Time the program itself did not run
// counts against nobody, nor does a pause of the broadcast: with nothing sent, nothing waits. A
// connection that begins the stream is no news by itself: only the pictures it delivers are.
class DestinationWatch {
public:
    enum class State {
        // Nothing of the broadcast has got through yet.
        connecting,
        // The connection takes the broadcast as it comes.
        sending,
        // The connection takes the broadcast, but slower than it comes, so parts are left out.
        tooSlow,
        // The ingest has taken nothing for a while, with its connection or without: nothing gets
        // through now.
        heldUp,
        // Nothing has got through for far longer than a dead spot: the destination is given up.
        gone,
    };

    struct Limits {
        // How long nothing taken makes a destination held up: longer than any pause of a
        // working connection, even a lossy or far one, shorter than a viewer's patience.
        std::int64_t heldUpMs = 2000;
        // How long nothing got through before it is given up. A dead spot of half a minute is
        // common on the road; an ingest drops a publisher that sends nothing for about a minute.
        std::int64_t goneMs = 60000;
    };

    // What the destination's connection and queue tell at one moment.
    struct Look {
        // The caller's steady clock, in milliseconds.
        std::int64_t now = 0;
        // A connection takes the stream; which one (a new number for a new connection).
        bool live = false;
        int connection = 0;
        // Of that connection, in the bytes it said: where the newest picture or sound the ingest
        // has taken ends (0 for none yet), and what has left for the ingest.
        std::uint64_t taken = 0;
        std::uint64_t sentOut = 0;
        // Pictures or sound wait for the ingest: sent and not taken yet, or not sent yet.
        bool waiting = false;
        // The connection still had some of what it was given to send when this look's turn
        // began: its link held the stream up, not this program or the broadcast, late to run.
        bool busy = true;
        // The queue: how much of the broadcast waits, and how much it has left out so far, in
        // the broadcast's own time.
        std::int64_t backlogMs = 0;
        std::int64_t droppedMs = 0;
    };

    // How long a connection that begins the stream, or gets through again after nothing did, is
    // given before it is judged slow: its start (the system's slow start, what waited meanwhile) is
    // not backlog.
    static constexpr std::int64_t kSettleMs = 3000;
    // The time over which a connection is judged slow: the broadcast's lag behind what arrived
    // (what waits, and what was left out) grew by `kFallingBehindMs` while at least
    // `kSlowBacklogMs` waited throughout, and the connection was busy at three looks in four
    // at least. It keeps up again once the lag no longer grows, or hardly anything waits; a gap
    // in the looks changes neither.
    static constexpr std::int64_t kSlowWindowMs = 3000;
    static constexpr std::int64_t kFallingBehindMs = 450;
    static constexpr std::int64_t kSlowBacklogMs = 300;
    // A look this long after the one before means the program was not running in between.
    static constexpr std::int64_t kAsleepMs = 1000;

    DestinationWatch() = default;
    explicit DestinationWatch(Limits limits) : _limits(limits) {}

    State look(const Look &look);
    [[nodiscard]] State state() const { return _state; }
    // How long the ingest has taken nothing that waited, at the last look.
    [[nodiscard]] std::int64_t stalledMs() const { return _stalledMs; }
    // The ingest took pictures or sound at the last look.
    [[nodiscard]] bool tookMedia() const { return _tookMedia; }

private:
    struct Sample {
        std::int64_t at = 0;
        // What waits and what was left out, together.
        std::int64_t lagMs = 0;
        std::int64_t backlogMs = 0;
        bool busy = false;
    };

    // Whether the connection is slow now, from whether it was; none while it can't be told.
    [[nodiscard]] std::optional<bool> _slow(const Look &look, bool wasSlow) const;

    Limits _limits;
    State _state = State::connecting;
    std::optional<std::int64_t> _lastLook;
    // Something of the broadcast has got through.
    bool _through = false;
    bool _tookMedia = false;
    int _connection = -1;
    std::uint64_t _taken = 0;
    // Held up, what its connection had sent on its way by then: only a picture or sound taken
    // beyond it shows that something gets through again. What was on its way as the link died
    // is acknowledged late once it is back, also by an ingest that has let the connection go.
    std::uint64_t _sentWhenHeldUp = 0;
    std::int64_t _progressAt = 0;
    // Since when the connection has been judged for speed.
    std::int64_t _settledFrom = 0;
    std::int64_t _stalledMs = 0;
    std::deque<Sample> _samples;
};

} // namespace beamup
