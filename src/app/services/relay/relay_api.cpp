/*
 * Talks to the relay over HTTP. fromConfig builds a client only for a base address that passes
 * HttpRequest::isSafeBase. Each call then resolves a path under that base, adds the bearer header
 * from _auth and sends through the one HttpClient. Session ids and device ids travel as single
 * percent-encoded path segments built by _address. create refuses a session id that _address
 * cannot encode, so states and close can address any session create returns. Failures become none,
 * false or a log line, never an error for the caller.
 */
#include "services/relay/relay_api.h"

#include "core/app_config.h"
#include "core/log.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>

namespace beamup {

namespace {

const QString kTag = QStringLiteral("relay");

// Maps the relay's state text to the enum by exact, case-sensitive name. A non-string value or any
// other name, such as "Live", gives unknown rather than refusing the whole answer.
RelayDestState stateNamed(const QJsonValue &value)
{
    static const QMap<QString, RelayDestState> names{
        {QStringLiteral("waiting"), RelayDestState::waiting},
        {QStringLiteral("connecting"), RelayDestState::connecting},
        {QStringLiteral("live"), RelayDestState::live},
        {QStringLiteral("reconnecting"), RelayDestState::reconnecting},
        {QStringLiteral("failed"), RelayDestState::failed},
    };
    if (!value.isString())
        return RelayDestState::unknown;
    return names.value(value.toString(), RelayDestState::unknown);
}

// The session from a 201 answer, or why it can't be used.
Result<RelaySession> sessionFrom(const HttpReply &reply)
{
    // A body that is not a JSON object ends here with the reply's own error.
    const Result<QJsonObject> body = reply.jsonObject();
    if (!body)
        return errorOf(body);
    const QJsonValue session = body->value(QStringLiteral("session"));
    const QJsonValue publishUrl = body->value(QStringLiteral("publishUrl"));
    // Both fields only have to be strings here; create checks their content afterwards.
    if (!session.isString() || !publishUrl.isString())
        return Err::of(QStringLiteral("The relay sent an answer the app can't read."),
                       {.detail = QStringLiteral("answer without session or publishUrl")});
    return RelaySession{session.toString(), publishUrl.toString()};
}

} // namespace

std::unique_ptr<HttpRelayApi> HttpRelayApi::fromConfig(const AppConfig &config, Clock &clock)
{
    // Without a configured relay there is no client and no log line.
    if (!config.hasRelay())
        return nullptr;
    // The trailing slash makes the base a directory for QUrl::resolved. Without it, resolving
    // "v1/sessions" would replace the base path's last segment instead of appending to it.
    QString address = config.relayUrl->trimmed();
    if (!address.endsWith(u'/'))
        address += u'/';
    const QUrl base(address, QUrl::StrictMode);
    if (!HttpRequest::isSafeBase(base)) {
        Log::w(kTag, QStringLiteral("not used: RELAY_URL must be https, or http to a loopback address"));
        return nullptr;
    }
    // Built with new because the constructor is private.
    return std::unique_ptr<HttpRelayApi>(new HttpRelayApi(base, config.relaySecret->trimmed(), clock));
}

HttpRelayApi::HttpRelayApi(QUrl base, QString secret, Clock &clock)
    : _base(std::move(base))
    , _secret(std::move(secret))
    , _http(new HttpClient(clock, kTimeLimit, this))
{
    // Every answer of this client is held to kAnswerLimit.
    _http->setAnswerLimit(kAnswerLimit);
    // The token goes to Log::addSecret before any request can carry it.
    Log::addSecret(_secret);
}

bool HttpRelayApi::isUsablePublishUrl(const QString &publishUrl)
{
    const QUrl url(publishUrl, QUrl::StrictMode);
    const QString scheme = url.scheme();
    // Schemes are compared exactly against these three. A valid URL with an empty host, such as a
    // scheme followed by a bare path, is refused too.
    const bool known = scheme == QLatin1String("rtmp") || scheme == QLatin1String("rtmps") || scheme == QLatin1String("srt");
    return url.isValid() && known && !url.host().isEmpty();
}

HttpHeaders HttpRelayApi::_auth() const
{
    return {{"Authorization", "Bearer " + _secret.toUtf8()}};
}

std::optional<QUrl> HttpRelayApi::_address(const QString &prefix, const QString &id) const
{
    // Percent-encoding keeps "/", "?" and "#" inside the segment, but a URL treats "%2E" as "."
    // again, so the dot segments can't be made safe and are refused.
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        return std::nullopt;
    // toPercentEncoding leaves only letters, digits and - . _ ~ unencoded, so an id such as a/b
    // becomes the single segment a%2Fb.
    const QByteArray segment = QUrl::toPercentEncoding(id);
    // prefix has no leading slash, so it resolves under the base path rather than at the host's
    // root.
    return _base.resolved(QUrl(prefix + QString::fromLatin1(segment), QUrl::StrictMode));
}

QCoro::Task<std::optional<RelaySession>> HttpRelayApi::create(QList<StreamTarget> targets, bool bonded)
{
    QJsonArray destinations;
    // Each destination's id is its position: two targets give ids "0" and "1", which the caller
    // maps back to its own target indices.
    for (qsizetype i = 0; i < targets.size(); ++i)
        destinations.append(QJsonObject{{QStringLiteral("id"), QString::number(i)}, {QStringLiteral("url"), targets[i].url}});
    QJsonObject body{{QStringLiteral("destinations"), destinations}};
    // The field is sent only when true, so an unbonded request has no bonded field.
    if (bonded)
        body.insert(QStringLiteral("bonded"), true);

    HttpRequest request = HttpRequest::json("POST", _base.resolved(QUrl(QStringLiteral("v1/sessions"))), body);
    request.headers.append(_auth());

    // The client may be destroyed while the request is under way; after that, nothing of this
    // object is touched.
    QPointer<HttpRelayApi> self(this);
    const Result<HttpReply> reply = co_await _http->send(std::move(request));
    if (!self)
        co_return std::nullopt;
    if (!reply) {
        Log::w(kTag, QStringLiteral("not used: ") + reply.error().detail.value_or(reply.error().message));
        co_return std::nullopt;
    }
    // Only 201 counts as a created session; any other status, 200 included, is refused.
    if (reply->status != 201) {
        Log::w(kTag, QStringLiteral("not used: relay answered %1").arg(reply->status));
        co_return std::nullopt;
    }
    const Result<RelaySession> session = sessionFrom(*reply);
    if (!session) {
        Log::w(kTag, QStringLiteral("not used: ") + session.error().detail.value_or(session.error().message));
        co_return std::nullopt;
    }
    // An id _address cannot encode could never be polled or closed, so the session is refused
    // before use.
    if (!_address(QStringLiteral("v1/sessions/"), session->session)) {
        Log::w(kTag, QStringLiteral("not used: unusable session id"));
        co_return std::nullopt;
    }
    if (!isUsablePublishUrl(session->publishUrl)) {
        Log::w(kTag, QStringLiteral("not used: publish address is not rtmp, rtmps or srt with a host"));
        // The relay holds a session nobody will use.
        co_await close(session->session);
        co_return std::nullopt;
    }
    co_return *session;
}

QCoro::Task<std::optional<QMap<QString, RelayDestState>>> HttpRelayApi::states(QString session)
{
    // An id that cannot be one path segment gets no request at all.
    const std::optional<QUrl> address = _address(QStringLiteral("v1/sessions/"), session);
    if (!address)
        co_return std::nullopt;
    HttpRequest request = HttpRequest::plain("GET", *address);
    request.headers.append(_auth());

    const Result<HttpReply> reply = co_await _http->send(std::move(request));
    if (!reply)
        co_return std::nullopt;
    // 404 means the relay forgot the session. The empty map tells the caller every destination is
    // gone, while none means try again later.
    if (reply->status == 404)
        co_return QMap<QString, RelayDestState>();
    if (reply->status != 200)
        co_return std::nullopt;
    co_return parseStates(*reply);
}

std::optional<QMap<QString, RelayDestState>> HttpRelayApi::parseStates(const HttpReply &reply)
{
    const Result<QJsonObject> body = reply.jsonObject();
    if (!body)
        return std::nullopt;
    const QJsonValue list = body->value(QStringLiteral("destinations"));
    if (!list.isArray())
        return std::nullopt;

    QMap<QString, RelayDestState> result;
    for (const QJsonValue &element : list.toArray()) {
        const QJsonObject destination = element.toObject();
        const QJsonValue id = destination.value(QStringLiteral("id"));
        // toObject turns a non-object into an empty object, so the isObject test is what refuses a
        // bare string or number. One bad element refuses the whole answer.
        if (!element.isObject() || !id.isString())
            return std::nullopt;
        // A repeated id keeps the state of its last entry, since insert replaces.
        result.insert(id.toString(), stateNamed(destination.value(QStringLiteral("state"))));
    }
    return result;
}

QCoro::Task<> HttpRelayApi::close(QString session)
{
    const std::optional<QUrl> address = _address(QStringLiteral("v1/sessions/"), session);
    if (!address) {
        Log::w(kTag, QStringLiteral("close: unusable session id"));
        co_return;
    }
    HttpRequest request = HttpRequest::plain("DELETE", *address);
    request.headers.append(_auth());

    const Result<HttpReply> reply = co_await _http->send(std::move(request));
    // Only a failed request is logged; any HTTP status, an error status included, passes silently.
    if (!reply)
        Log::w(kTag, QStringLiteral("close: ") + HttpClient::failureKind(reply.error()));
}

QCoro::Task<bool> HttpRelayApi::sendLog(QString deviceId, QString text)
{
    const std::optional<QUrl> address = _address(QStringLiteral("v1/logs/"), deviceId);
    if (!address)
        co_return false;
    // The body is the raw UTF-8 text, not JSON, sent under the longer kLogTimeLimit.
    HttpRequest request{.method = "POST", .url = *address, .headers = _auth(), .body = text.toUtf8()};
    request.headers.append({QByteArray("Content-Type"), QByteArray("text/plain")});

    const Result<HttpReply> reply = co_await _http->send(std::move(request), kLogTimeLimit);
    // 400 counts as done, so the same text is not offered again. Any other status, or a failed
    // request, answers false.
    co_return reply && (reply->status == 204 || reply->status == 400);
}

} // namespace beamup
