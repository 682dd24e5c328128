#include "services/ffmpeg/sender_watch.h"

#include <algorithm>

namespace beamup {

void SenderWatch::broadcastAt(qint64 us, std::chrono::milliseconds now)
{
    _broadcastUs = std::max(_broadcastUs, us);
    for (auto &[output, sent] : _senders) {
        if (!sent.behindSince && _broadcastUs > sent.broadcastUs)
            sent.behindSince = now;
    }
}

void SenderWatch::senderAt(int output, qint64 us)
{
    const auto known = _senders.find(output);
    if (known == _senders.end() || us > known->second.us)
        _senders.insert_or_assign(output, Sent{.us = us, .broadcastUs = _broadcastUs, .behindSince = std::nullopt});
}

QList<SenderWatch::Stall> SenderWatch::heldUp(std::chrono::milliseconds now) const
{
    QList<Stall> stalls;
    for (const auto &[output, sent] : _senders) {
        if (sent.behindSince && now - *sent.behindSince >= kHeldUpAfter)
            stalls.append({.output = output, .waited = now - *sent.behindSince});
    }
    return stalls;
}

void SenderWatch::forget(int output)
{
    _senders.erase(output);
}

} // namespace beamup
