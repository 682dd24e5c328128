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
    // The network camera's own sound never began, so the broadcast carries silence in its place.
    bool cameraSoundLeftOut = false;
    // How long the network camera has sent no picture, while that lasts; none while it sends.
    std::optional<std::chrono::milliseconds> cameraQuietFor{};
    // How long the camera's last spell without a picture lasted, for a short while after its
    // pictures came back; none otherwise.
    std::optional<std::chrono::milliseconds> cameraBackAfter{};

    // Fields `copyWith` replaces; a field left out (or absent) keeps its value. `problem`,
    // `recordingTo` and the camera's spells without a picture are always kept, and `fps` and
    // `bitrate` cannot be cleared this way.
    struct Changes {
        std::optional<LivePhase> phase{};
        std::optional<double> fps{};
        std::optional<QString> bitrate{};
        std::optional<std::chrono::milliseconds> elapsed{};
        std::optional<bool> struggling{};
        std::optional<bool> qualityLowered{};
        std::optional<bool> cameraSoundLeftOut{};
    };

    // The status the engine starts with and returns to.
    [[nodiscard]] static const LiveStatus &idle();

    [[nodiscard]] LiveStatus copyWith(const Changes &changes) const;

    friend bool operator==(const LiveStatus &, const LiveStatus &) = default;
};

} // namespace beamup
