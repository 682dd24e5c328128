#include "delivery.h"

namespace beamup {

void Delivery::follow(const Connection::Progress &progress, std::uint64_t said)
{
    _sentOut = progress.sentOut;
    _said = said;
    _acknowledgedAll = progress.acknowledged >= said;
    const bool first = !_startEdge;
    if (first)
        _startEdge = progress.windowEdge;
    // A system that doesn't tell its window: what it acknowledged.
    const bool read = first || progress.windowEdge == 0
                   || (progress.windowEdge > _edge + kEdgeRounding && progress.windowEdge > *_startEdge + kStartWidening);
    if (read && progress.acknowledged >= _taken) {
        _taken = progress.acknowledged;
        _edge = progress.windowEdge;
    }
    while (!_untaken.empty() && _untaken.front().end <= _taken) {
        _newestTaken = _untaken.front();
        _untaken.pop_front();
    }
}

bool Delivery::waiting() const
{
    return !_untaken.empty() && !(_acknowledgedAll && _said - _taken <= 2 * kEdgeRounding);
}

} // namespace beamup
