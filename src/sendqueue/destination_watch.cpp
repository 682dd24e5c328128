#include "destination_watch.h"

#include <algorithm>

namespace beamup {

namespace {

// How often the queue's figures are kept for the judgement of speed.
constexpr std::int64_t kSampleEveryMs = 100;

} // namespace

DestinationWatch::State DestinationWatch::look(const Look &look)
{
    if (!_lastLook)
        _progressAt = _settledFrom = look.now;
    if (_lastLook && look.now - *_lastLook > kAsleepMs) {
        // The program did not run: what its connection did meanwhile is unknown, and no judgement
        // of speed spans the gap.
        const std::int64_t asleep = look.now - *_lastLook;
        _progressAt += asleep;
        _settledFrom += asleep;
        _samples.clear();
    }
    _lastLook = look.now;
    if (look.live && look.connection != _connection) {
        // A new connection: all it delivers is news, but its start is not a slow upload.
        _connection = look.connection;
        _taken = 0;
        _sentWhenHeldUp = 0;
        _settledFrom = look.now;
        _samples.clear();
    }
    _tookMedia = look.live && look.taken > _taken && (_state != State::heldUp || look.taken > _sentWhenHeldUp);
    if (_tookMedia) {
        _taken = look.taken;
        _progressAt = look.now;
        _through = true;
        if (_state == State::heldUp) {
            // What waited through the dead spot is not a slow upload.
            _settledFrom = look.now;
            _samples.clear();
        }
    } else if (!look.waiting && _state != State::heldUp) {
        _progressAt = look.now;
    }
    _stalledMs = look.now - _progressAt;

    if (_samples.empty() || look.now - _samples.back().at >= kSampleEveryMs)
        _samples.push_back({look.now, look.backlogMs + look.droppedMs, look.backlogMs, look.busy});
    // One sample at or before the window's start stays, as the window's first.
    while (_samples.size() > 1 && _samples[1].at <= look.now - kSlowWindowMs)
        _samples.pop_front();

    if (_stalledMs >= _limits.goneMs)
        _state = State::gone;
    else if (!_through)
        _state = State::connecting;
    else if (_stalledMs >= _limits.heldUpMs) {
        if (_state != State::heldUp)
            _sentWhenHeldUp = look.live ? look.sentOut : 0;
        _state = State::heldUp;
    }
    else if (!look.live)
        // Between two connections: as it was, until it has lasted.
        _state = _state == State::tooSlow ? State::sending : _state;
    else if (const std::optional<bool> slow = _slow(look, _state == State::tooSlow))
        _state = *slow ? State::tooSlow : State::sending;
    else
        _state = _state == State::tooSlow ? State::tooSlow : State::sending;
    return _state;
}

std::optional<bool> DestinationWatch::_slow(const Look &look, bool wasSlow) const
{
    if (look.now - _settledFrom < kSettleMs || _samples.empty() || look.now - _samples.front().at < kSlowWindowMs)
        return std::nullopt;
    const std::int64_t fellBehindMs = look.backlogMs + look.droppedMs - _samples.front().lagMs;
    if (wasSlow)
        return fellBehindMs > 0 && look.backlogMs >= kSlowBacklogMs;
    const bool waitedThroughout = std::ranges::all_of(_samples, [](const Sample &s) { return s.backlogMs >= kSlowBacklogMs; })
                               && look.backlogMs >= kSlowBacklogMs;
    const auto busy = std::ranges::count_if(_samples, &Sample::busy);
    return waitedThroughout && busy * 4 >= std::ssize(_samples) * 3 && fellBehindMs >= kFallingBehindMs;
}

} // namespace beamup
