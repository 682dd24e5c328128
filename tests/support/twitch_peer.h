#pragma once

#include "local_http_server.h"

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

// A stand-in for Twitch on 127.0.0.1 and a free port: the OAuth device flow, token refresh and
// revocation under "/oauth2/", and the Helix resources the app uses under "/helix/" ("users",
// "channels", "streams/key", "streams"). OAuth forms must carry its client id; Helix requests its
// client id in "Client-Id" and, in "Authorization", a bearer token it handed out and still
// honours, else 401. The answers to the sign-in's token polls follow a script; the channel's live
// state, viewer count and stream key are the test's to set.
class TwitchPeer : public QObject {
    Q_OBJECT

public:
    struct Options {
        QString clientId = QStringLiteral("twitch-test-client");
        QString userId = QStringLiteral("141981764");
        QString login = QStringLiteral("stormchaser");
        QString displayName = QStringLiteral("StormChaser");
        QString streamKey = QStringLiteral("live_141981764_p33rK3yOfTheTwitchStandIn");
        QString userCode = QStringLiteral("WDJB-MJHT");
        // What the device answer says; none leaves the field out.
        std::optional<int> deviceLifetime = 1800;
        std::optional<int> deviceInterval = 5;
        // What token answers say; none leaves the field out.
        std::optional<int> tokenLifetime = 14400;
        bool tokenAnswersHaveRefresh = true;
        // The sign-in's polls are answered in the device-grant standard's words: an "error"
        // ("authorization_pending", "slow_down", "expired_token", "access_denied") and no message.
        bool standardPollAnswers = false;
    };

    // How the peer answers one token poll of a sign-in.
    enum class Poll { pending, slowDown, expired, denied, granted };

    explicit TwitchPeer(Options options, QObject *parent = nullptr);
    TwitchPeer() : TwitchPeer(Options{}) {}

    [[nodiscard]] const Options &options() const { return _options; }
    // The OAuth host, the Helix base and the web site, all on this server.
    [[nodiscard]] QUrl oauthUrl() const;
    [[nodiscard]] QUrl helixUrl() const;
    [[nodiscard]] QUrl webUrl() const;

    // Scripting.
    // The answers of the next token polls, in order; once they are used up, polls stay pending.
    void setPolls(QList<Poll> polls) { _polls = std::move(polls); }
    // Hands out a pair of tokens as a sign-in would (for a sign-in saved earlier).
    [[nodiscard]] std::pair<QString, QString> issueTokens();
    // Access tokens handed out so far are refused from now on; refresh tokens still work.
    void expireAccessTokens() { _validAccess.clear(); }
    // Refresh requests are refused.
    void setRefuseRefresh(bool refuse) { _refuseRefresh = refuse; }
    // Requests whose path starts with this ("/oauth2/", "/helix/", "/" for all) get an answer
    // cut off, as from a host that can't be reached; an empty text ends it.
    void setUnreachable(QByteArray pathPrefix) { _unreachable = std::move(pathPrefix); }
    // The next request for this path gets this answer instead (it is still recorded).
    void answerNext(const QByteArray &path, LocalHttpResponse response) { _next[path].append(std::move(response)); }
    void setStreamKey(QString key) { _options.streamKey = std::move(key); }
    // The channel is live with this many viewers, or not live.
    void setLive(bool live, int viewers = 0);

    // Inspection.
    [[nodiscard]] const QList<LocalHttpRequest> &requests() const { return _server.requests(); }
    // The requests for this path, oldest first.
    [[nodiscard]] QList<LocalHttpRequest> requestsFor(const QByteArray &path) const;
    // The titles set on the channel, in order.
    [[nodiscard]] const QStringList &titles() const { return _titles; }
    // The tokens revoked, in order.
    [[nodiscard]] const QStringList &revoked() const { return _revoked; }
    // The device code of the last sign-in begun.
    [[nodiscard]] QString deviceCode() const { return _deviceCode; }

signals:
    // A request arrived; it is answered after the listeners have run, so they can change the
    // answer.
    void requestReceived(const QByteArray &path);

private:
    LocalHttpResponse _answer(const LocalHttpRequest &request);
    LocalHttpResponse _oauth(const LocalHttpRequest &request);
    LocalHttpResponse _helix(const LocalHttpRequest &request);
    LocalHttpResponse _device(const LocalHttpRequest &request);
    LocalHttpResponse _token(const LocalHttpRequest &request);
    LocalHttpResponse _grant(bool fresh);

    Options _options;
    LocalHttpServer _server;
    QList<Poll> _polls;
    QMap<QByteArray, QList<LocalHttpResponse>> _next;
    QByteArray _unreachable;
    QSet<QString> _validAccess;
    QSet<QString> _validRefresh;
    QString _deviceCode;
    int _deviceCount = 0;
    int _tokenCount = 0;
    bool _refuseRefresh = false;
    bool _live = false;
    int _viewers = 0;
    QStringList _titles;
    QStringList _revoked;
};

} // namespace beamup::test
