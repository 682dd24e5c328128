/*
 * Looks up the alerts in force and the nearest place for a coordinate through an HttpClient,
 * against a base address. Both look-ups go through _get: it builds the address, sends the request
 * with fixed headers and a time limit, and returns the body only when it is a JSON object with
 * status 200. Any failure is logged under kTag and gives none. Alert answers are parsed on the
 * ReaderPool's threads, against the time read from the Clock. Place answers are parsed on the
 * caller's side. The constructor sets the answer limit and JSON mode on the client, so these
 * settings apply to every request it sends.
 */
#include "services/overlay/weather_service.h"

#include "core/clock.h"
#include "core/log.h"
#include "core/reader_pool.h"
#include "services/net/http_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

using namespace Qt::StringLiterals;

namespace beamup {

namespace {

const QString kTag = u"weather"_s;

// Every request carries the same two headers.
const HttpHeaders &headers()
{
    static const HttpHeaders kHeaders = {
        {"User-Agent", "Beamup (private storm-chasing stream app)"},
        {"Accept", "application/geo+json"},
    };
    return kHeaders;
}

// An ISO 8601 date and time, with or without offset (without one, it is taken as UTC), or none.
std::optional<QDateTime> instant(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    // Parses the text with or without fractional seconds and with or without an offset. Without an
    // offset, the time spec is LocalTime.
    QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    // A time given without an offset keeps its clock reading and is labelled UTC rather than
    // converted. Times with an offset are converted to UTC just below.
    if (time.timeSpec() == Qt::LocalTime)
        time.setTimeSpec(Qt::UTC);
    return time.toUTC();
}

// "ends" when given, else "expires": when the alert ends.
std::optional<QDateTime> endOf(const QJsonObject &properties)
{
    for (const char *key : {"ends", "expires"}) {
        const QJsonValue value = properties.value(QLatin1StringView(key));
        // The first key that is present and not null decides. An "ends" value that does not parse
        // gives none; it does not fall back to "expires".
        if (!value.isUndefined() && !value.isNull())
            return instant(value);
    }
    return std::nullopt;
}

std::optional<WeatherAlert> alertOf(const QJsonValue &feature, const QDateTime &now)
{
    const QJsonValue properties = feature.toObject().value(u"properties"_s);
    if (!properties.isObject())
        return std::nullopt;
    const QJsonObject p = properties.toObject();

    const QJsonValue status = p.value(u"status"_s);
    // A missing or null status is accepted. Any other status, such as "Test", drops the alert.
    if (!status.isUndefined() && !status.isNull() && status != QJsonValue(u"Actual"_s))
        return std::nullopt;
    if (p.value(u"messageType"_s) == QJsonValue(u"Cancel"_s))
        return std::nullopt;
    const QString event = p.value(u"event"_s).toString();
    if (event.isEmpty())
        return std::nullopt;
    const std::optional<QDateTime> ends = endOf(p);
    // An alert with no end time is kept. One that ends exactly at `now` is kept too, because the
    // comparison is strict.
    if (ends && *ends < now)
        return std::nullopt;
    return WeatherAlert{.event = event, .ends = ends, .areaDesc = p.value(u"areaDesc"_s).toString()};
}

} // namespace

QUrl WeatherService::defaultBaseUrl() { return QUrl(u"https://api.weather.gov"_s); }

WeatherService::WeatherService(HttpClient &http, Clock &clock, QUrl baseUrl)
    : _http(http)
    , _clock(clock)
    , _baseUrl(std::move(baseUrl))
{
    _http.setAnswerLimit(kAnswerLimit);
    _http.setJsonAnswers(true);
}

QCoro::Task<std::optional<QList<WeatherAlert>>> WeatherService::alerts(double lat, double lon)
{
    // The time is read only after the answer arrives, so alerts are filtered against the moment of
    // arrival.
    Clock *clock = &_clock;
    const std::optional<QJsonObject> answer = co_await _get(u"/alerts/active?point="_s + point(lat, lon), u"alerts"_s);
    if (!answer)
        co_return std::nullopt;
    // An answer may hold many features, most of them of no use.
    QFuture<QList<WeatherAlert>> reading =
        QtConcurrent::run(&ReaderPool::pool(), &WeatherService::parseAlerts, *answer, clock->now());
    co_return co_await reading;
}

QCoro::Task<std::optional<QString>> WeatherService::place(double lat, double lon)
{
    const std::optional<QJsonObject> answer = co_await _get(u"/points/"_s + point(lat, lon), u"place"_s);
    if (!answer)
        co_return std::nullopt;
    co_return parsePlace(*answer);
}

QList<WeatherAlert> WeatherService::parseAlerts(const QJsonObject &answer, const QDateTime &now)
{
    QList<WeatherAlert> alerts;
    for (const QJsonValue &feature : answer.value(u"features"_s).toArray()) {
        // Checked before appending, so the list stops at kMostAlerts and any later features are
        // never read.
        if (alerts.size() == kMostAlerts)
            break;
        if (std::optional<WeatherAlert> alert = alertOf(feature, now))
            alerts.append(std::move(*alert));
    }
    return alerts;
}

std::optional<QString> WeatherService::parsePlace(const QJsonObject &answer)
{
    QJsonValue level = answer;
    // Walks properties → relativeLocation → properties. If any level is not an object, the result
    // is none.
    for (const QString &key : {u"properties"_s, u"relativeLocation"_s, u"properties"_s}) {
        level = level.toObject().value(key);
        if (!level.isObject())
            return std::nullopt;
    }
    const QJsonObject location = level.toObject();
    const QString city = location.value(u"city"_s).toString();
    if (city.isEmpty())
        return std::nullopt;
    const QString state = location.value(u"state"_s).toString();
    // Example: city "Norman" with state "OK" gives "Norman, OK". With no state, the result is
    // "Norman".
    return state.isEmpty() ? city : city + u", "_s + state;
}

QString WeatherService::point(double lat, double lon)
{
    // Example: point(35.2, -97.44) gives "35.2000,-97.4400".
    return QString::number(lat, 'f', 4) + u',' + QString::number(lon, 'f', 4);
}

QCoro::Task<std::optional<QJsonObject>> WeatherService::_get(QString pathAndQuery, QString name)
{
    HttpRequest request = HttpRequest::plain("GET", QUrl(_baseUrl.toString(QUrl::StripTrailingSlash) + pathAndQuery));
    request.headers = headers();

    const Result<HttpReply> reply = co_await _http.send(std::move(request), kTimeLimit);
    // Failures are logged by their kind alone: the address holds the user's position.
    if (!reply) {
        // Only the look-up's name and the failure kind are logged, never the request's address.
        Log::w(kTag, name + u": "_s + HttpClient::failureKind(reply.error()));
        co_return std::nullopt;
    }
    if (reply->status != 200) {
        Log::w(kTag, name + u": HTTP "_s + QString::number(reply->status));
        co_return std::nullopt;
    }
    // The body is read as UTF-8 whatever character set the answer names: JSON is UTF-8, and
    // place names such as Española must not come out garbled.
    const Result<QJsonValue> json = reply->json();
    if (!json) {
        Log::w(kTag, name + u": "_s + HttpClient::failureKind(json.error()));
        co_return std::nullopt;
    }
    // A valid JSON answer that is not an object, such as an array, gives none without a log line.
    if (!json->isObject())
        co_return std::nullopt;
    co_return json->toObject();
}

} // namespace beamup
