#pragma once

#include "models/overlay_data.h"
#include "models/overlay_style.h"
#include "services/overlay/overlay_scene.h"

#include <QDateTime>
#include <QImage>
#include <QString>

#include <optional>

namespace beamup::test {

// Graphics with everything on: name, both place texts, speed, clock with seconds, date and zone,
// time on air, alerts and a ticker message.
inline OverlayStyle everythingOn(OverlayLayout layout)
{
    OverlayStyle style;
    style.enabled = true;
    style.layout = layout;
    style.name = QStringLiteral("Skyline Storm Chasers");
    style.location = LocationDetail::both;
    style.showSpeed = true;
    style.showDate = true;
    style.tickerMessage = QStringLiteral("Live from the road: stay weather aware and never chase at night");
    return style;
}

inline WeatherAlert alertOf(const QString &event)
{
    return WeatherAlert{.event = event,
                        .ends = QDateTime(QDate(2026, 5, 6), QTime(21, 45), Qt::UTC),
                        .areaDesc = QStringLiteral("Cleveland, OK; McClain, OK")};
}

// A moment on the road near Norman, live for 1:23:45, with `alerts` weather alerts.
inline OverlayData onTheRoad(int alerts = 3)
{
    OverlayData data{.now = QDateTime(QDate(2026, 5, 6), QTime(16, 7, 9)),
                     .onAir = std::chrono::seconds(5025),
                     .fix = GeoFix{.lat = 35.2226, .lon = -97.4395, .speed = 27.7, .heading = 45},
                     .place = QStringLiteral("Norman, OK")};
    const QStringList events{"Tornado Warning", "Severe Thunderstorm Warning", "Flash Flood Warning"};
    for (int i = 0; i < alerts; ++i)
        data.alerts << alertOf(events.at(i % events.size()));
    return data;
}

// A plain white logo of `size`.
inline QImage logoOf(QSize size)
{
    QImage logo(size, QImage::Format_ARGB32_Premultiplied);
    logo.fill(Qt::white);
    return logo;
}

// The first text shape showing exactly `text`.
inline std::optional<TextShape> textShape(const OverlayScene &scene, const QString &text)
{
    for (const TextShape &shape : scene.all<TextShape>())
        if (shape.text == text)
            return shape;
    return std::nullopt;
}

} // namespace beamup::test
