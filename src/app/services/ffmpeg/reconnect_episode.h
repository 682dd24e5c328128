#pragma once

#include <array>
#include <chrono>
#include <optional>

namespace beamup {

// One run of attempts to get a relayed broadcast back after its connection dropped: the waits
// between the attempts (2, 4, 8, then 15 s each) and the give-up once more than 3 minutes have
// passed since the first drop.
class ReconnectEpisode {
public:
    static constexpr std::array<std::chrono::milliseconds, 4> kWaits{std::chrono::seconds(2), std::chrono::seconds(4),
                                                                    std::chrono::seconds(8), std::chrono::seconds(15)};
    static constexpr std::chrono::milliseconds kGiveUpAfter{std::chrono::minutes(3)};

    // A drop at `now`: true when it begins a new episode.
    bool begin(std::chrono::milliseconds now);
    // The wait before the next attempt, counted as scheduled; none once the episode has to give up.
    [[nodiscard]] std::optional<std::chrono::milliseconds> nextWait(std::chrono::milliseconds now);
    // The broadcast is back, or ended: the next drop begins a new episode.
    void end();

    [[nodiscard]] bool active() const { return _since.has_value(); }
    // Waits scheduled in this episode.
    [[nodiscard]] int attempts() const { return _attempts; }

private:
    // The first drop of the episode.
    std::optional<std::chrono::milliseconds> _since;
    int _attempts = 0;
};

} // namespace beamup
