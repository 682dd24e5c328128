#pragma once

#include "core/clock.h"
#include "services/net/http_client.h"
#include "services/platforms/connector_store.h"
#include "services/platforms/device_login.h"
#include "services/platforms/platform_connector.h"

#include <QDateTime>
#include <QJsonObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <expected>
#include <memory>

namespace beamup {

class SecureStore;

// Where Twitch is reached. The defaults are Twitch's own; a stand-in of the service (in the
// tests) gives loopback ones. These are never read from the configuration: a ".env" must not be
// able to send tokens and stream keys elsewhere.
struct TwitchEndpoints {
    // The OAuth host: "/oauth2/device", "/oauth2/token" and "/oauth2/revoke" below it.
    QUrl oauth = QUrl(QStringLiteral("https://id.twitch.tv"));
    // The Helix API: "/" and a resource below it.
    QUrl helix = QUrl(QStringLiteral("https://api.twitch.tv/helix"));
    // The web site: the activation page "/activate" and a channel's page "/" and its login.
    QUrl web = QUrl(QStringLiteral("https://www.twitch.tv"));
    // The push server the stream key is appended to: the Twitch preset's server.
    QString ingest = defaultIngest();

    [[nodiscard]] static QString defaultIngest();
    // The OAuth host, the API and the web site are https, or http to a loopback address.
    [[nodiscard]] bool areSafe() const;
};

// Twitch through its own programming interface: a device login whose tokens are kept in the
// secure store and refreshed, the stream key fetched anew for every broadcast and pushed to
// Twitch's ingest, the title set on the channel, the live state confirmed and the viewer count
// watched while live. Offered only when the deployment configures a Twitch client id.
class TwitchConnector final : public PlatformConnector {
    Q_OBJECT

public:
    static inline const QString kTag = QStringLiteral("twitch");
    // What the app may do with the account.
    static inline const QString kScopes = QStringLiteral("channel:read:stream_key channel:manage:broadcast");

    static constexpr std::chrono::seconds kTimeLimit{30};
    // The longest answer taken. Twitch answers with one user, the user's one stream, a stream
    // key or a token, each under a few kilobytes; a longer answer is no Twitch answer and counts
    // as a failed request.
    static constexpr qint64 kAnswerLimit = 64 * 1024;
    static constexpr std::chrono::seconds kConfirmPoll{3};
    static constexpr std::chrono::seconds kConfirmLimit{90};
    static constexpr std::chrono::seconds viewerInterval{30};
    // A token this close to its expiry is refreshed before use.
    static constexpr std::chrono::seconds kExpiryMargin{60};
    // What a device login and a token answer mean when they don't say.
    static constexpr std::chrono::seconds kDeviceLifetime{1800};
    static constexpr std::chrono::seconds kDeviceInterval{5};
    static constexpr std::chrono::seconds kSlowDownStep{5};
    static constexpr std::chrono::seconds kTokenLifetime{3600};

    static inline const QString kAccessKey = QStringLiteral("twitch_api.access");
    static inline const QString kRefreshKey = QStringLiteral("twitch_api.refresh");
    static inline const QString kExpiresKey = QStringLiteral("twitch_api.expires");

    explicit TwitchConnector(SecureStore &secureStore, Clock &clock = Clock::system(), TwitchEndpoints endpoints = {},
                             QObject *parent = nullptr);

    [[nodiscard]] QString id() const override { return QStringLiteral("twitch_api"); }
    [[nodiscard]] QString kind() const override { return QStringLiteral("twitch"); }
    [[nodiscard]] QString displayName() const override { return QStringLiteral("Twitch"); }
    [[nodiscard]] std::optional<QString> accountLabel() const override;
    [[nodiscard]] std::optional<QString> attentionMessage() const override;
    [[nodiscard]] bool isAvailable() const override;
    [[nodiscard]] bool hasViewers() const override { return true; }

    [[nodiscard]] QCoro::Task<Result<void>> connect() override;
    void cancelConnect() override;
    QCoro::Task<> restore() override;
    QCoro::Task<> disconnect() override;
    [[nodiscard]] QCoro::Task<Result<BroadcastStart>> beginBroadcast(BroadcastInfo info) override;
    [[nodiscard]] QCoro::Task<Result<void>> confirmLive() override;
    QCoro::Task<> endBroadcast() override;

