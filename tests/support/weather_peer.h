#pragma once

#include "local_http_server.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace beamup::test {

// A stand-in for the US weather service's web API on 127.0.0.1 and a free port. It answers
// GET /points/<lat>,<lon> with the place set for that point (404 "Data Unavailable For Requested
// Point" for any other, as the real service does outside the United States) and
// GET /alerts/active?point=<lat>,<lon> with the alerts set for that point (none in force for any
// other). Coordinates must have exactly four decimals: others are redirected, as the real
// service does. A request without a User-Agent is refused with 403. Answers are UTF-8 JSON
// labelled "application/geo+json" without a character set unless the test says otherwise.
class WeatherPeer : public QObject {
    Q_OBJECT

public:
    explicit WeatherPeer(QObject *parent = nullptr);

    // The base address to give the weather service: "http://127.0.0.1:<port>".
    [[nodiscard]] QUrl baseUrl() const;

    // The place answered for `point` ("35.2226,-97.4395"): the points answer whose
    // properties.relativeLocation.properties is `location` (city, state, ...).
    void setPlace(const QString &point, const QJsonObject &location);
    // The points answer for `point`, whole.
    void setPointsAnswer(const QString &point, const QJsonValue &answer);
    // The alert features in force at `point`, each given by its properties.
    void setAlerts(const QString &point, const QList<QJsonObject> &properties);
    // The alerts answer for `point`, whole.
    void setAlertsAnswer(const QString &point, const QJsonValue &answer);
    // Every request, whatever it asks, gets this answer from now on (until cleared with none).
    void answerAll(std::optional<LocalHttpResponse> response) { _override = std::move(response); }
    // The content type of the JSON answers.
    void setContentType(QByteArray type) { _contentType = std::move(type); }

    [[nodiscard]] const QList<LocalHttpRequest> &requests() const { return _server.requests(); }

private:
    LocalHttpResponse _answer(const LocalHttpRequest &request) const;
    LocalHttpResponse _json(int status, const QJsonValue &body) const;

    LocalHttpServer _server;
    QMap<QString, QJsonValue> _points;
    QMap<QString, QJsonValue> _alerts;
    std::optional<LocalHttpResponse> _override;
    QByteArray _contentType = "application/geo+json";
};

} // namespace beamup::test
