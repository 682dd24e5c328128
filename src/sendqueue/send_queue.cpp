#include "send_queue.h"

#include <algorithm>

namespace beamup {

namespace {

constexpr std::uint8_t kSound = 8;
constexpr std::uint8_t kPicture = 9;
constexpr std::uint8_t kDetails = 18;

bool isMedia(const auto &waiting)
{
    return waiting.piece.media;
}

} // namespace

void SendQueue::push(FlvPiece piece, std::int64_t now)
{
    // The stream's own header has no place on a connection to an ingest.
    if (piece.type == 0)
        return;
    if (!piece.media) {
        std::optional<FlvPiece> *latest = piece.type == kDetails   ? &_details
                                        : piece.type == kPicture ? &_pictureHeader
                                        : piece.type == kSound   ? &_soundHeader
                                                                 : nullptr;
        if (latest)
            *latest = piece;
    } else {
        _newestMs = std::max(_newestMs.value_or(piece.ms), piece.ms);
        if (_awaitingKeyFrame && !piece.keyFrame) {
            _droppedMs += std::max<std::int64_t>(0, piece.ms - _lastLeftOutMs.value_or(piece.ms));
            _lastLeftOutMs = std::max(_lastLeftOutMs.value_or(piece.ms), piece.ms);
            return;
        }
        if (_awaitingKeyFrame) {
            _droppedMs += std::max<std::int64_t>(0, piece.ms - _lastLeftOutMs.value_or(piece.ms));
            _awaitingKeyFrame = false;
            _lastLeftOutMs.reset();
        }
    }
    _bytes += piece.bytes.size();
    _pieces.push_back({std::move(piece), now});
}

const FlvPiece *SendQueue::front() const
{
    return _pieces.empty() ? nullptr : &_pieces.front().piece;
}

void SendQueue::pop()
{
    if (_pieces.empty())
        return;
    _bytes -= _pieces.front().piece.bytes.size();
    _pieces.pop_front();
}

void SendQueue::trim(std::int64_t now)
{
    while (_bytes > _limits.bytes) {
        if (!_dropOldestGroup()) {
            _dropUntilKeyFrame();
            break;
        }
    }
    while (_overBacklog(now) && _dropOldestGroup()) {
    }
}

void SendQueue::connectionReady(std::int64_t now)
{
    _readySince = now;
}

void SendQueue::beginAfresh()
{
    const auto key = std::find_if(_pieces.rbegin(), _pieces.rend(), [](const Waiting &w) { return w.piece.keyFrame; });
    const auto from = _oldestMedia();
    if (key == _pieces.rend()) {
        if (from != _pieces.end())
            _dropUntilKeyFrame();
        _pieces.clear();
        _bytes = 0;
    } else {
        const auto keyAt = std::prev(key.base());
        if (from != keyAt) {
            _droppedMs += keyAt->piece.ms - from->piece.ms;
            ++_droppedGroups;
        }
        // What a player needs to begin with goes first, from `streamStart`.
        for (auto it = _pieces.begin(); it != keyAt; ++it)
            _bytes -= it->piece.bytes.size();
        _pieces.erase(_pieces.begin(), keyAt);
    }
}

std::vector<const FlvPiece *> SendQueue::streamStart() const
{
    std::vector<const FlvPiece *> start;
    for (const std::optional<FlvPiece> *piece : {&_details, &_pictureHeader, &_soundHeader}) {
        if (*piece)
            start.push_back(&**piece);
    }
    return start;
}

std::int64_t SendQueue::backlogMs() const
{
    const auto oldest = _oldestMedia();
    return oldest == _pieces.end() || !_newestMs ? 0 : *_newestMs - oldest->piece.ms;
}

std::deque<SendQueue::Waiting>::const_iterator SendQueue::_oldestMedia() const
{
    return std::find_if(_pieces.begin(), _pieces.end(), isMedia<Waiting>);
}

bool SendQueue::_overBacklog(std::int64_t now) const
{
    const auto oldest = _oldestMedia();
    return _readySince && oldest != _pieces.end() && *_newestMs - oldest->piece.ms > _limits.backlogMs
        && now - std::max(oldest->since, *_readySince) >= _limits.patienceMs;
}

bool SendQueue::_dropOldestGroup()
{
    const auto from = _pieces.begin() + (_oldestMedia() - _pieces.cbegin());
    if (from == _pieces.end())
        return false;
    const auto next = std::find_if(from + 1, _pieces.end(), [](const Waiting &w) { return w.piece.keyFrame; });
    if (next == _pieces.end())
        return false;
    _droppedMs += next->piece.ms - from->piece.ms;
    ++_droppedGroups;
    _erase(from, next);
    return true;
}

void SendQueue::_dropUntilKeyFrame()
{
    const auto from = _pieces.begin() + (_oldestMedia() - _pieces.cbegin());
    if (from == _pieces.end())
        return;
    _droppedMs += *_newestMs - from->piece.ms;
    ++_droppedGroups;
    _erase(from, _pieces.end());
    _awaitingKeyFrame = true;
    _lastLeftOutMs = _newestMs;
}

void SendQueue::_erase(std::deque<Waiting>::iterator from, std::deque<Waiting>::iterator to)
{
    // What a player needs to begin with stays, in its place.
    for (auto it = from; it != to; ++it) {
        if (it->piece.media)
            _bytes -= it->piece.bytes.size();
    }
    _pieces.erase(std::remove_if(from, to, isMedia<Waiting>), to);
}

} // namespace beamup
