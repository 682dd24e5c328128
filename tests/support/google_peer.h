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
#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>

#include <functional>
#include <optional>

namespace beamup::test {

// A stand-in for Google's sign-in and the YouTube Data API on 127.0.0.1 and a free port, written
// from what the app expects of them:
// - GET /o/oauth2/v2/auth, the sign-in page: checks the client, the loopback redirect, the scope
//   (YouTube's, or "openid email profile" of the account's sign-in) and the PKCE challenge, then
//   sends the browser back (302) with a code and the state, or with an error;
// - POST /token: the code exchange, which recomputes the challenge from the verifier, and the
//   refresh; unknown, used or revoked grants get "invalid_grant"; an "openid" sign-in also gets
//   an ID token naming the Google account that signed in (see `idTokenAccount`);
// - POST /revoke: records the token and revokes it;
// - under /youtube/v3 the Data API, each request only with a bearer token it issued:
//   GET channels?mine=true, and a small model of live streams and broadcasts: liveStreams
//   (list the account's, get by id, insert), liveBroadcasts (list the active ones, get by id,
//   insert, delete), liveBroadcasts/bind, liveBroadcasts/transition, videos (the viewers) and
//   liveChat/messages (a broadcast's chat messages, a page at a time from a page token).
//   A stream is active while its ingest receives (as the test says); a bound broadcast then
//   starts by itself (ready, liveStarting, live at the next reads) unless the automatic start is
//   made to stall; a transition to "live" needs an active stream.
// Any answer can be scripted in advance for a path (errors, a hang), and the access tokens issued
// so far can be made to stop working.
class GooglePeer : public QObject {
    Q_OBJECT

public:
    // A Google account, as an ID token names it.
    struct Account {
        // "sub": Google's id of the account.
        QString id = QStringLiteral("108532190674455123071");
        QString email = QStringLiteral("ada@example.com");
        QString name = QStringLiteral("Ada Lovelace");

        friend bool operator==(const Account &, const Account &) = default;
    };

    struct Options {
        QString clientId = QStringLiteral("beamup-test.apps.example");
        // Required of every token request when set, refused when not.
        std::optional<QString> clientSecret = QStringLiteral("beamup-test-client-secret");
        // The channel of the signed-in account; none for an account without one.
        std::optional<QString> channelTitle = QStringLiteral("Storm Chasers Live");
        // "expires_in" of the token answers.
        int expiresIn = 3599;
        // The ingest servers of new streams; none leaves the address out.
        std::optional<QString> ingestionAddress = QStringLiteral("rtmp://127.0.0.1:1/live2");
        std::optional<QString> rtmpsIngestionAddress = QStringLiteral("rtmps://127.0.0.1:1/live2");
        // The account the user picks at the sign-in page.
        Account account;
    };

    struct LiveStream {
        QString id;
        QString title;
        QString streamName;
        std::optional<QString> ingestionAddress;
        std::optional<QString> rtmpsIngestionAddress;
        // Set by the test (or the ingest probe): video arrives at the ingest.
        bool active = false;
    };

    struct LiveBroadcast {
        QString id;
        // The body it was created with.
        QJsonObject body;
        std::optional<QString> boundStreamId;
        QString lifeCycleStatus = QStringLiteral("created");
        // "concurrentViewers" while live: any JSON value the test sets.
        QJsonValue viewers = QStringLiteral("0");
        bool ended = false;
        // Its live chat ("snippet.liveChatId"); none for a broadcast without one.
        std::optional<QString> liveChatId;

        [[nodiscard]] QString title() const;
        [[nodiscard]] QString privacy() const;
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
    // The user picks this account at the next sign-ins.
    void setAccount(Account account) { _options.account = std::move(account); }
    // The next request to `path` (for example "/token" or "/youtube/v3/channels"), with this
    // method when one is given, gets this answer instead of its own; it is still recorded and
    // changes nothing. Several are used in order.
    void answerNext(const QString &path, LocalHttpResponse response, const QByteArray &method = {});
    // Every access token issued so far stops working (the Data API answers 401).
    void expireAccessTokens();
    // The user took the app's access away: every token issued so far stops working, refresh
    // tokens included.
    void revokeAll();
    // Called with each request as it arrives, before it is answered.
    void setOnRequest(std::function<void(const LocalHttpRequest &)> onRequest) { _onRequest = std::move(onRequest); }

