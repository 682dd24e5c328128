/*
 * Serves a scripted Twitch from a local HTTP server, and every request passes through _answer.
 * _answer first applies the unreachable prefix and any answer queued for the path. It then routes
 * "/oauth2/" paths to the OAuth handlers and "/helix/" paths to the Helix handlers. The OAuth side
 * keeps the current device code and the sets of valid access and refresh tokens; _grant mints new
 * pairs through issueTokens, and Helix accepts only access tokens still in the access set.
 * Revocation and expireAccessTokens shrink those sets, while set titles and revoked tokens are
 * kept in order for the test to inspect.
 */
#include "twitch_peer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace beamup::test {

namespace {

// The exact scope text that both the device request and a device-code poll must carry. _grant also
// splits it on spaces to build the granted scope array.
const QString kScopes = QStringLiteral("channel:read:stream_key channel:manage:broadcast");
// The grant type a poll must name; any grant other than this or refresh_token is refused as an
// invalid request.
const QString kDeviceGrant = QStringLiteral("urn:ietf:params:oauth:grant-type:device_code");

// Serializes the body compactly and leaves the status and JSON labelling to
// LocalHttpResponse::json.
LocalHttpResponse jsonAnswer(int status, const QJsonObject &body)
{
    return LocalHttpResponse::json(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// The shape of Twitch's OAuth refusals: a status and a message.
LocalHttpResponse oauthRefusal(const QString &message)
{
    return jsonAnswer(400, {{QStringLiteral("status"), 400}, {QStringLiteral("message"), message}});
}

// The shape of Helix refusals: an error name, a status and a message.
LocalHttpResponse helixRefusal(int status, const QString &error, const QString &message)
{
    return jsonAnswer(status, {{QStringLiteral("error"), error},
                               {QStringLiteral("status"), status},
                               {QStringLiteral("message"), message}});
}

// Returns the first value under `name`, or an empty string when there is none. A missing field
// therefore never matches a non-empty expected value such as the client id.
QString valueOf(const QList<std::pair<QString, QString>> &fields, const QString &name)
{
    for (const auto &[key, value] : fields) {
        if (key == name)
            return value;
    }
    return {};
}

} // namespace

// The handler captures `this`, so every request the server receives is answered by this object's
// _answer.
TwitchPeer::TwitchPeer(Options options, QObject *parent)
    : QObject(parent)
    , _options(std::move(options))
    , _server([this](const LocalHttpRequest &request) { return _answer(request); })
{
}

// The OAuth base is the bare server root because the OAuth routes are matched on their full
// "/oauth2/..." paths.
QUrl TwitchPeer::oauthUrl() const { return _server.url(QString()); }

QUrl TwitchPeer::helixUrl() const { return _server.url(QStringLiteral("/helix")); }

QUrl TwitchPeer::webUrl() const { return _server.url(QStringLiteral("/web")); }

std::pair<QString, QString> TwitchPeer::issueTokens()
{
    // The counter numbers each pair: the first call gives "peer-access-1-..." and
    // "peer-refresh-1-...", the second "-2-", so no two pairs from one peer are equal.
    ++_tokenCount;
    const QString access = QStringLiteral("peer-access-%1-Zt7QmW").arg(_tokenCount);
    const QString refresh = QStringLiteral("peer-refresh-%1-Hk2PxV").arg(_tokenCount);
    // Both tokens become valid at once. Helix checks bearer tokens against _validAccess, and
    // refresh grants check against _validRefresh.
    _validAccess.insert(access);
    _validRefresh.insert(refresh);
    return {access, refresh};
}

void TwitchPeer::setLive(bool live, int viewers)
{
    _live = live;
    _viewers = viewers;
}

QList<LocalHttpRequest> TwitchPeer::requestsFor(const QByteArray &path) const
{
    QList<LocalHttpRequest> found;
    // Filters the server's record by exact path and keeps the order of arrival.
    for (const LocalHttpRequest &request : requests()) {
        if (request.path() == path)
            found.append(request);
    }
    return found;
}

LocalHttpResponse TwitchPeer::_answer(const LocalHttpRequest &request)
{
    const QByteArray path = request.path();
    // Emitted before any answer is chosen. A listener that calls answerNext or setUnreachable
    // changes the answer to this very request.
    emit requestReceived(path);
    // An empty prefix would match every path, so an empty value switches the cut-off off rather
    // than on.
    if (!_unreachable.isEmpty() && path.startsWith(_unreachable))
        return LocalHttpResponse::cutOff();
    // Queued answers win over all routing and are used first in, first out. Once a path's queue is
    // empty, its requests fall through to normal handling.
    if (auto next = _next.find(path); next != _next.end() && !next->isEmpty())
        return next->takeFirst();
    if (path.startsWith("/oauth2/"))
        return _oauth(request);
    if (path.startsWith("/helix/"))
        return _helix(request);
    return LocalHttpResponse::plain(404);
}

LocalHttpResponse TwitchPeer::_oauth(const LocalHttpRequest &request)
{
    // Every OAuth endpoint requires a form POST. The content type is matched as a prefix, so a
    // charset parameter passes, and a missing header counts as empty and is refused.
    if (request.method != "POST"
        || !request.header("content-type").value_or(QByteArray()).startsWith("application/x-www-form-urlencoded"))
        return oauthRefusal(QStringLiteral("form posts only"));
    const auto form = request.form();
    // The client id is checked before routing, so revoke and unknown OAuth paths also refuse a
    // wrong client.
    if (valueOf(form, QStringLiteral("client_id")) != _options.clientId)
        return oauthRefusal(QStringLiteral("invalid client"));

    const QByteArray path = request.path();
    if (path == "/oauth2/device")
        return _device(request);
    if (path == "/oauth2/token")
        return _token(request);
    if (path == "/oauth2/revoke") {
        // Revocation always answers 200 and records the token even when it is unknown. The token
        // is removed from both sets because it may be either kind.
        const QString token = valueOf(form, QStringLiteral("token"));
        _revoked.append(token);
        _validAccess.remove(token);
        _validRefresh.remove(token);
        return LocalHttpResponse::plain(200);
    }
    return LocalHttpResponse::plain(404);
}

LocalHttpResponse TwitchPeer::_device(const LocalHttpRequest &request)
{
    // Each accepted device request mints a new code ("peer-device-1-...", then "-2-...") that
    // replaces the previous one, so only the latest sign-in's polls can succeed.
    if (valueOf(request.form(), QStringLiteral("scopes")) != kScopes)
        return oauthRefusal(QStringLiteral("invalid scope"));
    ++_deviceCount;
    _deviceCode = QStringLiteral("peer-device-%1-Lq8Rn").arg(_deviceCount);
    QJsonObject answer{{QStringLiteral("device_code"), _deviceCode},
                       {QStringLiteral("user_code"), _options.userCode},
                       {QStringLiteral("verification_uri"),
                        webUrl().toString() + QStringLiteral("/activate?public=true&device-code=") + _options.userCode}};
    // With the option unset, the field is left out of the answer rather than sent empty.
    if (_options.deviceLifetime)
        answer.insert(QStringLiteral("expires_in"), *_options.deviceLifetime);
    if (_options.deviceInterval)
        answer.insert(QStringLiteral("interval"), *_options.deviceInterval);
    return jsonAnswer(200, answer);
}

LocalHttpResponse TwitchPeer::_token(const LocalHttpRequest &request)
{
    const auto form = request.form();
    const QString grant = valueOf(form, QStringLiteral("grant_type"));
    // A refresh needs no scopes. The refresh token stays valid afterwards, so it can be used again
    // until it is revoked.
    if (grant == u"refresh_token") {
        const QString refresh = valueOf(form, QStringLiteral("refresh_token"));
        if (_refuseRefresh || !_validRefresh.contains(refresh))
            return oauthRefusal(QStringLiteral("Invalid refresh token"));
        // fresh is false here, so the answer carries a refresh token only when
        // tokenAnswersHaveRefresh is set.
        return _grant(false);
    }
    if (grant != kDeviceGrant || valueOf(form, QStringLiteral("scopes")) != kScopes)
        return oauthRefusal(QStringLiteral("invalid request"));
    // _deviceCode is empty before any device request and after a grant, so every poll is then
    // refused.
    if (_deviceCode.isEmpty() || valueOf(form, QStringLiteral("device_code")) != _deviceCode)
        return oauthRefusal(QStringLiteral("invalid device code"));

    // Each poll consumes one scripted answer; with the script used up, every later poll is
    // pending.
    const Poll poll = _polls.isEmpty() ? Poll::pending : _polls.takeFirst();
    // Standard answers carry only an "error" field. A granted poll always takes the switch below,
    // so it is granted in both modes.
    if (_options.standardPollAnswers && poll != Poll::granted) {
        static const QMap<Poll, QString> errors{{Poll::pending, QStringLiteral("authorization_pending")},
                                                {Poll::slowDown, QStringLiteral("slow_down")},
                                                {Poll::expired, QStringLiteral("expired_token")},
                                                {Poll::denied, QStringLiteral("access_denied")}};
        return jsonAnswer(400, {{QStringLiteral("error"), errors.value(poll)}});
    }
    switch (poll) {
    case Poll::pending:
        return oauthRefusal(QStringLiteral("authorization_pending"));
    case Poll::slowDown:
        return oauthRefusal(QStringLiteral("slow_down"));
    case Poll::expired:
        return oauthRefusal(QStringLiteral("device code expired"));
    case Poll::denied:
        return oauthRefusal(QStringLiteral("access_denied"));
    case Poll::granted:
        // Clearing the code makes a repeated poll with the same code fail as an invalid device
        // code, so each sign-in is granted at most once.
        _deviceCode.clear();
        return _grant(true);
    }
    // Reached only for a Poll value outside the listed cases.
    return oauthRefusal(QStringLiteral("invalid request"));
}

// fresh marks a grant at the end of a device sign-in, which always includes the refresh token.
LocalHttpResponse TwitchPeer::_grant(bool fresh)
{
    const auto [access, refresh] = issueTokens();
    QJsonObject answer{{QStringLiteral("access_token"), access},
                       {QStringLiteral("token_type"), QStringLiteral("bearer")},
                       {QStringLiteral("scope"), QJsonArray::fromStringList(kScopes.split(u' '))}};
    if (_options.tokenLifetime)
        answer.insert(QStringLiteral("expires_in"), *_options.tokenLifetime);
    if (_options.tokenAnswersHaveRefresh || fresh)
        answer.insert(QStringLiteral("refresh_token"), refresh);
    return jsonAnswer(200, answer);
}

LocalHttpResponse TwitchPeer::_helix(const LocalHttpRequest &request)
{
    // header() yields an optional; a missing Client-Id never equals the expected bytes and gets
    // the same 401.
    if (request.header("client-id") != _options.clientId.toUtf8())
        return helixRefusal(401, QStringLiteral("Unauthorized"), QStringLiteral("Client ID and OAuth token do not match"));
    const QByteArray authorization = request.header("authorization").value_or(QByteArray());
    // mid(7) drops the seven bytes of "Bearer ". The scheme must match that exact case.
    if (!authorization.startsWith("Bearer ") || !_validAccess.contains(QString::fromUtf8(authorization.mid(7))))
        return helixRefusal(401, QStringLiteral("Unauthorized"), QStringLiteral("Invalid OAuth token"));

    const QByteArray path = request.path();
    const auto query = request.query();
    // Ignores any query and always answers with the single configured user.
    if (path == "/helix/users" && request.method == "GET") {
        const QJsonObject user{{QStringLiteral("id"), _options.userId},
                               {QStringLiteral("login"), _options.login},
                               {QStringLiteral("display_name"), _options.displayName}};
        return jsonAnswer(200, {{QStringLiteral("data"), QJsonArray{user}}});
    }
    if (path == "/helix/channels" && request.method == "PATCH") {
        // The broadcaster must be the configured user, so an id for any other channel is refused
        // with 400.
        if (valueOf(query, QStringLiteral("broadcaster_id")) != _options.userId)
            return helixRefusal(400, QStringLiteral("Bad Request"), QStringLiteral("Missing broadcaster_id"));
        // The content type must be exactly "application/json". A charset suffix is refused here,
        // unlike the prefix check on OAuth forms.
        if (request.header("content-type") != "application/json")
            return helixRefusal(400, QStringLiteral("Bad Request"), QStringLiteral("JSON bodies only"));
        // A body that is not a JSON object yields an empty object, so its title is undefined and
        // the request is refused as having nothing to change.
        const QJsonValue title = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("title"));
        if (!title.isString())
            return helixRefusal(400, QStringLiteral("Bad Request"), QStringLiteral("Nothing to change"));
        // Only the title is recorded; any other fields in the body are ignored.
        _titles.append(title.toString());
        return LocalHttpResponse::plain(204);
    }
    if (path == "/helix/streams/key" && request.method == "GET") {
        if (valueOf(query, QStringLiteral("broadcaster_id")) != _options.userId)
            return helixRefusal(403, QStringLiteral("Forbidden"), QStringLiteral("Not your channel"));
        return jsonAnswer(200, {{QStringLiteral("data"),
                                 QJsonArray{QJsonObject{{QStringLiteral("stream_key"), _options.streamKey}}}}});
    }
    if (path == "/helix/streams" && request.method == "GET") {
        QJsonArray data;
        // The stream is listed only while live and only when asked for the configured user id.
        // Otherwise data is empty, as for an offline channel.
        if (_live && valueOf(query, QStringLiteral("user_id")) == _options.userId) {
            data.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("40952121085")},
                                    {QStringLiteral("user_id"), _options.userId},
                                    {QStringLiteral("user_login"), _options.login},
                                    {QStringLiteral("type"), QStringLiteral("live")},
                                    {QStringLiteral("viewer_count"), _viewers}});
        }
        return jsonAnswer(200, {{QStringLiteral("data"), data}, {QStringLiteral("pagination"), QJsonObject()}});
    }
    // Any other Helix path, or a known path with the wrong method, gets a 404.
    return helixRefusal(404, QStringLiteral("Not Found"), QStringLiteral("No such resource"));
}

} // namespace beamup::test
