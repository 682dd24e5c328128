#include "send_queue.h"

#include <algorithm>

namespace beamup {

void SendQueue::push(FlvPiece piece, std::int64_t now)
{
    if (_pieces.empty()) {
        // The sender had taken everything so far.
        _caughtUpMs = _newestMs.value_or(piece.ms);
        _caughtUpAt = now;
    }
    if (piece.media)
        _newestMs = std::max(_newestMs.value_or(piece.ms), piece.ms);
    _bytes += piece.bytes.size();
    _pieces.push_back({std::move(piece), now});
}

std::span<const std::uint8_t> SendQueue::pending() const
{
    if (_pieces.empty())
        return {};
    return std::span<const std::uint8_t>(_pieces.front().piece.bytes).subspan(_offset);
}

void SendQueue::taken(std::size_t count, std::int64_t now)
{
    if (count == 0)
        return;
    _caughtUpMs = _newestMs.value_or(0);
    _caughtUpAt = now;
    while (count > 0 && !_pieces.empty()) {
        const std::size_t rest = _pieces.front().piece.bytes.size() - _offset;
        const std::size_t step = std::min(count, rest);
        _offset += step;
        _bytes -= step;
        count -= step;
        if (_offset == _pieces.front().piece.bytes.size()) {
            _pieces.pop_front();
            _offset = 0;
        }
    }
}

void SendQueue::trim(std::int64_t now)
{
    while (_overLimits(now) && _dropOldestGroup()) {
    }
}

std::int64_t SendQueue::idleMs() const
{
    return _pieces.empty() ? 0 : _newestMs.value_or(0) - _caughtUpMs;
}

std::int64_t SendQueue::waitedMs(std::int64_t now) const
{
    return _pieces.empty() ? 0 : now - _caughtUpAt;
}

std::int64_t SendQueue::backlogMs() const
{
    const auto waiting = _oldestWaiting();
    return waiting == _pieces.end() || !_newestMs ? 0 : *_newestMs - waiting->piece.ms;
}

std::deque<SendQueue::Waiting>::const_iterator SendQueue::_oldestWaiting() const
{
    return std::find_if(_pieces.begin() + std::ptrdiff_t(_firstWhole()), _pieces.end(),
                        [](const Waiting &w) { return w.piece.media; });
}

bool SendQueue::_overLimits(std::int64_t now) const
{
    if (_bytes > _limits.bytes)
        return true;
    const auto waiting = _oldestWaiting();
    return waiting != _pieces.end() && _newestMs && *_newestMs - waiting->piece.ms > _limits.backlogMs
        && now - waiting->since >= _limits.patienceMs;
}

bool SendQueue::_dropOldestGroup()
{
    const auto isMedia = [](const Waiting &w) { return w.piece.media; };
    const auto from = std::find_if(_pieces.begin() + std::ptrdiff_t(_firstWhole()), _pieces.end(), isMedia);
    if (from == _pieces.end())
        return false;
    const auto next = std::find_if(from + 1, _pieces.end(), [](const Waiting &w) { return w.piece.keyFrame; });
    if (next == _pieces.end())
        return false;
    _droppedMs += next->piece.ms - from->piece.ms;
    ++_droppedGroups;
    // What a player needs to begin with stays, in its place.
    for (auto it = from; it != next; ++it) {
        if (isMedia(*it))
            _bytes -= it->piece.bytes.size();
    }
    _pieces.erase(std::remove_if(from, next, isMedia), next);
    return true;
}

} // namespace beamup
