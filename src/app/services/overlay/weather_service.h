#pragma once

#include "models/overlay_data.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace beamup {

class Clock;
class HttpClient;

// The US weather service's public web API: the nearest named place and the alerts in force at a
// position. The API covers the United States only; elsewhere both look-ups give none. No look-up
// ever fails towards its caller: a failure is logged with tag "weather" and gives none.
class WeatherService {
public:
    // The whole exchange of one look-up, body included.
    static constexpr std::chrono::seconds kTimeLimit{15};
    // The longest answer taken. The alerts in force at one point are a handful, each a few tens
    // of kilobytes at most (its text, the zones it covers, its outline): a dozen of the longest
    // fit several times over, and a point's place is a few kilobytes. A longer answer is no
    // weather service's and counts as none.
    static constexpr qint64 kAnswerLimit = 1024 * 1024;
    // The most alerts taken from one answer, in its order: more than any place has in force at
    // once. The graphics word, sort and draw the alerts every second.
    static constexpr qsizetype kMostAlerts = 50;

    // The public address of the API.
    [[nodiscard]] static QUrl defaultBaseUrl();

    // `http` is the service's own: its answers are limited and read as JSON off the UI thread.
    WeatherService(HttpClient &http, Clock &clock, QUrl baseUrl = defaultBaseUrl());

    // The alerts in force at the position, in the answer's order (possibly none in force), or
    // none when the look-up failed. The answer is read off the UI thread.
    [[nodiscard]] QCoro::Task<std::optional<QList<WeatherAlert>>> alerts(double lat, double lon);
    // The nearest place, such as "Norman, OK", or none.
    [[nodiscard]] QCoro::Task<std::optional<QString>> place(double lat, double lon);

    // The alerts of an answer of "/alerts/active": actual messages that are not cancellations,
    // with an event, and not ended before `now`; the first `kMostAlerts` of them.
    [[nodiscard]] static QList<WeatherAlert> parseAlerts(const QJsonObject &answer, const QDateTime &now);
    // "City, ST" (or the city alone) from an answer of "/points/", or none without a city.
    [[nodiscard]] static std::optional<QString> parsePlace(const QJsonObject &answer);
    // The position as the API takes it: both coordinates with four decimals, joined by ",".
    [[nodiscard]] static QString point(double lat, double lon);

private:
    // The JSON object the API answers to `pathAndQuery` with status 200, or none. `name` names
    // the look-up in the log ("alerts" or "place").
    [[nodiscard]] QCoro::Task<std::optional<QJsonObject>> _get(QString pathAndQuery, QString name);

    HttpClient &_http;
    Clock &_clock;
    QUrl _baseUrl;
};

} // namespace beamup
