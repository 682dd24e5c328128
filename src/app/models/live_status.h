#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace beamup {

enum class LivePhase { idle, starting, live, stopping, failed };

// "idle", "starting", "live", "stopping" or "failed".
[[nodiscard]] QString livePhaseName(LivePhase phase);

// The media engine's report of the broadcast, published on every change.
struct LiveStatus {
    LivePhase phase = LivePhase::idle;
    // Frames per second the encoder reports.
    std::optional<double> fps{};
    // The bitrate text the encoder reports.
    std::optional<QString> bitrate{};
    // Time on air.
    std::chrono::milliseconds elapsed{0};
    // The encoder cannot keep real time.
    bool struggling = false;
    // The quality ladder has stepped the bitrate down.
    bool qualityLowered = false;
    // The user sentence of a failure.
    std::optional<QString> problem{};
    // Where the recording goes, as a phrase for the user ("your Videos folder").
    std::optional<QString> recordingTo{};

    // Fields `copyWith` replaces; a field left out (or absent) keeps its value. `problem` and
    // `recordingTo` are always kept, and `fps` and `bitrate` cannot be cleared this way.
    struct Changes {
        std::optional<LivePhase> phase{};
        std::optional<double> fps{};
        std::optional<QString> bitrate{};
        std::optional<std::chrono::milliseconds> elapsed{};
        std::optional<bool> struggling{};
        std::optional<bool> qualityLowered{};
    };

    // The status the engine starts with and returns to.
    [[nodiscard]] static const LiveStatus &idle();

    [[nodiscard]] LiveStatus copyWith(const Changes &changes) const;

    friend bool operator==(const LiveStatus &, const LiveStatus &) = default;
};

} // namespace beamup
