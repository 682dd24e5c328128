#include "delivery.h"

namespace beamup {

void Delivery::follow(const Connection::Progress &progress, std::uint64_t said)
{
    _sentOut = progress.sentOut;
    const std::uint64_t window = progress.windowEdge - std::min(progress.windowEdge, progress.acknowledged);
    const bool read = progress.windowEdge == 0 // a system that doesn't tell its window
                   || progress.windowEdge > _edge + kEdgeRounding
                   || (progress.acknowledged >= said && window >= _window);
    if (read && progress.acknowledged >= _taken) {
        _taken = progress.acknowledged;
        _edge = progress.windowEdge;
        _window = window;
    }
    while (!_untaken.empty() && _untaken.front().end <= _taken) {
        _newestTaken = _untaken.front();
        _untaken.pop_front();
    }
}

} // namespace beamup
