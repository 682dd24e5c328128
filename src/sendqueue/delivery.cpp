/*
 * Turns each progress report of one connection into how far its ingest has read, advancing
 * `_taken` only as the window edge moves, then drops from the front of `_untaken` each piece
 * ending within it; `waiting` reads what is left.
 */
#include "delivery.h"

namespace beamup {

void Delivery::follow(const Connection::Progress &progress, std::uint64_t said, std::int64_t now)
{
    _sentOut = progress.sentOut;
    _said = said;
    _acknowledgedAll = progress.acknowledged >= said;
    const bool first = !_startEdge;
    // Everything said being acknowledged also refreshes the time, so an idle connection never
    // looks stalled.
    if (first || progress.acknowledged > _acknowledged || _acknowledgedAll)
        _acknowledgedAt = now;
    _acknowledged = progress.acknowledged;
    if (first)
        _startEdge = progress.windowEdge;
    _pastStart = _pastStart || progress.windowEdge > *_startEdge + kStartWidening;
    // A system that doesn't tell its window: what it acknowledged.
    const bool read = first || progress.windowEdge == 0 || (progress.windowEdge > _edge + kEdgeRounding && _pastStart);
    // Keeps `_taken` from moving backwards.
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
    // Example: with 100000 said and all acknowledged, taken 70000 leaves 30000 ≤ 32768, so nothing
    // counts as waiting.
    return !_untaken.empty() && !(_acknowledgedAll && _said - _taken <= 2 * kEdgeRounding);
}

} // namespace beamup
