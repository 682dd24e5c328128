#pragma once

#include "core/clock.h"
#include "platform/url_opener.h"
#include "services/http_client.h"
#include "services/platforms/google_endpoints.h"
#include "services/platforms/platform_connector.h"

#include <QDateTime>
#include <QJsonObject>
#include <QPointer>

#include <chrono>

namespace beamup {

class LoopbackListener;
class SecureStore;

// The YouTube destination. It signs the user in to their Google account in the default browser
// (authorization code with PKCE, the browser coming back to a listener on 127.0.0.1), keeps the
// refresh token in the secure store and the access token in memory, refreshes it when it runs
// out or is refused, revokes it on sign-out, and sends every YouTube Data API request.
class YouTubeConnector final : public PlatformConnector {
    Q_OBJECT

public:
    static inline const QString kTag = QStringLiteral("youtube");
    // What the app may do with the account: manage its YouTube broadcasts, over TLS only.
    static inline const QString kScope = QStringLiteral("https://www.googleapis.com/auth/youtube.force-ssl");

    // The waits of the connector, fixed for its life.
    struct Timings {
        // How long the browser has to come back from the sign-in page.
        std::chrono::milliseconds redirectLimit{300'000};
        // Limit of every token and Data API request.
        std::chrono::milliseconds requestLimit{30'000};
        // Limit of the revocation at sign-out, so that signing out never hangs.
        std::chrono::milliseconds revokeLimit{30'000};
    };

    struct Options {
        Clock *clock = &Clock::system();
        Timings timings;
        GoogleEndpoints endpoints;
    };

    YouTubeConnector(UrlOpener openUrl, SecureStore &secureStore, Options options, QObject *parent = nullptr);
    YouTubeConnector(UrlOpener openUrl, SecureStore &secureStore) : YouTubeConnector(std::move(openUrl), secureStore, Options{}) {}

    [[nodiscard]] QString id() const override { return QStringLiteral("youtube"); }
    [[nodiscard]] QString kind() const override { return QStringLiteral("youtube"); }
    [[nodiscard]] QString displayName() const override { return QStringLiteral("YouTube"); }
    // The channel's title.
    [[nodiscard]] std::optional<QString> accountLabel() const override { return _channelTitle; }
    [[nodiscard]] std::optional<QString> attentionMessage() const override;
    // YouTube is configured in this installation.
    [[nodiscard]] bool isAvailable() const override;
    [[nodiscard]] ConnectionStatus status() const override { return _status; }
    [[nodiscard]] bool supportsPrivateTest() const override { return true; }
    [[nodiscard]] std::optional<AuthPrompt> authPrompt() const override { return _prompt; }

    [[nodiscard]] QCoro::Task<Result<void>> connect() override;
    // Ends the wait for the browser; `connect` then fails as cancelled.
    void cancelConnect() override;
    QCoro::Task<> restore() override;
    QCoro::Task<> disconnect() override;
    [[nodiscard]] QCoro::Task<Result<BroadcastStart>> beginBroadcast(BroadcastInfo info) override;
    [[nodiscard]] QCoro::Task<Result<void>> confirmLive() override;
    QCoro::Task<> endBroadcast() override;

    // The answers of the service as the connector reads them; pure, so tests give them tables.
    // A JSON object as it is; any other JSON value v as {"value": v}; anything else as {"raw": text}.
    [[nodiscard]] static QJsonObject _decode(const QByteArray &text);
    // When a token of this answer stops working: `now` plus its "expires_in" seconds, or one
    // hour when that is missing or absurd (not a number of seconds from 1 to a day).
    [[nodiscard]] static QDateTime _expiryFrom(const QJsonObject &answer, const QDateTime &now);
    // The error of a Data API answer with this status and decoded body, with the sentence for the
    // user; none when the body's error has a shape that can't be read.
    [[nodiscard]] static std::optional<AppError> _explain(int status, const QJsonObject &body);

private:
    using Params = QMap<QString, QString>;

    // `connect` from the random values to the read channel; the caller cleans up after it.
    [[nodiscard]] QCoro::Task<Result<void>> _signIn();
    [[nodiscard]] QCoro::Task<Result<void>> _ensureAccess();
    [[nodiscard]] QCoro::Task<Result<void>> _refresh();
    [[nodiscard]] QCoro::Task<Result<QJsonObject>> _tokenRequest(HttpFields fields);
    [[nodiscard]] QCoro::Task<Result<QJsonObject>> _apiSend(QByteArray method, QString path, HttpFields query,
                                                            std::optional<QJsonObject> body, bool retried = false);
    [[nodiscard]] QCoro::Task<Result<QJsonObject>> _apiGet(QString path, HttpFields query);
    // Stores a new sign-in: its refresh token and channel; the earlier account's stream is forgotten.
    [[nodiscard]] QCoro::Task<Result<void>> _keep(QString refreshToken, std::optional<QString> channel);
    // The title of the signed-in account's channel (none when it has none).
    [[nodiscard]] QCoro::Task<Result<std::optional<QString>>> _loadChannel();

    void _setStatus(ConnectionStatus status);
    void _setPrompt(std::optional<AuthPrompt> prompt);

    QPointer<SecureStore> _store;
    HttpClient *_http;
    UrlOpener _openUrl;
    Clock &_clock;
    Timings _timings;
    GoogleEndpoints _endpoints;
    ConnectionStatus _status = ConnectionStatus::disconnected;
    std::optional<QString> _channelTitle;
    std::optional<AuthPrompt> _prompt;
    std::optional<QString> _refreshToken;
    std::optional<QString> _accessToken;
    std::optional<QDateTime> _accessExpiry;
    // The reusable live stream of the account.
    std::optional<QString> _streamId;
    // Counts sign-ins and sign-outs: a token that arrives for an earlier one is dropped.
    quint64 _account = 0;
    // The listener waiting for the browser while `connect` runs.
    QPointer<LoopbackListener> _redirect;
};

} // namespace beamup
