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
    return _sent < _pieces.size() ? &_pieces[_sent].piece : nullptr;
}

void SendQueue::pop()
{
    if (_sent >= _pieces.size())
        return;
    if (_pieces[_sent].piece.keyFrame) {
        // The group before it went to the connection whole.
        _erase(_pieces.begin(), _pieces.begin() + std::ptrdiff_t(_sent));
    } else if (_sent == 0) {
        // No key frame was handed on to begin again with: it needn't stay.
        _bytes -= _pieces.front().piece.bytes.size();
        _pieces.pop_front();
        return;
    }
    ++_sent;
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
    if (key == _pieces.rend()) {
        _dropUntilKeyFrame();
        _bytes = 0;
        _pieces.clear();
        _sent = 0;
        return;
    }
    const auto keyAt = std::prev(key.base());
    _countLeftOut(_pieces.begin(), keyAt, keyAt->piece.ms);
    // What a player needs to begin with goes first, from `streamStart`; what was handed on from
    // the key frame on goes again.
    for (auto it = _pieces.begin(); it != keyAt; ++it)
        _bytes -= it->piece.bytes.size();
    _pieces.erase(_pieces.begin(), keyAt);
    _sent = 0;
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
    const auto oldest = _oldestWaiting();
    return oldest == _pieces.end() || !_newestMs ? 0 : *_newestMs - oldest->piece.ms;
}

std::deque<SendQueue::Waiting>::const_iterator SendQueue::_oldestWaiting() const
{
    return std::find_if(_pieces.begin() + std::ptrdiff_t(_sent), _pieces.end(), isMedia<Waiting>);
}

SendQueue::Iterator SendQueue::_firstMedia(Iterator from, Iterator to)
{
    return std::find_if(from, to, isMedia<Waiting>);
}

bool SendQueue::_overBacklog(std::int64_t now) const
{
    const auto oldest = _oldestWaiting();
    return _readySince && oldest != _pieces.end() && *_newestMs - oldest->piece.ms > _limits.backlogMs
        && now - std::max(oldest->since, *_readySince) >= _limits.patienceMs;
}

bool SendQueue::_dropOldestGroup()
{
    const auto from = _firstMedia(_pieces.begin(), _pieces.end());
    if (from == _pieces.end())
        return false;
    const auto waiting = _pieces.begin() + std::ptrdiff_t(_sent);
    const auto next = std::find_if(std::max(from + 1, waiting), _pieces.end(), [](const Waiting &w) { return w.piece.keyFrame; });
    if (next == _pieces.end())
        return false;
    _countLeftOut(from, next, next->piece.ms);
    _erase(from, next);
    return true;
}

void SendQueue::_dropUntilKeyFrame()
{
    const auto from = _firstMedia(_pieces.begin(), _pieces.end());
    if (_newestMs)
        _countLeftOut(from, _pieces.end(), *_newestMs);
    _erase(from, _pieces.end());
    _awaitingKeyFrame = true;
    _lastLeftOutMs = _newestMs;
}

void SendQueue::_countLeftOut(Iterator from, Iterator to, std::int64_t untilMs)
{
    const auto waiting = _firstMedia(std::max(from, _pieces.begin() + std::ptrdiff_t(_sent)), to);
    if (waiting == to)
        return;
    _droppedMs += untilMs - waiting->piece.ms;
    ++_droppedGroups;
}

void SendQueue::_erase(Iterator from, Iterator to)
{
    // What a player needs to begin with stays in its place, unless it was handed on already.
    const auto first = std::size_t(from - _pieces.begin());
    const auto last = std::size_t(to - _pieces.begin());
    std::size_t kept = first;
    std::size_t handedOn = 0;
    for (std::size_t i = first; i < last; ++i) {
        Waiting &waiting = _pieces[i];
        if (waiting.piece.media || i < _sent) {
            _bytes -= waiting.piece.bytes.size();
            handedOn += i < _sent ? 1 : 0;
            continue;
        }
        if (kept != i)
            _pieces[kept] = std::move(waiting);
        ++kept;
    }
    _pieces.erase(_pieces.begin() + std::ptrdiff_t(kept), to);
    _sent -= handedOn;
}

} // namespace beamup
