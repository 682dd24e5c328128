// The weather service's answers: the place of a point and the alerts for it.

#include "fuzz_target.h"
#include "worst_inputs.h"

#include "services/overlay/weather_service.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace beamup::fuzz {

namespace {

void run(QByteArrayView input)
{
    const QJsonObject answer = QJsonDocument::fromJson(input.toByteArray()).object();
    (void)WeatherService::parsePlace(answer);
    (void)WeatherService::parseAlerts(answer, QDateTime(QDate(2026, 5, 4), QTime(21, 0), Qt::UTC));
}

const FuzzRegistration registration{
    {.name = QStringLiteral("weather_json"),
     .run = run,
     .growth = {{.name = QStringLiteral("many alerts"), .make = [](qsizetype size) {
                     return longList(R"({"type":"FeatureCollection","features":[)",
                                     R"({"type":"Feature","properties":{"event":"Wind Advisory","ends":null,)"
                                     R"("expires":"2026-05-06T21:45:00Z"}})",
                                     ",", "]}", size);
                 },
                 .budget = Budget{.size = kLargestInput, .aim = kUiFrameAim}}},
     .aim = kUiFrameAim}};

} // namespace

} // namespace beamup::fuzz
