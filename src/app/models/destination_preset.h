#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace beamup {

// A kind of stream-key service (one that hands the user a server address and a stream key): its
// texts for the picker and the set-up dialog, and the rules the broadcast follows for it.
struct DestinationPreset {
    // The preset's id; also the badge kind and the bitrate-ceiling key.
    QString kind{};
    // The service's name; the label of a destination that has none of its own.
    QString name{};
    // One line for the preset picker.
    QString summary{};
    // The default server address filled in for a new destination.
    std::optional<QString> server{};
    // The page the set-up dialog opens to find the key.
    std::optional<QUrl> setupPage{};
    // Numbered help steps of the set-up dialog.
    QStringList steps{};
    // The service issues a new key for every stream, so the key is asked for at each broadcast.
    bool freshKey = false;
    // Takes the 720 × 1280 upright picture.
    bool upright = false;
    // Opened in the browser once the broadcast has started.
    std::optional<QUrl> openOnLive{};
    // Shown until the user has pressed the service's own go-live button.
    std::optional<QString> pressHint{};

    [[nodiscard]] static const DestinationPreset &facebook();
    [[nodiscard]] static const DestinationPreset &twitch();
    [[nodiscard]] static const DestinationPreset &kick();
    [[nodiscard]] static const DestinationPreset &tiktok();
    [[nodiscard]] static const DestinationPreset &instagram();
    // Any other service (kind "custom").
    [[nodiscard]] static const DestinationPreset &other();

    // The six presets: Facebook, Twitch, Kick, TikTok, Instagram, Other.
    [[nodiscard]] static const QList<DestinationPreset> &all();
    // The preset of this kind, else Other; TikTok too, though it is never offered.
    [[nodiscard]] static const DestinationPreset &byKind(const QString &kind);
    // What the add menu offers: never TikTok, Facebook and Twitch only when they aren't
    // connected through their own programming interfaces.
    [[nodiscard]] static QList<DestinationPreset> offered(bool facebookAutomatic, bool twitchAutomatic);

    friend bool operator==(const DestinationPreset &, const DestinationPreset &) = default;
};

} // namespace beamup