    // The Data API model.
    void addStream(LiveStream stream) { _streams.append(std::move(stream)); }
    void addBroadcast(LiveBroadcast broadcast) { _broadcasts.append(std::move(broadcast)); }
    // Video arrives at (or stops arriving at) the ingest of every stream.
    void setIngestActive(bool active) { _ingestActive = active; }
    // Asked whenever a stream's state is read: true while its ingest receives; replaces
    // `setIngestActive`.
    void setIngestProbe(std::function<bool(const LiveStream &)> probe) { _ingestProbe = std::move(probe); }
    // YouTube's automatic start stalls: a bound broadcast stays "ready" until started by hand.
    void setAutoStartStalls(bool stalls) { _autoStartStalls = stalls; }
    // YouTube changes a broadcast's state by itself ("complete", "revoked", …).
    void setLifeCycle(const QString &broadcastId, const QString &state);
    void setViewers(const QString &broadcastId, QJsonValue viewers);
    // A broadcast's chat message, as liveChat/messages lists it ("snippet.type" "textMessageEvent"
    // unless the message says otherwise).
    void setLiveChatId(const QString &broadcastId, std::optional<QString> liveChatId);
    void addChatMessage(const QString &liveChatId, QJsonObject message);
    // The "pollingIntervalMillis" of the chat lists; none leaves it out.
    void setChatPollingInterval(std::optional<int> milliseconds) { _chatPollingInterval = milliseconds; }
    // A chat message in the list's shape.
    [[nodiscard]] static QJsonObject chatMessage(const QString &id, const QString &text, const QString &author,
                                                 const QString &type = QStringLiteral("textMessageEvent"));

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
    // The account an ID token issued here names; none for any other text.
    [[nodiscard]] std::optional<Account> idTokenAccount(const QString &idToken) const;
    // The tokens sent to /revoke, in order.
    [[nodiscard]] const QStringList &revoked() const { return _revokedTokens; }
    [[nodiscard]] const QList<LiveStream> &streams() const { return _streams; }
    // Every broadcast created and not deleted, oldest first.
    [[nodiscard]] const QList<LiveBroadcast> &broadcasts() const { return _broadcasts; }
    [[nodiscard]] std::optional<LiveBroadcast> broadcast(const QString &id) const;
    // The ids of the broadcasts deleted, in order.
    [[nodiscard]] const QStringList &deleted() const { return _deleted; }
    // The transitions asked for, as "<id> <state>", in order, granted or not.
    [[nodiscard]] const QStringList &transitions() const { return _transitions; }

private:
    struct PendingCode {
        QString challenge;
        QString redirectUri;
        QString scope;
        Account account;
    };

    LocalHttpResponse _answer(const LocalHttpRequest &request);
    LocalHttpResponse _authorize(const LocalHttpRequest &request);
    LocalHttpResponse _token(const LocalHttpRequest &request);
    LocalHttpResponse _revoke(const LocalHttpRequest &request);
    LocalHttpResponse _api(const LocalHttpRequest &request, const QString &resource);
    // Tokens for a grant of `scope`; with "openid" in it, an ID token naming `account` too.
    LocalHttpResponse _tokens(bool withRefresh, const QString &scope, const std::optional<Account> &account = {});
    LocalHttpResponse _liveStreams(const LocalHttpRequest &request);
    LocalHttpResponse _liveBroadcasts(const LocalHttpRequest &request);
    LocalHttpResponse _bind(const LocalHttpRequest &request);
    LocalHttpResponse _transition(const LocalHttpRequest &request);
    LocalHttpResponse _videos(const LocalHttpRequest &request);
    LocalHttpResponse _chatMessages(const LocalHttpRequest &request);
    [[nodiscard]] bool _isActive(const LiveStream &stream) const;
    [[nodiscard]] QJsonObject _streamJson(const LiveStream &stream) const;
    LiveStream *_stream(const QString &id);
    LiveBroadcast *_broadcast(const QString &id);

    struct Scripted {
        QByteArray method;
        LocalHttpResponse response;
    };

    Options _options;
    LocalHttpServer _server;
    QMap<QString, QList<Scripted>> _scripted;
    std::optional<QString> _authorizeError;
    bool _giveRefreshToken = true;
    int _issued = 0;
    QMap<QString, PendingCode> _codes;
    QSet<QString> _accessTokens;
    QMap<QString, Account> _idTokens;
    QStringList _refreshTokens;
    QSet<QString> _revokedRefresh;
    QStringList _revokedTokens;
    QMap<QString, int> _grants;
    QList<LiveStream> _streams;
    QList<LiveBroadcast> _broadcasts;
    QStringList _deleted;
    QStringList _transitions;
    bool _ingestActive = false;
    std::function<bool(const LiveStream &)> _ingestProbe;
    bool _autoStartStalls = false;
    QMap<QString, QList<QJsonObject>> _chats;
    std::optional<int> _chatPollingInterval;
    std::function<void(const LocalHttpRequest &)> _onRequest;
};

} // namespace beamup::test
