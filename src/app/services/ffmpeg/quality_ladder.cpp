#include "services/ffmpeg/quality_ladder.h"

#include <algorithm>
#include <array>

namespace beamup {

QualityLadder::QualityLadder(int bitrateKbps)
    : _rungs(_rungsFor(bitrateKbps))
    , _encoderKbps(bitrateKbps)
{
}

// The starting bitrate, then 75 %, 55 %, 40 % and 30 % of it, none below a floor of a sixth of
// it (at least 500, at most the bitrate itself); equal rungs collapse into one.
QList<int> QualityLadder::_rungsFor(int bitrateKbps)
{
    static constexpr std::array<int, 5> kPercents{100, 75, 55, 40, 30};
    const qint64 b = bitrateKbps;
    const qint64 floor = std::min(b, std::max<qint64>(b / 6, 500));
    QList<int> rungs;
    for (const int percent : kPercents) {
        // Rounded in whole numbers, halves up: 0.55 or 0.3 as doubles can round the wrong way.
        const qint64 scaled = (b * percent + 50) / 100;
        const auto candidate = static_cast<int>(std::max(floor, scaled));
        if (rungs.isEmpty() || candidate < rungs.last())
            rungs << candidate;
    }
    return rungs;
}

std::optional<int> QualityLadder::tick(bool backedUp)
{
    // A rung the encoder does not run at yet (a restart was refused) is asked for again.
    const auto retry = [this]() -> std::optional<int> {
        return bitrate() != _encoderKbps ? std::optional<int>(bitrate()) : std::nullopt;
    };

    ++_ticks;
    if (_ticks <= kIgnoredTicks)
        return retry();

    _recent << backedUp;
    if (_recent.size() > 3)
        _recent.removeFirst();

    if (backedUp && std::count(_recent.cbegin(), _recent.cend(), true) >= 2) {
        _calm = 0;
        if (_rung == _rungs.size() - 1)
            return retry();
        if (_bounced && _ticks <= kBounceWindow)
            _upWait = std::min(2 * _upWait, kLongestUpWait);
        _bounced = false;
        return _move(_rung + 1);
    }

    ++_calm;
    if (_bounced && _ticks > kBounceWindow)
        _bounced = false;
    if (_rung == 0 || _calm < _upWait)
        return retry();
    _bounced = true;
    if (_rung == 1)
        _upWait = kFirstUpWait;
    return _move(_rung - 1);
}

int QualityLadder::startEncoder()
{
    _encoderKbps = bitrate();
    return _encoderKbps;
}

int QualityLadder::_move(int index)
{
    _rung = index;
    _ticks = 0;
    _calm = 0;
    _recent.clear();
    return bitrate();
}

} // namespace beamup