    // The user's Twitch id once the account was read.
    [[nodiscard]] std::optional<QString> userId() const { return _userId; }
    // When the access token expires.
    [[nodiscard]] std::optional<QDateTime> expiresAt() const { return _expiresAt; }

    // An answer of Twitch as a map: the JSON object of the body with "status" (the HTTP status,
    // unless the body has its own) and, for a status above 399, "error" (the body's own, else its
    // "message", else "HTTP " and the status). An empty body gives only the status; a body that is
    // no JSON object gives "unexpected reply", one that is no JSON at all "unreadable reply".
    [[nodiscard]] static QJsonObject _decode(const HttpReply &reply);
    // A request that got no answer: {"error": "network", "message": "network: " and why}.
    [[nodiscard]] static QJsonObject _networkError(const AppError &error);
    [[nodiscard]] static bool isNetworkError(const QJsonObject &answer);

private:
    // A usable access token, or what to answer instead of a Helix request: {"error": "no token",
    // "status": 401} when there is none, a network error when none could be had for want of a
    // connection.
    using Token = std::expected<QString, QJsonObject>;
    // Twitch's reply to a Helix request, or what to answer instead when it couldn't be sent or
    // got no answer.
    using HelixReply = std::expected<HttpReply, QJsonObject>;

    [[nodiscard]] QString _clientId() const;
    [[nodiscard]] HttpHeaders _headers(const QString &token) const;
    [[nodiscard]] QUrl _oauth(const QString &path) const;
    [[nodiscard]] QUrl _helix(const QString &resource) const;
    [[nodiscard]] QUrl _channelPage() const;

    [[nodiscard]] QCoro::Task<QJsonObject> _post(QUrl address, HttpFields fields);
    [[nodiscard]] QCoro::Task<QJsonObject> _helixGet(QString resource, HttpFields query = {});
    [[nodiscard]] QCoro::Task<QJsonObject> _helixPatch(HttpFields query, QJsonObject body);
    // Sends a Helix request with the headers of a usable token.
    [[nodiscard]] QCoro::Task<HelixReply> _helixSend(HttpRequest request);

    [[nodiscard]] QCoro::Task<Token> _token();
    [[nodiscard]] QCoro::Task<Token> _refresh();
    // Takes the tokens of a token answer and stores them; an error when the store didn't keep them.
    QCoro::Task<Result<void>> _takeTokens(QJsonObject answer);
    [[nodiscard]] QCoro::Task<AccountRead> _loadAccount();
    // The device login itself; `connect` logs how it ended.
    [[nodiscard]] QCoro::Task<Result<void>> _signIn();
    // One ask of the device login: has the user agreed?
    [[nodiscard]] QCoro::Task<DeviceCodePoll::Answer> _pollToken(QString deviceCode);
    QCoro::Task<> _watchViewers(QString userId, int broadcast);
    // Revokes one token at Twitch; the answer isn't examined.
    QCoro::Task<> _revoke(QString token);

    // The broadcast `broadcast` is still the one on.
    [[nodiscard]] bool _isCurrent(int broadcast) const { return _live && broadcast == _broadcast; }

    ConnectorStore _store;
    Clock &_clock;
    TwitchEndpoints _endpoints;
    HttpClient *_http;
    std::optional<QString> _accessToken;
    std::optional<QString> _refreshToken;
    std::optional<QDateTime> _expiresAt;
    std::optional<QString> _userId;
    std::optional<QString> _login;
    std::optional<QString> _displayName;
    // The sign-in under way; a newer one replaces it.
    DeviceLogin _deviceLogin;
    // Counts sign-ins and sign-outs, so that a token refresh that ends after a sign-out doesn't
    // store its tokens again.
    int _account = 0;
    bool _live = false;
    // Counts broadcasts begun and ended; a watcher ends once its broadcast is no longer current.
    int _broadcast = 0;
};

} // namespace beamup
