#pragma once

#include "local_http_server.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

namespace beamup::test {

// A stand-in for Facebook's Graph API on 127.0.0.1 and a free port, under "/v26.0/": the device
// login ("device/login", "device/login_status") with the app token, the account ("me",
// "me/permissions", "me/accounts"), dropping the app's permissions, and live videos on the profile
// ("me") and the Pages: made, given an audience, ended, asked for their status, viewers and
// comments. GET requests must carry a token it handed out in "Authorization" (never in the
// address); POSTs carry it in the form. The answers to the sign-in's polls follow a script; each
// live video's status, audience, viewers and comments are the test's to set, and its push
// address points at the ingest the test names.
class FacebookPeer : public QObject {
    Q_OBJECT

public:
    struct Page {
        QString id;
        QString name;
        // None: the Page comes without a token of its own.
        std::optional<QString> token;
    };

    struct Options {
        QString appId = QStringLiteral("fb-test-app");
        QString clientToken = QStringLiteral("fb-test-client-token");
        QString profileName = QStringLiteral("Dana Storm");
        QList<Page> pages = {
            {QStringLiteral("201"), QStringLiteral("Plains Storm Chasers"), QStringLiteral("page-token-201-Qv8Lm")},
            {QStringLiteral("202"), QStringLiteral("Twister Alley"), QStringLiteral("page-token-202-Wd3Rx")},
        };
        // The permission to read comments on Pages was granted.
        bool canReadComments = true;
        // Empty leaves the field out.
        QString userCode = QStringLiteral("FBCD-2741");
        // What the device answer says; none leaves the field out.
        std::optional<int> deviceLifetime = 420;
        std::optional<int> deviceInterval = 5;
        std::optional<QString> verificationUri{};
        // Where live videos push to: the stream key is appended.
        QString ingest = QStringLiteral("rtmp://127.0.0.1:1935/rtmp/");
        // What Facebook shows as the audience of a live video on the profile whatever was asked
        // (as when the app's business-integration setting is "Only me"); none: what was asked.
        std::optional<QString> profileShownAs{};
    };

    // How the peer answers one poll of a sign-in.
    enum class Poll { pending, slowDown, expired, refused, granted };

    // One live video as the peer keeps it.
    struct LiveVideo {
        QString id;
        // "me" or the Page's id.
        QString target;
        QString title;
        // The audience asked for when it was made, and the one it has now.
        QString askedPrivacy;
        QString privacy;
        QString streamKey;
        QString token;
        QString status = QStringLiteral("UNPUBLISHED");
        bool ended = false;
        QJsonValue views = 0;
        // Oldest first.
        QList<QJsonObject> comments;
    };

    explicit FacebookPeer(Options options, QObject *parent = nullptr);
    FacebookPeer() : FacebookPeer(Options{}) {}

    [[nodiscard]] const Options &options() const { return _options; }
    [[nodiscard]] QUrl graphUrl() const;
    [[nodiscard]] QUrl webUrl() const;

    // Scripting.
    // The answers of the next sign-in polls, in order; once they are used up, polls stay pending.
    void setPolls(QList<Poll> polls) { _polls = std::move(polls); }
    // Hands out a user token as a sign-in would (for a sign-in saved earlier).
    [[nodiscard]] QString issueToken();
    // User tokens handed out so far are refused from now on.
    void expireTokens() { _userTokens.clear(); }
    void setPages(QList<Page> pages) { _options.pages = std::move(pages); }
    // Requests whose path starts with this ("/v26.0/", "/" for all) get an answer cut off, as
    // from a host that can't be reached; an empty text ends it.
    void setUnreachable(QByteArray pathPrefix) { _unreachable = std::move(pathPrefix); }
    // The next request with this method and path gets this answer instead (it is still recorded).
    void answerNext(const QByteArray &method, const QByteArray &path, LocalHttpResponse response);
    // A Graph API error answer.
    [[nodiscard]] static LocalHttpResponse error(int code, const QString &message, int subcode = 0, int status = 400);
    // The live video's status ("LIVE" once Facebook shows it), viewers (any JSON value; undefined
    // leaves the field out), and a new comment (author none: no "from").
    void setStatus(const QString &videoId, const QString &status);
    void setViews(const QString &videoId, const QJsonValue &views);
    void addComment(const QString &videoId, const std::optional<QString> &author, const QString &message);

    // Inspection.
    [[nodiscard]] const QList<LocalHttpRequest> &requests() const { return _server.requests(); }
    [[nodiscard]] QList<LocalHttpRequest> requestsFor(const QByteArray &method, const QByteArray &path) const;
    // Live videos in the order they were made.
    [[nodiscard]] const QList<LiveVideo> &videos() const { return _videos; }
    [[nodiscard]] const LiveVideo *video(const QString &videoId) const;
    // Tokens whose permissions were dropped, in order.
    [[nodiscard]] const QStringList &dropped() const { return _dropped; }
    // The device code of the last sign-in begun.
    [[nodiscard]] QString deviceCode() const { return _deviceCode; }
    [[nodiscard]] QString appToken() const { return _options.appId + u'|' + _options.clientToken; }

signals:
    // A request arrived; it is answered after the listeners have run, so they can change the
    // answer.
    void requestReceived(const QByteArray &method, const QByteArray &path);

private:
    LocalHttpResponse _answer(const LocalHttpRequest &request);
    LocalHttpResponse _device(const LocalHttpRequest &request);
    LocalHttpResponse _loginStatus(const LocalHttpRequest &request);
    LocalHttpResponse _me(const LocalHttpRequest &request, const QString &rest);
    LocalHttpResponse _makeVideo(const LocalHttpRequest &request, const QString &target);
    LocalHttpResponse _videoGet(const LocalHttpRequest &request, LiveVideo &video);
    LocalHttpResponse _videoPost(const LocalHttpRequest &request, LiveVideo &video);
    LocalHttpResponse _comments(const LocalHttpRequest &request, LiveVideo &video);
    // The token of a GET, from its Authorization header.
    [[nodiscard]] static QString _bearer(const LocalHttpRequest &request);
    [[nodiscard]] std::optional<Page> _page(const QString &id) const;
    [[nodiscard]] LiveVideo *_video(const QString &id);

    Options _options;
    LocalHttpServer _server;
    QList<Poll> _polls;
    QMap<QByteArray, QList<LocalHttpResponse>> _next;
    QByteArray _unreachable;
    QSet<QString> _userTokens;
    QString _deviceCode;
    int _deviceCount = 0;
    int _tokenCount = 0;
    QList<LiveVideo> _videos;
    QStringList _dropped;
    int _commentCount = 0;
};

} // namespace beamup::test
