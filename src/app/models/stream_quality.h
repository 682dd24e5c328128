#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace beamup {

// One of the five picture-quality presets the user picks from, with the bitrate ceilings some
// services impose and the figures the setup panel shows.
struct StreamQuality {
    // The name kept in the settings, e.g. "p1080f30".
    QString name{};
    int height = 0;
    int fps = 0;
    // Video bitrate in kbit/s.
    int kbps = 0;
    // Shown in the picker.
    QString label{};
    // One line shown under the label.
    QString note{};

    // The bitrate actually sent, and the destination kind that limited it.
    struct Bitrate {
        int kbps = 0;
        std::optional<QString> limitedBy{};

        friend bool operator==(const Bitrate &, const Bitrate &) = default;
    };

    [[nodiscard]] static const StreamQuality &p1080f60();
    [[nodiscard]] static const StreamQuality &p1080f30();
    [[nodiscard]] static const StreamQuality &p720f60();
    [[nodiscard]] static const StreamQuality &p720f30();
    [[nodiscard]] static const StreamQuality &p480f30();
    // p1080f30, used when no preset (or an unknown one) is stored.
    [[nodiscard]] static const StreamQuality &defaultPreset();
    // The five presets, best first.
    [[nodiscard]] static const QList<StreamQuality> &all();

    // The preset of exactly this name, or none.
    [[nodiscard]] static std::optional<StreamQuality> byId(const std::optional<QString> &name);
    // The bitrate ceiling of a destination kind in kbit/s, or none.
    [[nodiscard]] static std::optional<int> ceilingKbps(const QString &kind);
    // The preset's bitrate under the lowest ceiling of these kinds; on a tie the first kind counts.
    [[nodiscard]] static Bitrate bitrateFor(const StreamQuality &preset, const QStringList &kinds);
    // The presets the picker offers.
    [[nodiscard]] static QList<StreamQuality> offeredFor();
    // "8 Mbps", "4.5 Mbps".
    [[nodiscard]] static QString mbps(int kbps);
    // The upload speed that `count` destinations at this bitrate need, with a fifth to spare.
    [[nodiscard]] static QString uploadNeeded(int kbps, int count);

    friend bool operator==(const StreamQuality &, const StreamQuality &) = default;
};

} // namespace beamup
