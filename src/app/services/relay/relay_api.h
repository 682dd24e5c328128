#pragma once

#include "models/stream_target.h"
#include "services/net/http_client.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace beamup {

class AppConfig;
class Clock;

// One session at the relay: the relay forwards what arrives at `publishUrl` to the session's
// destinations.
struct RelaySession {
    QString session;
    QString publishUrl;

    friend bool operator==(const RelaySession &, const RelaySession &) = default;
};

// A destination's state as the relay reports it; any text the relay sends that is none of the
// first five names is `unknown`.
enum class RelayDestState { waiting, connecting, live, reconnecting, failed, unknown };

// The relay service: sessions that forward one upload to several destinations, and the log upload.
// No operation fails loudly: `create` and `states` answer none, `close` only logs, `sendLog`
// answers false.
class RelayApi : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Opens a session for `targets` (not empty); their positions "0", "1", … are their ids at the
    // relay. None when the relay refused or could not be reached.
    [[nodiscard]] virtual QCoro::Task<std::optional<RelaySession>> create(QList<StreamTarget> targets, bool bonded) = 0;
    // The state of each destination of the session by its id: an empty map when the relay no
    // longer knows the session, none when nothing could be learnt this time.
    [[nodiscard]] virtual QCoro::Task<std::optional<QMap<QString, RelayDestState>>> states(QString session) = 0;
    virtual QCoro::Task<> close(QString session) = 0;
    // True when the relay stored the text, or refused it as not worth sending again.
    [[nodiscard]] virtual QCoro::Task<bool> sendLog(QString deviceId, QString text) = 0;
};

// The relay service over HTTP with JSON bodies and a bearer token.
class HttpRelayApi final : public RelayApi {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kTimeLimit{4000};
    static constexpr std::chrono::milliseconds kLogTimeLimit{45000};
    // The longest answer taken. The relay answers with a session, or with one short entry for each
    // destination of a session, which are the user's own few: this holds some two thousand, and
    // reads within a frame on the UI thread. A longer answer is no relay's and counts as none.
    static constexpr qint64 kAnswerLimit = 64 * 1024;

    // The client for the configured relay, or none: when RELAY_URL or RELAY_SECRET is missing, or
    // (with one log line) when RELAY_URL is neither https nor http to a loopback address, since
    // the token and the stream keys would otherwise cross the network in the clear.
    [[nodiscard]] static std::unique_ptr<HttpRelayApi> fromConfig(const AppConfig &config, Clock &clock);

    [[nodiscard]] QCoro::Task<std::optional<RelaySession>> create(QList<StreamTarget> targets, bool bonded) override;
    [[nodiscard]] QCoro::Task<std::optional<QMap<QString, RelayDestState>>> states(QString session) override;
    QCoro::Task<> close(QString session) override;
    [[nodiscard]] QCoro::Task<bool> sendLog(QString deviceId, QString text) override;

    // The headers every request carries: the authorization with the bearer token.
    [[nodiscard]] HttpHeaders _auth() const;

    // The destinations' states of a 200 answer to `states`, by id; none when the answer is not an
    // object whose "destinations" lists objects with a text "id". A state of any other text is
    // `unknown`.
    [[nodiscard]] static std::optional<QMap<QString, RelayDestState>> parseStates(const HttpReply &reply);

    // Whether the relay's publish address may become an output of the encoder: rtmp, rtmps or srt
    // with a host, so that a relay can never make the encoder write a file or speak another protocol.
    [[nodiscard]] static bool isUsablePublishUrl(const QString &publishUrl);

private:
    HttpRelayApi(QUrl base, QString secret, Clock &clock);

    // `prefix` followed by `id` as one percent-encoded path segment, resolved against the base;
    // none for an id that cannot be one segment ("", ".", "..").
    [[nodiscard]] std::optional<QUrl> _address(const QString &prefix, const QString &id) const;

    QUrl _base;
    QString _secret;
    HttpClient *_http;
};

} // namespace beamup
