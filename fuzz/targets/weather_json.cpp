// The weather service's answers: the place of a point and the alerts for it.

#include "fuzz_target.h"
#include "worst_inputs.h"

#include "services/overlay/overlay_text.h"
#include "services/overlay/weather_service.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace beamup::fuzz {

namespace {

// As the service reads an answer, off the UI thread, and the graphics word its alerts every
// second at each level.
void run(QByteArrayView input)
{
    // Read where it lies, as the reader thread reads the answer's body.
    const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromRawData(input.data(), input.size())).object();
    (void)WeatherService::parsePlace(answer);
    const QList<WeatherAlert> alerts = WeatherService::parseAlerts(answer, QDateTime(QDate(2026, 5, 4), QTime(21, 0), Qt::UTC));
    for (const AlertLevel level : {AlertLevel::warnings, AlertLevel::watches, AlertLevel::all})
        (void)OverlayText::wanted(alerts, level);
}

const QByteArray kHead = R"({"type":"FeatureCollection","features":[)";

// Alerts of their own events and areas.
QByteArray manyAlerts(qsizetype size)
{
    return longList(kHead, [](int n) {
        return R"({"type":"Feature","properties":{"event":"Alert )" + QByteArray::number(n) + R"( Warning","areaDesc":"Zone )"
               + QByteArray::number(n) + R"(","ends":null,"expires":"2026-05-06T21:45:00Z"}})";
    }, ",", "]}", size);
}

// One alert whose area is nearly the whole answer.
QByteArray longArea(qsizetype size)
{
    return kHead + R"({"properties":{"event":"Flood Warning","areaDesc":")" + QByteArray(std::max<qsizetype>(0, size - 120), 'z')
           + R"("}}]})";
}

// One alert of many properties of no use.
QByteArray manyProperties(qsizetype size)
{
    return longList(kHead + R"({"properties":{"event":"Flood Warning",)",
                    [](int n) { return R"("p)" + QByteArray::number(n) + R"(":1)"; }, ",", "}}]}", size);
}

// The longest answer taken, parsed and read off the UI thread.
constexpr Budget kAnswer{.size = WeatherService::kAnswerLimit, .aim = kParsedPerMiBAim};

const FuzzRegistration registration{
    {.name = QStringLiteral("weather_json"),
     .run = run,
     .growth = {{.name = QStringLiteral("many alerts of their own events and areas"), .make = manyAlerts, .budget = kAnswer},
                {.name = QStringLiteral("one alert of a long area"), .make = longArea, .budget = kAnswer},
                {.name = QStringLiteral("one alert of many properties"), .make = manyProperties, .budget = kAnswer}},
     .maxInput = WeatherService::kAnswerLimit,
     .aim = kParsedPerMiBAim}};

} // namespace

} // namespace beamup::fuzz
