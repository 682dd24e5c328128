/*
 * Tracks one reconnect episode: `begin` stamps the first drop, `nextWait` hands out waits until
 * three minutes have passed since it, and `end` clears it for a fresh start.
 */
#include "services/ffmpeg/reconnect_episode.h"

#include <algorithm>

namespace beamup {

bool ReconnectEpisode::begin(std::chrono::milliseconds now)
{
    if (_since)
        return false;
    _since = now;
    _attempts = 0;
    return true;
}

std::optional<std::chrono::milliseconds> ReconnectEpisode::nextWait(std::chrono::milliseconds now)
{
    if (!_since || now - *_since > kGiveUpAfter)
        return std::nullopt;
    // Attempts past the table's end reuse its last wait; the fifth and later attempts each wait 15
    // s.
    const std::chrono::milliseconds wait = kWaits[std::min<std::size_t>(_attempts, kWaits.size() - 1)];
    ++_attempts;
    return wait;
}

void ReconnectEpisode::end()
{
    _since.reset();
    _attempts = 0;
}

} // namespace beamup
