#include "google_peer.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace beamup::test {

namespace {

using Fields = QList<std::pair<QString, QString>>;

QString valueOf(const Fields &fields, const QString &name)
{
    for (const auto &[key, value] : fields) {
        if (key == name)
            return value;
    }
    return {};
}

bool has(const Fields &fields, const QString &name)
{
    return std::ranges::any_of(fields, [&](const auto &field) { return field.first == name; });
}

LocalHttpResponse jsonAnswer(int status, const QJsonObject &body)
{
    return LocalHttpResponse::json(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

QString challengeOf(const QString &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

const QString kYouTubeScope = QStringLiteral("https://www.googleapis.com/auth/youtube.force-ssl");
const QString kOpenIdScope = QStringLiteral("openid email profile");

bool isBase64Url(const QString &text)
{
    return std::ranges::all_of(text, [](QChar c) { return c.isLetterOrNumber() || c == u'-' || c == u'_'; });
}

} // namespace

GooglePeer::GooglePeer(Options options, QObject *parent)
    : QObject(parent)
    , _options(std::move(options))
    , _server([this](const LocalHttpRequest &request) { return _answer(request); })
{
}

GoogleEndpoints GooglePeer::endpoints() const { return GoogleEndpoints::under(_server.url(QString())); }

void GooglePeer::answerNext(const QString &path, LocalHttpResponse response, const QByteArray &method)
{
    _scripted[path].append(Scripted{method, std::move(response)});
}

void GooglePeer::expireAccessTokens() { _accessTokens.clear(); }

void GooglePeer::revokeAll()
{
    _accessTokens.clear();
    for (const QString &token : std::as_const(_refreshTokens))
        _revokedRefresh.insert(token);
}

LocalHttpResponse GooglePeer::apiError(int status, const QString &reason, const QString &message)
{
    const QJsonObject error{
        {QStringLiteral("code"), status},
        {QStringLiteral("message"), message},
        {QStringLiteral("errors"),
         QJsonArray{QJsonObject{{QStringLiteral("message"), message},
                                {QStringLiteral("domain"), QStringLiteral("youtube.liveBroadcast")},
                                {QStringLiteral("reason"), reason}}}},
    };
    return jsonAnswer(status, QJsonObject{{QStringLiteral("error"), error}});
}

LocalHttpResponse GooglePeer::tokenError(const QString &error)
{
    return jsonAnswer(400, QJsonObject{{QStringLiteral("error"), error}});
}

QList<LocalHttpRequest> GooglePeer::requestsTo(const QString &path) const
{
    QList<LocalHttpRequest> found;
    for (const LocalHttpRequest &request : _server.requests()) {
        if (QString::fromUtf8(request.path()) == path)
            found.append(request);
    }
    return found;
}

LocalHttpResponse GooglePeer::_answer(const LocalHttpRequest &request)
{
    if (_onRequest)
        _onRequest(request);
    const QString path = QString::fromUtf8(request.path());
    if (auto it = _scripted.find(path); it != _scripted.end()) {
        for (qsizetype i = 0; i < it->size(); ++i) {
            if (it->at(i).method.isEmpty() || it->at(i).method == request.method)
                return it->takeAt(i).response;
        }
    }
    if (path == u"/o/oauth2/v2/auth" && request.method == "GET")
        return _authorize(request);
    if (path == u"/token" && request.method == "POST")
        return _token(request);
    if (path == u"/revoke" && request.method == "POST")
        return _revoke(request);
    const QString api = QStringLiteral("/youtube/v3/");
    if (path.startsWith(api))
        return _api(request, path.mid(api.size()));
    return jsonAnswer(404, QJsonObject{{QStringLiteral("error"), QStringLiteral("not_found")}});
}

LocalHttpResponse GooglePeer::_authorize(const LocalHttpRequest &request)
{
    const Fields query = request.query();
    const QString redirectUri = valueOf(query, QStringLiteral("redirect_uri"));
    const QString challenge = valueOf(query, QStringLiteral("code_challenge"));
    const QString scope = valueOf(query, QStringLiteral("scope"));
    const QUrl back(redirectUri);
    const bool valid = valueOf(query, QStringLiteral("client_id")) == _options.clientId
                       && valueOf(query, QStringLiteral("response_type")) == u"code"
                       && valueOf(query, QStringLiteral("code_challenge_method")) == u"S256" && challenge.size() == 43
                       && isBase64Url(challenge) && back.scheme() == u"http" && back.host() == u"127.0.0.1"
                       && back.port() > 0 && back.path().isEmpty() && has(query, QStringLiteral("state"))
                       && (scope == kYouTubeScope || scope == kOpenIdScope);
    if (!valid)
        return LocalHttpResponse::plain(400, {{"Content-Type", "text/plain"}}, "invalid_request");

    QByteArray answer;
    if (_authorizeError) {
        answer = "error=" + QUrl::toPercentEncoding(*_authorizeError);
    } else {
        const QString code = QStringLiteral("4/0Ab-code-%1").arg(++_issued);
        _codes.insert(code, PendingCode{challenge, redirectUri, scope, _options.account});
        answer = "code=" + QUrl::toPercentEncoding(code) + "&scope=" + QUrl::toPercentEncoding(scope);
    }
    answer += "&state=" + QUrl::toPercentEncoding(valueOf(query, QStringLiteral("state")));
    const QByteArray location = redirectUri.toUtf8() + "/?" + answer;
    return LocalHttpResponse::plain(302, {{"Location", location}});
}

LocalHttpResponse GooglePeer::_token(const LocalHttpRequest &request)
{
    const Fields form = request.form();
    const bool secretOk = _options.clientSecret ? valueOf(form, QStringLiteral("client_secret")) == *_options.clientSecret
                                                : !has(form, QStringLiteral("client_secret"));
    if (valueOf(form, QStringLiteral("client_id")) != _options.clientId || !secretOk)
        return jsonAnswer(401, QJsonObject{{QStringLiteral("error"), QStringLiteral("invalid_client")}});

    const QString grant = valueOf(form, QStringLiteral("grant_type"));
    if (grant == u"authorization_code") {
        const auto code = _codes.find(valueOf(form, QStringLiteral("code")));
        if (code == _codes.end())
            return tokenError(QStringLiteral("invalid_grant"));
        const PendingCode pending = *code;
        // A code is good for one exchange, right or wrong.
        _codes.erase(code);
        if (valueOf(form, QStringLiteral("redirect_uri")) != pending.redirectUri)
            return tokenError(QStringLiteral("invalid_grant"));
        const QString verifier = valueOf(form, QStringLiteral("code_verifier"));
        if (verifier.size() < 43 || verifier.size() > 128 || challengeOf(verifier) != pending.challenge)
            return tokenError(QStringLiteral("invalid_grant"));
        ++_grants[grant];
        return _tokens(_giveRefreshToken, pending.scope, pending.account);
    }
    if (grant == u"refresh_token") {
        const QString token = valueOf(form, QStringLiteral("refresh_token"));
        if (!_refreshTokens.contains(token) || _revokedRefresh.contains(token))
            return tokenError(QStringLiteral("invalid_grant"));
        ++_grants[grant];
        return _tokens(false, kYouTubeScope);
    }
    return tokenError(QStringLiteral("unsupported_grant_type"));
}

LocalHttpResponse GooglePeer::_tokens(bool withRefresh, const QString &scope, const std::optional<Account> &account)
{
    const QString access = QStringLiteral("ya29.access-%1").arg(++_issued);
    _accessTokens.insert(access);
    QJsonObject answer{
        {QStringLiteral("access_token"), access},
        {QStringLiteral("expires_in"), _options.expiresIn},
        {QStringLiteral("scope"), scope},
        {QStringLiteral("token_type"), QStringLiteral("Bearer")},
    };
    if (account && scope.split(u' ').contains(QStringLiteral("openid"))) {
        const QString idToken = QStringLiteral("eyJhbGciOiJSUzI1NiJ9.google-id-%1.%2-sig").arg(++_issued).arg(account->id);
        _idTokens.insert(idToken, *account);
        answer.insert(QStringLiteral("id_token"), idToken);
    }
    if (withRefresh) {
        const QString refresh = QStringLiteral("1//refresh-%1").arg(++_issued);
        _refreshTokens.append(refresh);
        answer.insert(QStringLiteral("refresh_token"), refresh);
    }
    return jsonAnswer(200, answer);
}

std::optional<GooglePeer::Account> GooglePeer::idTokenAccount(const QString &idToken) const
{
    if (const auto found = _idTokens.find(idToken); found != _idTokens.end())
        return *found;
    return std::nullopt;
}

LocalHttpResponse GooglePeer::_revoke(const LocalHttpRequest &request)
{
    const QString token = valueOf(request.form(), QStringLiteral("token"));
    _revokedTokens.append(token);
    if (!_refreshTokens.contains(token) && !_accessTokens.contains(token))
        return jsonAnswer(400, QJsonObject{{QStringLiteral("error"), QStringLiteral("invalid_token")}});
    _revokedRefresh.insert(token);
    _accessTokens.remove(token);
    return jsonAnswer(200, QJsonObject());
}

LocalHttpResponse GooglePeer::_api(const LocalHttpRequest &request, const QString &resource)
{
    const QByteArray authorization = request.header("Authorization").value_or(QByteArray());
    if (!authorization.startsWith("Bearer ") || !_accessTokens.contains(QString::fromUtf8(authorization.mid(7))))
        return apiError(401, QStringLiteral("authError"), QStringLiteral("Invalid Credentials"));

    const Fields query = request.query();
    if (resource == u"channels" && request.method == "GET" && valueOf(query, QStringLiteral("mine")) == u"true") {
        QJsonArray items;
        if (_options.channelTitle) {
            items.append(QJsonObject{
                {QStringLiteral("id"), QStringLiteral("UC-test-channel")},
                {QStringLiteral("snippet"), QJsonObject{{QStringLiteral("title"), *_options.channelTitle}}},
            });
        }
        return jsonAnswer(200, QJsonObject{{QStringLiteral("kind"), QStringLiteral("youtube#channelListResponse")},
                                           {QStringLiteral("items"), items}});
    }
    if (resource == u"liveStreams")
        return _liveStreams(request);
    if (resource == u"liveBroadcasts")
        return _liveBroadcasts(request);
    if (resource == u"liveBroadcasts/bind" && request.method == "POST")
        return _bind(request);
    if (resource == u"liveBroadcasts/transition" && request.method == "POST")
        return _transition(request);
    if (resource == u"videos" && request.method == "GET")
        return _videos(request);
    if (resource == u"liveChat/messages" && request.method == "GET")
        return _chatMessages(request);
    return apiError(404, QStringLiteral("notFound"), QStringLiteral("Not found"));
}

QString GooglePeer::LiveBroadcast::title() const
{
    return body.value(QStringLiteral("snippet")).toObject().value(QStringLiteral("title")).toString();
}

QString GooglePeer::LiveBroadcast::privacy() const
{
    return body.value(QStringLiteral("status")).toObject().value(QStringLiteral("privacyStatus")).toString();
}

void GooglePeer::setLifeCycle(const QString &broadcastId, const QString &state)
{
    if (LiveBroadcast *broadcast = _broadcast(broadcastId)) {
        broadcast->lifeCycleStatus = state;
        broadcast->ended = state == u"complete" || state == u"revoked";
    }
}

void GooglePeer::setViewers(const QString &broadcastId, QJsonValue viewers)
{
    if (LiveBroadcast *broadcast = _broadcast(broadcastId))
        broadcast->viewers = std::move(viewers);
}

std::optional<GooglePeer::LiveBroadcast> GooglePeer::broadcast(const QString &id) const
{
    for (const LiveBroadcast &broadcast : _broadcasts) {
        if (broadcast.id == id)
            return broadcast;
    }
    return std::nullopt;
}

GooglePeer::LiveStream *GooglePeer::_stream(const QString &id)
{
    for (LiveStream &stream : _streams) {
        if (stream.id == id)
            return &stream;
    }
    return nullptr;
}

GooglePeer::LiveBroadcast *GooglePeer::_broadcast(const QString &id)
{
    for (LiveBroadcast &broadcast : _broadcasts) {
        if (broadcast.id == id)
            return &broadcast;
    }
    return nullptr;
}

bool GooglePeer::_isActive(const LiveStream &stream) const
{
    return _ingestProbe ? _ingestProbe(stream) : (_ingestActive || stream.active);
}

QJsonObject GooglePeer::_streamJson(const LiveStream &stream) const
{
    QJsonObject ingestion{{QStringLiteral("streamName"), stream.streamName}};
    if (stream.ingestionAddress)
        ingestion.insert(QStringLiteral("ingestionAddress"), *stream.ingestionAddress);
    if (stream.rtmpsIngestionAddress)
        ingestion.insert(QStringLiteral("rtmpsIngestionAddress"), *stream.rtmpsIngestionAddress);
    return QJsonObject{
        {QStringLiteral("id"), stream.id},
        {QStringLiteral("snippet"), QJsonObject{{QStringLiteral("title"), stream.title}}},
        {QStringLiteral("cdn"), QJsonObject{{QStringLiteral("ingestionType"), QStringLiteral("rtmp")},
                                            {QStringLiteral("ingestionInfo"), ingestion}}},
        {QStringLiteral("status"),
         QJsonObject{{QStringLiteral("streamStatus"), _isActive(stream) ? QStringLiteral("active") : QStringLiteral("ready")}}},
    };
}

LocalHttpResponse GooglePeer::_liveStreams(const LocalHttpRequest &request)
{
    const Fields query = request.query();
    if (request.method == "POST") {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        const int n = ++_issued;
        LiveStream stream{
            .id = QStringLiteral("stream-%1").arg(n),
            .title = body.value(QStringLiteral("snippet")).toObject().value(QStringLiteral("title")).toString(),
            .streamName = QStringLiteral("key-%1-abcd-efgh-ijkl").arg(n),
            .ingestionAddress = _options.ingestionAddress,
            .rtmpsIngestionAddress = _options.rtmpsIngestionAddress,
        };
        _streams.append(stream);
        return jsonAnswer(200, _streamJson(stream));
    }
    if (request.method != "GET")
        return apiError(405, QStringLiteral("methodNotAllowed"), QStringLiteral("Method not allowed"));
    QJsonArray items;
    if (valueOf(query, QStringLiteral("mine")) == u"true") {
        for (const LiveStream &stream : std::as_const(_streams))
            items.append(_streamJson(stream));
    } else if (const LiveStream *stream = _stream(valueOf(query, QStringLiteral("id")))) {
        items.append(_streamJson(*stream));
    }
    return jsonAnswer(200, QJsonObject{{QStringLiteral("items"), items}});
}

LocalHttpResponse GooglePeer::_liveBroadcasts(const LocalHttpRequest &request)
{
    const Fields query = request.query();
    if (request.method == "POST") {
        LiveBroadcast broadcast;
        broadcast.id = QStringLiteral("bc-%1").arg(++_issued);
        broadcast.liveChatId = QStringLiteral("chat-") + broadcast.id;
        broadcast.body = QJsonDocument::fromJson(request.body).object();
        _broadcasts.append(broadcast);
        return jsonAnswer(200, QJsonObject{{QStringLiteral("id"), broadcast.id}, {QStringLiteral("snippet"), broadcast.body.value(QStringLiteral("snippet"))}});
    }
    if (request.method == "DELETE") {
        const QString id = valueOf(query, QStringLiteral("id"));
        if (!_broadcast(id))
            return apiError(404, QStringLiteral("liveBroadcastNotFound"), QStringLiteral("Broadcast not found"));
        _broadcasts.removeIf([&](const LiveBroadcast &broadcast) { return broadcast.id == id; });
        _deleted.append(id);
        return LocalHttpResponse::plain(204);
    }
    QJsonArray items;
    if (valueOf(query, QStringLiteral("broadcastStatus")) == u"active") {
        for (const LiveBroadcast &broadcast : std::as_const(_broadcasts)) {
            if (broadcast.lifeCycleStatus != u"live" && broadcast.lifeCycleStatus != u"liveStarting")
                continue;
            QJsonObject details;
            if (broadcast.boundStreamId)
                details.insert(QStringLiteral("boundStreamId"), *broadcast.boundStreamId);
            items.append(QJsonObject{{QStringLiteral("id"), broadcast.id}, {QStringLiteral("contentDetails"), details}});
        }
    } else if (LiveBroadcast *broadcast = _broadcast(valueOf(query, QStringLiteral("id")));
               broadcast && valueOf(query, QStringLiteral("part")) == u"snippet") {
        QJsonObject snippet{{QStringLiteral("title"), broadcast->title()}};
        if (broadcast->liveChatId)
            snippet.insert(QStringLiteral("liveChatId"), *broadcast->liveChatId);
        items.append(QJsonObject{{QStringLiteral("id"), broadcast->id}, {QStringLiteral("snippet"), snippet}});
    } else if (broadcast) {
        // Each read moves a bound broadcast on by one step of YouTube's automatic start.
        const LiveStream *stream = broadcast->boundStreamId ? _stream(*broadcast->boundStreamId) : nullptr;
        if (broadcast->lifeCycleStatus == u"liveStarting")
            broadcast->lifeCycleStatus = QStringLiteral("live");
        else if (broadcast->lifeCycleStatus == u"ready" && stream && _isActive(*stream) && !_autoStartStalls)
            broadcast->lifeCycleStatus = QStringLiteral("liveStarting");
        items.append(QJsonObject{
            {QStringLiteral("id"), broadcast->id},
            {QStringLiteral("status"), QJsonObject{{QStringLiteral("lifeCycleStatus"), broadcast->lifeCycleStatus},
                                                   {QStringLiteral("privacyStatus"), broadcast->privacy()}}},
        });
    }
    return jsonAnswer(200, QJsonObject{{QStringLiteral("items"), items}});
}

LocalHttpResponse GooglePeer::_bind(const LocalHttpRequest &request)
{
    const Fields query = request.query();
    LiveBroadcast *broadcast = _broadcast(valueOf(query, QStringLiteral("id")));
    if (!broadcast)
        return apiError(404, QStringLiteral("liveBroadcastNotFound"), QStringLiteral("Broadcast not found"));
    const QString streamId = valueOf(query, QStringLiteral("streamId"));
    if (!_stream(streamId))
        return apiError(404, QStringLiteral("liveStreamNotFound"), QStringLiteral("Stream not found"));
    broadcast->boundStreamId = streamId;
    if (broadcast->lifeCycleStatus == u"created")
        broadcast->lifeCycleStatus = QStringLiteral("ready");
    return jsonAnswer(200, QJsonObject{{QStringLiteral("id"), broadcast->id},
                                       {QStringLiteral("contentDetails"), QJsonObject{{QStringLiteral("boundStreamId"), streamId}}}});
}

LocalHttpResponse GooglePeer::_transition(const LocalHttpRequest &request)
{
    const Fields query = request.query();
    const QString id = valueOf(query, QStringLiteral("id"));
    const QString state = valueOf(query, QStringLiteral("broadcastStatus"));
    _transitions.append(id + u' ' + state);
    LiveBroadcast *broadcast = _broadcast(id);
    if (!broadcast)
        return apiError(404, QStringLiteral("liveBroadcastNotFound"), QStringLiteral("Broadcast not found"));
    const QString from = broadcast->lifeCycleStatus;
    const LiveStream *stream = broadcast->boundStreamId ? _stream(*broadcast->boundStreamId) : nullptr;
    if (state == u"live" && (from == u"ready" || from == u"testing") && stream && _isActive(*stream)) {
        broadcast->lifeCycleStatus = QStringLiteral("live");
    } else if (state == u"complete" && (from == u"live" || from == u"liveStarting" || from == u"testing")) {
        broadcast->lifeCycleStatus = QStringLiteral("complete");
        broadcast->ended = true;
    } else if (from == state) {
        return apiError(400, QStringLiteral("redundantTransition"), QStringLiteral("Redundant transition"));
    } else {
        return apiError(403, QStringLiteral("invalidTransition"), QStringLiteral("Invalid transition"));
    }
    return jsonAnswer(200, QJsonObject{{QStringLiteral("id"), id},
                                       {QStringLiteral("status"), QJsonObject{{QStringLiteral("lifeCycleStatus"), broadcast->lifeCycleStatus}}}});
}

LocalHttpResponse GooglePeer::_videos(const LocalHttpRequest &request)
{
    QJsonArray items;
    if (const LiveBroadcast *broadcast = _broadcast(valueOf(request.query(), QStringLiteral("id")))) {
        QJsonObject details;
        if (broadcast->lifeCycleStatus == u"live" || broadcast->ended)
            details.insert(QStringLiteral("actualStartTime"), QStringLiteral("2026-05-04T19:00:05Z"));
        if (broadcast->lifeCycleStatus == u"live")
            details.insert(QStringLiteral("concurrentViewers"), broadcast->viewers);
        if (broadcast->ended)
            details.insert(QStringLiteral("actualEndTime"), QStringLiteral("2026-05-04T20:00:00Z"));
        items.append(QJsonObject{{QStringLiteral("id"), broadcast->id}, {QStringLiteral("liveStreamingDetails"), details}});
    }
    return jsonAnswer(200, QJsonObject{{QStringLiteral("items"), items}});
}

void GooglePeer::setLiveChatId(const QString &broadcastId, std::optional<QString> liveChatId)
{
    if (LiveBroadcast *broadcast = _broadcast(broadcastId))
        broadcast->liveChatId = std::move(liveChatId);
}

void GooglePeer::addChatMessage(const QString &liveChatId, QJsonObject message)
{
    _chats[liveChatId].append(std::move(message));
}

QJsonObject GooglePeer::chatMessage(const QString &id, const QString &text, const QString &author, const QString &type)
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("snippet"),
         QJsonObject{{QStringLiteral("type"), type},
                     {QStringLiteral("displayMessage"), text},
                     {QStringLiteral("publishedAt"), QStringLiteral("2026-05-04T19:01:00.5Z")}}},
        {QStringLiteral("authorDetails"), QJsonObject{{QStringLiteral("displayName"), author}}},
    };
}

