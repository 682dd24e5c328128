/*
 * Serves a scripted weather API from a local HTTP server. _answer first applies any blanket
 * override, then requires a User-Agent and GET, then takes the point from "/points/<point>" or
 * from the "point" query of "/alerts/active". A point not in the four-decimal form gets a 301 to
 * its rounded form. A valid point is looked up in the maps the set methods fill. _json writes
 * every JSON answer under the content type set last.
 */
#include "weather_peer.h"

#include <QJsonDocument>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace beamup::test {

namespace {

// The API's own form of a point: both coordinates with exactly four decimals.
const QRegularExpression kPoint(u"^-?\\d{1,3}\\.\\d{4},-?\\d{1,3}\\.\\d{4}$"_s);

// The point with each coordinate cut to four decimals, as the service redirects to.
QString rounded(const QString &point)
{
    // Each comma-separated part is rewritten with four decimals, so "35.22261,-97.4" becomes
    // "35.2226,-97.4000". A part that is not a number becomes "0.0000".
    QStringList parts = point.split(u',');
    for (QString &part : parts)
        part = QString::number(part.toDouble(), 'f', 4);
    return parts.join(u',');
}

} // namespace

WeatherPeer::WeatherPeer(QObject *parent)
    : QObject(parent)
    , _server([this](const LocalHttpRequest &request) { return _answer(request); })
{
}

QUrl WeatherPeer::baseUrl() const { return _server.url(QString()); }

void WeatherPeer::setPlace(const QString &point, const QJsonObject &location)
{
    // Wraps `location` as properties.relativeLocation.properties of a Feature; nothing else of a
    // points answer is filled in.
    setPointsAnswer(point, QJsonObject{{u"properties"_s,
                                        QJsonObject{{u"relativeLocation"_s,
                                                     QJsonObject{{u"type"_s, u"Feature"_s},
                                                                 {u"properties"_s, location}}}}}});
}

// Inserting replaces any answer set earlier for the same point.
void WeatherPeer::setPointsAnswer(const QString &point, const QJsonValue &answer) { _points.insert(point, answer); }

void WeatherPeer::setAlerts(const QString &point, const QList<QJsonObject> &properties)
{
    QJsonArray features;
    for (const QJsonObject &each : properties)
        features.append(QJsonObject{{u"type"_s, u"Feature"_s}, {u"properties"_s, each}});
    setAlertsAnswer(point, QJsonObject{{u"type"_s, u"FeatureCollection"_s}, {u"features"_s, features}});
}

void WeatherPeer::setAlertsAnswer(const QString &point, const QJsonValue &answer) { _alerts.insert(point, answer); }

LocalHttpResponse WeatherPeer::_json(int status, const QJsonValue &body) const
{
    // QJsonDocument holds only an array or an object, so any other value is written through
    // toObject() as an empty object.
    const QByteArray text = body.isArray() ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
                                           : QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    return LocalHttpResponse::plain(status, {{"Content-Type", _contentType}}, text);
}

LocalHttpResponse WeatherPeer::_answer(const LocalHttpRequest &request) const
{
    // The override skips every check, including the User-Agent and the method.
    if (_override)
        return *_override;
    if (!request.header("user-agent"))
        return _json(403, QJsonObject{{u"title"_s, u"Forbidden"_s}, {u"status"_s, 403}});
    if (request.method != "GET")
        return _json(405, QJsonObject{{u"title"_s, u"Method Not Allowed"_s}, {u"status"_s, 405}});

    // The path is percent-decoded first, so an encoded comma ("%2C") in the point matches as a
    // comma.
    const QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(request.path()));
    QString point;
    bool isPoints = false;
    if (path.startsWith(u"/points/"_s)) {
        point = path.mid(8);
        isPoints = true;
    } else if (path == u"/alerts/active"_s) {
        // With several "point" parameters the last one wins. With none, the point stays empty and
        // fails the pattern below.
        for (const auto &[key, value] : request.query()) {
            if (key == u"point"_s)
                point = value;
        }
    } else {
        return _json(404, QJsonObject{{u"title"_s, u"Not Found"_s}, {u"status"_s, 404}});
    }

    // A point in another form is redirected rather than refused, so a client that follows
    // redirects retries with the rounded point.
    if (!kPoint.match(point).hasMatch()) {
        const QString to = isPoints ? u"/points/"_s + rounded(point) : u"/alerts/active?point="_s + rounded(point);
        return LocalHttpResponse::plain(301, {{"Location", to.toUtf8()}});
    }
    if (isPoints) {
        if (!_points.contains(point))
            return _json(404, QJsonObject{{u"title"_s, u"Data Unavailable For Requested Point"_s}, {u"status"_s, 404}});
        return _json(200, _points.value(point));
    }
    // A valid point with no alerts set gets an empty FeatureCollection rather than a 404.
    return _json(200, _alerts.value(point, QJsonObject{{u"type"_s, u"FeatureCollection"_s}, {u"features"_s, QJsonArray()}}));
}

} // namespace beamup::test
