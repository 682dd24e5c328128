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

void GooglePeer::answerNext(const QString &path, LocalHttpResponse response) { _scripted[path].append(std::move(response)); }

void GooglePeer::expireAccessTokens() { _accessTokens.clear(); }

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
    const QString path = QString::fromUtf8(request.path());
    if (auto it = _scripted.find(path); it != _scripted.end() && !it->isEmpty()) {
        const LocalHttpResponse response = it->takeFirst();
        return response;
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
    const QUrl back(redirectUri);
    const bool valid = valueOf(query, QStringLiteral("client_id")) == _options.clientId
                       && valueOf(query, QStringLiteral("response_type")) == u"code"
                       && valueOf(query, QStringLiteral("code_challenge_method")) == u"S256" && challenge.size() == 43
                       && isBase64Url(challenge) && back.scheme() == u"http" && back.host() == u"127.0.0.1"
                       && back.port() > 0 && back.path().isEmpty() && has(query, QStringLiteral("state"))
                       && valueOf(query, QStringLiteral("scope")) == u"https://www.googleapis.com/auth/youtube.force-ssl";
    if (!valid)
        return LocalHttpResponse::plain(400, {{"Content-Type", "text/plain"}}, "invalid_request");

    QByteArray answer;
    if (_authorizeError) {
        answer = "error=" + QUrl::toPercentEncoding(*_authorizeError);
    } else {
        const QString code = QStringLiteral("4/0Ab-code-%1").arg(++_issued);
        _codes.insert(code, PendingCode{challenge, redirectUri});
        answer = "code=" + QUrl::toPercentEncoding(code) + "&scope=" + QUrl::toPercentEncoding(valueOf(query, QStringLiteral("scope")));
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
        return _tokens(_giveRefreshToken);
    }
    if (grant == u"refresh_token") {
        const QString token = valueOf(form, QStringLiteral("refresh_token"));
        if (!_refreshTokens.contains(token) || _revokedRefresh.contains(token))
            return tokenError(QStringLiteral("invalid_grant"));
        ++_grants[grant];
        return _tokens(false);
    }
    return tokenError(QStringLiteral("unsupported_grant_type"));
}

LocalHttpResponse GooglePeer::_tokens(bool withRefresh)
{
    const QString access = QStringLiteral("ya29.access-%1").arg(++_issued);
    _accessTokens.insert(access);
    QJsonObject answer{
        {QStringLiteral("access_token"), access},
        {QStringLiteral("expires_in"), _options.expiresIn},
        {QStringLiteral("scope"), QStringLiteral("https://www.googleapis.com/auth/youtube.force-ssl")},
        {QStringLiteral("token_type"), QStringLiteral("Bearer")},
    };
    if (withRefresh) {
        const QString refresh = QStringLiteral("1//refresh-%1").arg(++_issued);
        _refreshTokens.append(refresh);
        answer.insert(QStringLiteral("refresh_token"), refresh);
    }
    return jsonAnswer(200, answer);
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
    return apiError(404, QStringLiteral("notFound"), QStringLiteral("Not found"));
}

} // namespace beamup::test