LocalHttpResponse GooglePeer::_chatMessages(const LocalHttpRequest &request)
{
    const Fields query = request.query();
    const QString chatId = valueOf(query, QStringLiteral("liveChatId"));
    const bool known = std::ranges::any_of(_broadcasts, [&](const LiveBroadcast &b) { return b.liveChatId == chatId; });
    if (!known)
        return apiError(404, QStringLiteral("liveChatNotFound"), QStringLiteral("Live chat not found"));
    if (valueOf(query, QStringLiteral("part")) != u"id,snippet,authorDetails")
        return apiError(400, QStringLiteral("invalidPart"), QStringLiteral("Invalid part"));
    // A page token is the number of messages listed before it.
    const QList<QJsonObject> messages = _chats.value(chatId);
    const qsizetype from = std::clamp<qsizetype>(valueOf(query, QStringLiteral("pageToken")).toLongLong(), 0, messages.size());
    QJsonArray items;
    for (qsizetype i = from; i < messages.size(); ++i)
        items.append(messages[i]);
    QJsonObject answer{{QStringLiteral("items"), items}, {QStringLiteral("nextPageToken"), QString::number(messages.size())}};
    if (_chatPollingInterval)
        answer.insert(QStringLiteral("pollingIntervalMillis"), *_chatPollingInterval);
    return jsonAnswer(200, answer);
}

} // namespace beamup::test
