/*
 * Answers a local HTTP server's requests with scripted JSON in the shape of the Graph API, keeping
 * sign-in, token and live-video state in memory between requests. Every request goes through
 * _answer, which emits requestReceived first and then applies the test's overrides in order: the
 * unreachable prefix, then a queued answer for the exact method and path. Only after that does it
 * route by the path under the version prefix to the device-login, account, video-creation and
 * per-video handlers. User tokens are accepted only if issueToken handed them out, directly or
 * through a granted poll; Page videos instead check the Page's own token.
 */
#include "facebook_peer.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace beamup::test {

namespace {

// Every routed path must begin with this; _answer strips it before matching, so
// "/v26.0/me/accounts" becomes "me/accounts".
const QByteArray kBase = "/v26.0/";
// The device login must send exactly this text, in this order; a reordered or shorter scope gets
// an error.
const QString kScope = QStringLiteral("publish_video,pages_show_list,pages_manage_posts,pages_read_engagement,"
                                      "business_management,pages_read_user_content");

// Passes the status through, so error answers keep theirs, 400 unless the caller chose another.
LocalHttpResponse jsonAnswer(int status, const QJsonObject &body)
{
    return LocalHttpResponse::json(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// Returns the first match; an absent field and an empty one both give an empty string, so callers
// that must tell them apart use hasField.
QString valueOf(const QList<std::pair<QString, QString>> &fields, const QString &name)
{
    for (const auto &[key, value] : fields) {
        if (key == name)
            return value;
    }
    return {};
}

bool hasField(const QList<std::pair<QString, QString>> &fields, const QString &name)
{
    for (const auto &field : fields) {
        if (field.first == name)
            return true;
    }
    return false;
}

// The shared answer for every failed user or video token check.
LocalHttpResponse badToken()
{
    return FacebookPeer::error(190, QStringLiteral("Invalid OAuth access token - Cannot parse access token"));
}

} // namespace

// The server's callback captures this, so every request is answered by _answer on this object.
FacebookPeer::FacebookPeer(Options options, QObject *parent)
    : QObject(parent)
    , _options(std::move(options))
    , _server([this](const LocalHttpRequest &request) { return _answer(request); })
{
}

QUrl FacebookPeer::graphUrl() const { return _server.url(QString()); }

QUrl FacebookPeer::webUrl() const { return _server.url(QStringLiteral("/web")); }

// The count is put into the text, so each call gives a distinct token; it stays accepted until
// expireTokens runs or its permissions are dropped.
QString FacebookPeer::issueToken()
{
    ++_tokenCount;
    const QString token = QStringLiteral("EAAfbUserToken%1Zq7Wm").arg(_tokenCount);
    _userTokens.insert(token);
    return token;
}

// The key joins method and path with a space, the same way _answer looks it up; several answers
// for one key are served first in, first out.
void FacebookPeer::answerNext(const QByteArray &method, const QByteArray &path, LocalHttpResponse response)
{
    _next[method + ' ' + path].append(std::move(response));
}

// A subcode of 0 leaves error_subcode out of the answer.
LocalHttpResponse FacebookPeer::error(int code, const QString &message, int subcode, int status)
{
    QJsonObject error{{QStringLiteral("message"), message},
                      {QStringLiteral("type"), QStringLiteral("OAuthException")},
                      {QStringLiteral("code"), code},
                      {QStringLiteral("fbtrace_id"), QStringLiteral("AbCdEfGh123")}};
    if (subcode != 0)
        error.insert(QStringLiteral("error_subcode"), subcode);
    return jsonAnswer(status, {{QStringLiteral("error"), error}});
}

void FacebookPeer::setStatus(const QString &videoId, const QString &status)
{
    if (LiveVideo *video = _video(videoId))
        video->status = status;
}

void FacebookPeer::setViews(const QString &videoId, const QJsonValue &views)
{
    if (LiveVideo *video = _video(videoId))
        video->views = views;
}

// An unknown video id is ignored and does not advance the count. The count is shared by all
// videos, so comment ids stay distinct. The seconds are the count mod 60, padded to two digits:
// count 61 gives "01", so times repeat after 60 comments.
void FacebookPeer::addComment(const QString &videoId, const std::optional<QString> &author, const QString &message)
{
    LiveVideo *video = _video(videoId);
    if (!video)
        return;
    ++_commentCount;
    QJsonObject comment{{QStringLiteral("id"), QStringLiteral("%1_%2").arg(videoId).arg(_commentCount)},
                        {QStringLiteral("message"), message},
                        {QStringLiteral("created_time"), QStringLiteral("2026-05-04T21:00:%1+0000").arg(_commentCount % 60, 2, 10, QLatin1Char('0'))}};
    if (author)
        comment.insert(QStringLiteral("from"), QJsonObject{{QStringLiteral("name"), *author}, {QStringLiteral("id"), QStringLiteral("5150")}});
    video->comments.append(comment);
}

// Scans the server's record in arrival order and keeps requests whose method and path both match
// exactly.
QList<LocalHttpRequest> FacebookPeer::requestsFor(const QByteArray &method, const QByteArray &path) const
{
    QList<LocalHttpRequest> found;
    for (const LocalHttpRequest &request : requests()) {
        if (request.method == method && request.path() == path)
            found.append(request);
    }
    return found;
}

const FacebookPeer::LiveVideo *FacebookPeer::video(const QString &videoId) const
{
    for (const LiveVideo &video : _videos) {
        if (video.id == videoId)
            return &video;
    }
    return nullptr;
}

// The pointer points into _videos, and appending to the QList may reallocate it, so it must not be
// held across _makeVideo.
FacebookPeer::LiveVideo *FacebookPeer::_video(const QString &id)
{
    for (LiveVideo &video : _videos) {
        if (video.id == id)
            return &video;
    }
    return nullptr;
}

std::optional<FacebookPeer::Page> FacebookPeer::_page(const QString &id) const
{
    for (const Page &page : _options.pages) {
        if (page.id == id)
            return page;
    }
    return std::nullopt;
}

// Only a header starting exactly with "Bearer " counts, and mid(7) skips that prefix; a missing
// header or another scheme gives an empty string.
QString FacebookPeer::_bearer(const LocalHttpRequest &request)
{
    const QByteArray authorization = request.header("authorization").value_or(QByteArray());
    return authorization.startsWith("Bearer ") ? QString::fromUtf8(authorization.mid(7)) : QString();
}

LocalHttpResponse FacebookPeer::_answer(const LocalHttpRequest &request)
{
    const QByteArray path = request.path();
    // Emitted before any answer is chosen, so a directly connected listener can call answerNext or
    // setUnreachable and change the answer to this very request.
    emit requestReceived(request.method, path);
    // The unreachable prefix outranks queued answers, which stay queued while it applies.
    if (!_unreachable.isEmpty() && path.startsWith(_unreachable))
        return LocalHttpResponse::cutOff();
    // A queued answer skips every token check; once a key's list is empty, requests fall through
    // to normal routing.
    if (auto next = _next.find(request.method + ' ' + path); next != _next.end() && !next->isEmpty())
        return next->takeFirst();
    // Paths outside the versioned prefix, such as "/web", get a plain 404.
    if (!path.startsWith(kBase))
        return LocalHttpResponse::plain(404);
    // A token has no business in an address.
    if (hasField(request.query(), QStringLiteral("access_token")))
        return error(100, QStringLiteral("stand-in: the token was sent in the address"));

    const QString rest = QString::fromUtf8(path.mid(kBase.size()));
    if (rest == u"device/login" && request.method == "POST")
        return _device(request);
    if (rest == u"device/login_status" && request.method == "POST")
        return _loginStatus(request);
    // "me" paths are handled before the split, so "me/live_videos" reaches _me and not the Page
    // branch below.
    if (rest == u"me" || rest.startsWith(u"me/"))
        return _me(request, rest);
    // "201/live_videos" splits into two parts; an empty rest gives one empty part, which matches
    // no video id.
    const QStringList parts = rest.split(u'/');
    if (parts.size() == 2 && parts.at(1) == u"live_videos" && request.method == "POST")
        return _makeVideo(request, parts.at(0));
    // Every other path needs an existing video as its first part; a third part or an unknown
    // second part falls through to the final error.
    LiveVideo *video = _video(parts.at(0));
    if (!video)
        return error(100, QStringLiteral("Unsupported request - object does not exist"));
    if (parts.size() == 1 && request.method == "GET")
        return _videoGet(request, *video);
    if (parts.size() == 1 && request.method == "POST")
        return _videoPost(request, *video);
    if (parts.size() == 2 && parts.at(1) == u"comments" && request.method == "GET")
        return _comments(request, *video);
    return error(100, QStringLiteral("Unknown path components"));
}

// Each accepted call replaces _deviceCode, so once a new sign-in begins, _loginStatus refuses the
// earlier code. Optional fields are left out when unset, and verification_uri falls back to the
// default address.
LocalHttpResponse FacebookPeer::_device(const LocalHttpRequest &request)
{
    const auto form = request.form();
    if (valueOf(form, QStringLiteral("access_token")) != appToken())
        return error(190, QStringLiteral("Invalid OAuth access token signature."));
    if (valueOf(form, QStringLiteral("scope")) != kScope)
        return error(100, QStringLiteral("Invalid scope"));
    ++_deviceCount;
    _deviceCode = QStringLiteral("fb-device-%1-Pm4Tc").arg(_deviceCount);
    QJsonObject answer{{QStringLiteral("code"), _deviceCode},
                       {QStringLiteral("verification_uri"),
                        _options.verificationUri.value_or(QStringLiteral("https://www.facebook.com/device"))}};
    if (!_options.userCode.isEmpty())
        answer.insert(QStringLiteral("user_code"), _options.userCode);
    if (_options.deviceLifetime)
        answer.insert(QStringLiteral("expires_in"), *_options.deviceLifetime);
    if (_options.deviceInterval)
        answer.insert(QStringLiteral("interval"), *_options.deviceInterval);
    return jsonAnswer(200, answer);
}

LocalHttpResponse FacebookPeer::_loginStatus(const LocalHttpRequest &request)
{
    const auto form = request.form();
    if (valueOf(form, QStringLiteral("access_token")) != appToken())
        return error(190, QStringLiteral("Invalid OAuth access token signature."));
    if (_deviceCode.isEmpty() || valueOf(form, QStringLiteral("code")) != _deviceCode)
        return error(100, QStringLiteral("Invalid code"));

    // A poll uses up one scripted answer only after the token and code checks pass; an empty
    // script keeps answering pending.
    const Poll poll = _polls.isEmpty() ? Poll::pending : _polls.takeFirst();
    switch (poll) {
    case Poll::pending:
        return error(31, QStringLiteral("User has not yet authorized your application"), 1349174);
    case Poll::slowDown:
        return error(17, QStringLiteral("User request limit reached"), 1349172);
    case Poll::expired:
        return error(463, QStringLiteral("The code has expired"), 1349152);
    case Poll::refused:
        return error(100, QStringLiteral("The user declined"), 1349175);
    case Poll::granted:
        // Clearing the code means a later poll with it gets "Invalid code", not a second token.
        _deviceCode.clear();
        return jsonAnswer(200, {{QStringLiteral("access_token"), issueToken()}, {QStringLiteral("expires_in"), 5183944}});
    }
    // Reached only if poll holds a value outside the enum.
    return error(100, QStringLiteral("Invalid request"));
}

LocalHttpResponse FacebookPeer::_me(const LocalHttpRequest &request, const QString &rest)
{
    // GET and DELETE carry the token in the header, other methods in the form; the token must have
    // been issued and not dropped.
    const QString token = request.method == "GET" || request.method == "DELETE"
                              ? _bearer(request)
                              : valueOf(request.form(), QStringLiteral("access_token"));
    if (!_userTokens.contains(token))
        return badToken();

    if (rest == u"me" && request.method == "GET") {
        QJsonObject me{{QStringLiteral("id"), QStringLiteral("10001")}};
        if (!_options.profileName.isEmpty())
            me.insert(QStringLiteral("name"), _options.profileName);
        return jsonAnswer(200, me);
    }
    if (rest == u"me/permissions" && request.method == "GET") {
        const auto permission = [](const QString &name, bool granted) {
            return QJsonObject{{QStringLiteral("permission"), name},
                               {QStringLiteral("status"), granted ? QStringLiteral("granted") : QStringLiteral("declined")}};
        };
        return jsonAnswer(200, {{QStringLiteral("data"),
                                 QJsonArray{permission(QStringLiteral("publish_video"), true),
                                            permission(QStringLiteral("pages_read_user_content"), _options.canReadComments)}}});
    }
    // The token is recorded as dropped and then removed, so any later request with it gets
    // badToken.
    if (rest == u"me/permissions" && request.method == "DELETE") {
        _dropped.append(token);
        _userTokens.remove(token);
        return jsonAnswer(200, {{QStringLiteral("success"), true}});
    }
    if (rest == u"me/accounts" && request.method == "GET") {
        QJsonArray data;
        for (const Page &page : std::as_const(_options.pages)) {
            QJsonObject entry{{QStringLiteral("id"), page.id}, {QStringLiteral("name"), page.name}};
            // A Page without a token of its own is listed without access_token.
            if (page.token)
                entry.insert(QStringLiteral("access_token"), *page.token);
            data.append(entry);
        }
        return jsonAnswer(200, {{QStringLiteral("data"), data}});
    }
    // Profile videos go through the same _makeVideo, with target "me".
    if (rest == u"me/live_videos" && request.method == "POST")
        return _makeVideo(request, QStringLiteral("me"));
    return error(100, QStringLiteral("Unknown path components"));
}

LocalHttpResponse FacebookPeer::_makeVideo(const LocalHttpRequest &request, const QString &target)
{
    const auto form = request.form();
    const QString token = valueOf(form, QStringLiteral("access_token"));
    // Profile videos need a live user token. Page videos need the Page's own token, so a Page
    // without one refuses every video.
    if (target == u"me") {
        if (!_userTokens.contains(token))
            return badToken();
    } else {
        const std::optional<Page> page = _page(target);
        if (!page)
            return error(100, QStringLiteral("Unsupported post request. Object does not exist"));
        if (!page->token || token != *page->token)
            return error(200, QStringLiteral("(#200) Permissions error"));
    }
    if (valueOf(form, QStringLiteral("status")) != u"LIVE_NOW")
        return error(100, QStringLiteral("Invalid status"));

    LiveVideo video;
    // Ids follow the number of videos made so far: the first is "7001", the second "7002".
    video.id = QString::number(7001 + _videos.size());
    video.target = target;
    video.title = valueOf(form, QStringLiteral("title"));
    video.token = token;
    video.streamKey = QStringLiteral("FB-%1-0-AbzStandInKey%1Xq").arg(video.id);
    if (target == u"me") {
        // A missing or malformed privacy field parses to an empty value and is refused before the
        // video is stored. profileShownAs overrides what is shown, while askedPrivacy keeps what
        // was asked.
        const QJsonObject privacy = QJsonDocument::fromJson(valueOf(form, QStringLiteral("privacy")).toUtf8()).object();
        video.askedPrivacy = privacy.value(QStringLiteral("value")).toString();
        if (video.askedPrivacy.isEmpty())
            return error(100, QStringLiteral("Invalid privacy"));
        video.privacy = _options.profileShownAs.value_or(video.askedPrivacy);
    } else {
        // Page videos are always made with audience EVERYONE.
        video.askedPrivacy = video.privacy = QStringLiteral("EVERYONE");
    }
    _videos.append(video);
    // stream_url and secure_stream_url are the same address: the ingest followed by the stream
    // key.
    const QString address = _options.ingest + video.streamKey;
    return jsonAnswer(200, {{QStringLiteral("id"), video.id},
                            {QStringLiteral("stream_url"), address},
                            {QStringLiteral("secure_stream_url"), address}});
}

LocalHttpResponse FacebookPeer::_videoGet(const LocalHttpRequest &request, LiveVideo &video)
{
    const QString token = _bearer(request);
    // Profile videos accept any live user token; Page videos accept only the token that made them.
    if (video.target == u"me" ? !_userTokens.contains(token) : token != video.token)
        return badToken();
    // Only the requested fields are returned, and id always is: "status,live_views" gives id,
    // status and live_views, unless views is undefined.
    const QStringList fields = valueOf(request.query(), QStringLiteral("fields")).split(u',');
    QJsonObject answer{{QStringLiteral("id"), video.id}};
    if (fields.contains(QStringLiteral("status")))
        answer.insert(QStringLiteral("status"), video.status);
    if (fields.contains(QStringLiteral("permalink_url")))
        answer.insert(QStringLiteral("permalink_url"), QStringLiteral("/%1/videos/%2/").arg(video.target, video.id));
    if (fields.contains(QStringLiteral("video{privacy}"))) {
        answer.insert(QStringLiteral("video"), QJsonObject{{QStringLiteral("id"), QStringLiteral("88") + video.id},
                                                           {QStringLiteral("privacy"),
                                                            QJsonObject{{QStringLiteral("value"), video.privacy}}}});
    }
    if (fields.contains(QStringLiteral("live_views")) && !video.views.isUndefined())
        answer.insert(QStringLiteral("live_views"), video.views);
    return jsonAnswer(200, answer);
}

LocalHttpResponse FacebookPeer::_videoPost(const LocalHttpRequest &request, LiveVideo &video)
{
    const auto form = request.form();
    const QString token = valueOf(form, QStringLiteral("access_token"));
    if (video.target == u"me" ? !_userTokens.contains(token) : token != video.token)
        return badToken();
    // Ending a video and changing its audience can both happen in one request; either way only the
    // id is answered.
    if (valueOf(form, QStringLiteral("end_live_video")) == u"true") {
        video.ended = true;
        video.status = QStringLiteral("VOD");
    }
    if (hasField(form, QStringLiteral("privacy"))) {
        const QJsonObject privacy = QJsonDocument::fromJson(valueOf(form, QStringLiteral("privacy")).toUtf8()).object();
        // profileShownAs applies here even to Page videos.
        video.privacy = _options.profileShownAs.value_or(privacy.value(QStringLiteral("value")).toString());
    }
    return jsonAnswer(200, {{QStringLiteral("id"), video.id}});
}

LocalHttpResponse FacebookPeer::_comments(const LocalHttpRequest &request, LiveVideo &video)
{
    const QString token = _bearer(request);
    if (video.target == u"me" ? !_userTokens.contains(token) : token != video.token)
        return badToken();
    const auto query = request.query();
    // Anything but this exact order and filter is refused.
    if (valueOf(query, QStringLiteral("order")) != u"reverse_chronological"
        || valueOf(query, QStringLiteral("filter")) != u"stream")
        return error(100, QStringLiteral("stand-in: unexpected order or filter"));
    // A missing or non-numeric limit gives 0 and so an empty list.
    const int limit = valueOf(query, QStringLiteral("limit")).toInt();
    QJsonArray data;
    // Walks from the newest comment: with five comments and limit 2, it returns the fifth and then
    // the fourth.
    for (auto comment = video.comments.crbegin(); comment != video.comments.crend() && data.size() < limit; ++comment)
        data.append(*comment);
    return jsonAnswer(200, {{QStringLiteral("data"), data}});
}

} // namespace beamup::test
