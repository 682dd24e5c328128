#pragma once

#include "core/clock.h"
#include "models/destination_preset.h"
#include "services/platforms/connector_store.h"
#include "services/platforms/platform_connector.h"

#include <QDateTime>
#include <QPointer>

namespace beamup {

class SecureStore;

// A destination for any service that hands out an RTMP or RTMPS server address and a stream key.
// It keeps the address, the key and an optional name in the secure store and turns them into one
// push target when the user goes live; it never talks to the service itself. Which service it
// stands for, and that service's rules, come from its preset.
class CustomRtmpConnector final : public PlatformConnector {
    Q_OBJECT

public:
    // The address that Twitch's ingest had before it moved to RTMPS; saved destinations that
    // still hold it are sent to the Twitch preset's server instead.
    static constexpr const char *kLegacyTwitchIngest = "rtmp://live.twitch.tv/app/";
    // No service's stream key or server address is anywhere near this long; a longer paste is
    // something else, and no ingest would take it.
    static constexpr qsizetype kMaxLength = 4096;
    static inline const QString kKeyTooLong = QStringLiteral(
        "That stream key is far longer than any service gives out, so something else got copied. Copy just the key "
        "again.");
    static inline const QString kServerTooLong = QStringLiteral(
        "That server address is far longer than any service gives out, so something else got copied. Copy just the "
        "server address again.");

    // Status disconnected, nothing known until `restore` or `save`.
    CustomRtmpConnector(QString id, DestinationPreset preset, SecureStore &secureStore, Clock &clock,
                        QObject *parent = nullptr);

    // The id of a destination created at this time: "rtmp_" and the microseconds since the epoch.
    [[nodiscard]] static QString newId(std::chrono::microseconds sinceEpoch);
    // The push address: the server, a "/" unless it ends in one, and the key.
    [[nodiscard]] static QString joinUrl(const QString &server, const QString &key);

    [[nodiscard]] const DestinationPreset &preset() const { return _preset; }
    [[nodiscard]] std::optional<QString> url() const { return _url; }
    [[nodiscard]] std::optional<QString> label() const { return _label; }
    [[nodiscard]] std::optional<QDateTime> savedAt() const { return _savedAt; }
    [[nodiscard]] std::optional<QDateTime> usedAt() const { return _usedAt; }

    // Checks and stores a key, a name and (when the preset has no fixed server) a server
    // address. A whole push address pasted as the key is split into server and key. A refused
    // save changes nothing, and so does one that the secure store could not keep: its error says
    // why to the user, and one line of the log which destination was refused and why (the store
    // logs nothing of it).
    [[nodiscard]] QCoro::Task<Result<void>> save(QString key, std::optional<QString> label,
                                                 std::optional<QString> server);
    // A save is still writing to the secure store; `saveEnded` follows when it is done.
    [[nodiscard]] bool saving() const { return _savesRunning > 0; }
    // The user must give a new key before going live: the service issues one per stream and the
    // saved one was used already, or is more than two hours old.
    [[nodiscard]] bool needsFreshKey() const;

    [[nodiscard]] QString id() const override { return _id; }
    [[nodiscard]] QString kind() const override { return _preset.kind; }
    [[nodiscard]] QString displayName() const override;
    // How a log line names this destination: its id, the name it is shown by and its kind.
    [[nodiscard]] QString namedInLog() const;
    [[nodiscard]] std::optional<QString> accountLabel() const override;

    [[nodiscard]] QCoro::Task<Result<void>> connect() override;
    QCoro::Task<> restore() override;
    QCoro::Task<> disconnect() override;
    [[nodiscard]] QCoro::Task<Result<BroadcastStart>> beginBroadcast(BroadcastInfo info) override;
    [[nodiscard]] QCoro::Task<Result<void>> confirmLive() override;
    QCoro::Task<> endBroadcast() override;

signals:
    // A save finished writing to the secure store.
    void saveEnded();

private:
    [[nodiscard]] QCoro::Task<Result<void>> _save(QString key, std::optional<QString> label,
                                                  std::optional<QString> server);
    [[nodiscard]] QString _urlKey() const { return _id + QStringLiteral(".url"); }
    [[nodiscard]] QString _keyKey() const { return _id + QStringLiteral(".key"); }
    [[nodiscard]] QString _labelKey() const { return _id + QStringLiteral(".label"); }
    [[nodiscard]] QString _savedAtKey() const { return _id + QStringLiteral(".savedAt"); }
    [[nodiscard]] QString _usedAtKey() const { return _id + QStringLiteral(".usedAt"); }

    // The five keys in the store, in the order in which they are written and removed.
    [[nodiscard]] QStringList _storeKeys() const;
    // Masks the key and the push address made of it in every log line; the server address alone
    // stays readable.
    static void _maskSecrets(const QString &url, const QString &key);

    QString _id;
    DestinationPreset _preset;
    ConnectorStore _store;
    Clock &_clock;
    std::optional<QString> _url;
    std::optional<QString> _key;
    // Never empty.
    std::optional<QString> _label;
    std::optional<QDateTime> _savedAt;
    // Kept only for presets that issue a new key every stream.
    std::optional<QDateTime> _usedAt;
    int _savesRunning = 0;
};

} // namespace beamup
