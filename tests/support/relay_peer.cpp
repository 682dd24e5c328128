/*
 * Serves a relay's HTTP API on loopback. Each request must carry the bearer secret and a path
 * under basePath. It is then routed by segment count and method to session creation, the
 * destinations' states, deletion or a log upload. Sessions live in a map keyed by id. _nextAnswer,
 * _late, _refuseSessions, _refuseBonded, _nextSessionId and _nextPublishUrl change how requests
 * are answered, while _logs and _deleted record what arrived.
 */
#include "relay_peer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace beamup::test {

namespace {

LocalHttpResponse jsonAnswer(int status, const QJsonObject &body)
{
    return LocalHttpResponse::json(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

LocalHttpResponse problem(int status, const QString &why)
{
    // Every error body has the form {"error": why}.
    return jsonAnswer(status, {{QStringLiteral("error"), why}});
}

} // namespace

RelayPeer::RelayPeer(Options options, QObject *parent)
    : QObject(parent)
    , _options(std::move(options))
    , _server([this](const LocalHttpRequest &request) { return _answer(request); })
{
    // The trailing slash makes the rest of the path begin at its first segment: with base
    // "/relay/", the path "/relay/v1/sessions" splits into "v1" and "sessions".
    if (!_options.basePath.endsWith(u'/'))
        _options.basePath += u'/';
}

QString RelayPeer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(_server.port()).arg(_options.basePath);
}

void RelayPeer::setState(const QString &session, const QString &destination, const QString &state)
{
    auto found = _sessions.find(session);
    // An unknown session is ignored. Every destination with a matching id changes, duplicates
    // included.
    if (found == _sessions.end())
        return;
    for (Destination &each : found->destinations) {
        if (each.id == destination)
            each.state = state;
    }
}

LocalHttpResponse RelayPeer::_answer(const LocalHttpRequest &request)
{
    // A queued answer is used once, for whatever request comes next, before even the authorization
    // check.
    if (_nextAnswer)
        return *std::exchange(_nextAnswer, std::nullopt);
    const LocalHttpResponse answer = _carryOut(request);
    // The request is still carried out when late, so a session is created or deleted even though
    // the client never hears back.
    return _late ? LocalHttpResponse::never() : answer;
}

LocalHttpResponse RelayPeer::_carryOut(const LocalHttpRequest &request)
{
    // A missing header compares unequal to the expected value and is refused as well.
    if (request.header("authorization") != "Bearer " + _options.secret.toUtf8())
        return problem(401, QStringLiteral("unauthorized"));

    const QByteArray base = _options.basePath.toUtf8();
    const QByteArray path = request.path();
    if (!path.startsWith(base))
        return problem(404, QStringLiteral("no such path"));
    // A trailing slash adds an empty segment, so GET "v1/sessions/" has three parts and looks up
    // an empty id.
    const QList<QByteArray> parts = path.mid(base.size()).split('/');
    // An index past the end gives an empty segment. Percent-decoding lets an id such as "s%2F1"
    // arrive whole as "s/1".
    const auto segment = [&](qsizetype i) { return QString::fromUtf8(QByteArray::fromPercentEncoding(parts.value(i))); };

    if (parts.size() == 2 && parts[0] == "v1" && parts[1] == "sessions" && request.method == "POST")
        return _create(request);
    if (parts.size() == 3 && parts[0] == "v1" && parts[1] == "sessions" && request.method == "GET")
        return _states(segment(2));
    if (parts.size() == 3 && parts[0] == "v1" && parts[1] == "sessions" && request.method == "DELETE")
        return _delete(segment(2));
    if (parts.size() == 3 && parts[0] == "v1" && parts[1] == "logs" && request.method == "POST") {
        // "text/plain; charset=utf-8" passes the prefix test; a missing header is refused.
        if (!request.header("content-type").value_or(QByteArray()).startsWith("text/plain"))
            return problem(415, QStringLiteral("plain text only"));
        _logs.append({segment(2), request.body});
        return LocalHttpResponse::plain(204, {}, {});
    }
    return problem(404, QStringLiteral("no such path"));
}

LocalHttpResponse RelayPeer::_create(const LocalHttpRequest &request)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    const QJsonValue list = document.object().value(QStringLiteral("destinations"));
    // A body that is not a JSON object yields an empty object, so it has no array and is refused
    // here too.
    if (error.error != QJsonParseError::NoError || !list.isArray() || list.toArray().isEmpty())
        return problem(400, QStringLiteral("destinations wanted"));

    Session session;
    // A missing or non-boolean "bonded" counts as false.
    session.bonded = document.object().value(QStringLiteral("bonded")).toBool();
    for (const QJsonValue &element : list.toArray()) {
        const QJsonObject destination = element.toObject();
        // One bad entry refuses the whole request, and nothing is stored.
        if (!destination.value(QStringLiteral("id")).isString() || !destination.value(QStringLiteral("url")).isString())
            return problem(400, QStringLiteral("each destination needs an id and a url"));
        session.destinations.append(
            {destination.value(QStringLiteral("id")).toString(), destination.value(QStringLiteral("url")).toString()});
    }
    // Checked after validation, so a malformed body still gets 400 while sessions are being
    // refused.
    if (_refuseSessions || (session.bonded && _refuseBonded))
        return problem(503, QStringLiteral("no capacity"));

    // Counts only accepted sessions, so default ids run s1, s2 and so on. A session whose id was
    // given in advance still uses up a number.
    ++_sessionCount;
    session.id = std::exchange(_nextSessionId, std::nullopt).value_or(QStringLiteral("s%1").arg(_sessionCount));
    // By default the publish URL is publishBase, a slash, then the percent-encoded id: the id "a
    // b" ends in "/a%20b".
    session.publishUrl = std::exchange(_nextPublishUrl, std::nullopt).value_or(_options.publishBase + u'/' + QString::fromLatin1(QUrl::toPercentEncoding(session.id)));
    // A session with the same id replaces the earlier one.
    _sessions.insert(session.id, session);
    return jsonAnswer(201, {{QStringLiteral("session"), session.id}, {QStringLiteral("publishUrl"), session.publishUrl}});
}

LocalHttpResponse RelayPeer::_states(const QString &id) const
{
    const auto found = _sessions.constFind(id);
    if (found == _sessions.cend())
        return problem(404, QStringLiteral("no such session"));
    QJsonArray destinations;
    for (const Destination &each : found->destinations)
        destinations.append(QJsonObject{{QStringLiteral("id"), each.id}, {QStringLiteral("state"), each.state}});
    return jsonAnswer(200, {{QStringLiteral("destinations"), destinations}});
}

LocalHttpResponse RelayPeer::_delete(const QString &id)
{
    // An unknown or already deleted id answers 404 and is not recorded.
    if (!_sessions.remove(id))
        return problem(404, QStringLiteral("no such session"));
    _deleted.append(id);
    return LocalHttpResponse::plain(204, {}, {});
}

} // namespace beamup::test
