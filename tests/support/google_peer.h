#pragma once

#include "local_http_server.h"

#include "services/platforms/google_endpoints.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace beamup::test {

// A stand-in for Google's sign-in and the YouTube Data API on 127.0.0.1 and a free port, written
// from what the app expects of them:
// - GET /o/oauth2/v2/auth, the sign-in page: checks the client, the loopback redirect and the
//   PKCE challenge, then sends the browser back (302) with a code and the state, or with an error;
// - POST /token: the code exchange, which recomputes the challenge from the verifier, and the
//   refresh; unknown, used or revoked grants get "invalid_grant";
// - POST /revoke: records the token and revokes it;
// - under /youtube/v3 the Data API, each request only with a bearer token it issued:
//   GET channels?mine=true.
// Any answer can be scripted in advance for a path (errors, a hang), and the access tokens issued
// so far can be made to stop working.
class GooglePeer : public QObject {
    Q_OBJECT

public:
    struct Options {
        QString clientId = QStringLiteral("beamup-test.apps.example");
        // Required of every token request when set, refused when not.
        std::optional<QString> clientSecret = QStringLiteral("beamup-test-client-secret");
        // The channel of the signed-in account; none for an account without one.
        std::optional<QString> channelTitle = QStringLiteral("Storm Chasers Live");
        // "expires_in" of the token answers.
        int expiresIn = 3599;
    };

    explicit GooglePeer(Options options, QObject *parent = nullptr);
    GooglePeer() : GooglePeer(Options{}) {}

    // The four addresses of the service below this stand-in.
    [[nodiscard]] GoogleEndpoints endpoints() const;
    [[nodiscard]] const Options &options() const { return _options; }

    // Scripting.
    // The sign-in page sends the browser back with this "error" instead of a code.
    void setAuthorizeError(std::optional<QString> error) { _authorizeError = std::move(error); }
    // The code exchange answers without a refresh token.
    void setGiveRefreshToken(bool give) { _giveRefreshToken = give; }
    void setChannelTitle(std::optional<QString> title) { _options.channelTitle = std::move(title); }
    // The next request to `path` (for example "/token" or "/youtube/v3/channels") gets this
    // answer instead of its own; it is still recorded. Several are used in order.
    void answerNext(const QString &path, LocalHttpResponse response);
    // Every access token issued so far stops working (the Data API answers 401).
    void expireAccessTokens();

    // A Data API error answer in the service's shape, with one reason.
    [[nodiscard]] static LocalHttpResponse apiError(int status, const QString &reason, const QString &message);
    // A token endpoint error answer: status 400 and {"error": error}.
    [[nodiscard]] static LocalHttpResponse tokenError(const QString &error);

    // Inspection.
    [[nodiscard]] const QList<LocalHttpRequest> &requests() const { return _server.requests(); }
    // The requests to one path, oldest first.
    [[nodiscard]] QList<LocalHttpRequest> requestsTo(const QString &path) const;
    // How many tokens were granted for this grant type ("authorization_code", "refresh_token").
    [[nodiscard]] int grants(const QString &grantType) const { return _grants.value(grantType); }
    // The refresh tokens issued, oldest first.
    [[nodiscard]] const QStringList &refreshTokens() const { return _refreshTokens; }
    // The tokens sent to /revoke, in order.
    [[nodiscard]] const QStringList &revoked() const { return _revokedTokens; }

private:
    struct PendingCode {
        QString challenge;
        QString redirectUri;
    };

    LocalHttpResponse _answer(const LocalHttpRequest &request);
    LocalHttpResponse _authorize(const LocalHttpRequest &request);
    LocalHttpResponse _token(const LocalHttpRequest &request);
    LocalHttpResponse _revoke(const LocalHttpRequest &request);
    LocalHttpResponse _api(const LocalHttpRequest &request, const QString &resource);
    LocalHttpResponse _tokens(bool withRefresh);

    Options _options;
    LocalHttpServer _server;
    QMap<QString, QList<LocalHttpResponse>> _scripted;
    std::optional<QString> _authorizeError;
    bool _giveRefreshToken = true;
    int _issued = 0;
    QMap<QString, PendingCode> _codes;
    QSet<QString> _accessTokens;
    QStringList _refreshTokens;
    QSet<QString> _revokedRefresh;
    QStringList _revokedTokens;
    QMap<QString, int> _grants;
};

} // namespace beamup::test
