#pragma once

#include "models/overlay_style.h"

#include <QDateTime>
#include <QList>
#include <QRect>
#include <QString>

#include <chrono>
#include <optional>

namespace beamup {

// A position: latitude and longitude in decimal degrees (north and east positive), the speed
// over ground in metres per second and the course over ground in degrees clockwise from north,
// each none when the source doesn't know it.
struct GeoFix {
    double lat = 0;
    double lon = 0;
    std::optional<double> speed;
    std::optional<double> heading;

    friend bool operator==(const GeoFix &, const GeoFix &) = default;
};

// A weather alert in force at a position, as the US weather service names it.
struct WeatherAlert {
    // The alert's type, such as "Tornado Warning"; never empty.
    QString event;
    // When the alert ends (UTC), or none.
    std::optional<QDateTime> ends;
    // The affected areas as the service words them; may be empty.
    QString areaDesc;

    // The event ends with "Warning" or "Emergency".
    [[nodiscard]] bool isWarning() const;
    // The event ends with "Watch".
    [[nodiscard]] bool isWatch() const;
    // 0 (most important) to 10: the place in the ranking of the most dangerous events, else 8
    // for other warnings, 9 for other watches and 10 for the rest.
    [[nodiscard]] int rank() const;
    // The standard colour of the event (0xAARRGGBB), or none for an event without one.
    [[nodiscard]] std::optional<quint32> nwsColor() const;

    friend bool operator==(const WeatherAlert &, const WeatherAlert &) = default;
};

// What one graphics picture shows.
struct OverlayData {
    // The local date and time of the picture.
    QDateTime now{};
    // The time on air; none when not live.
    std::optional<std::chrono::milliseconds> onAir{};
    std::optional<GeoFix> fix{};
    // The name of the place near the position.
    std::optional<QString> place{};
    // The alerts to show, already chosen and sorted.
    QList<WeatherAlert> alerts{};
};

// The scrolling ticker of one graphics picture, as the painter lays it out and the encoder draws
// it: the band itself is in the picture; the encoder draws the moving text over it.
struct TickerLayout {
    // The band at the bottom of the picture, full width.
    QRect band;
    // The ticker text; may be empty.
    QString text;
    // The typeface of the style: the encoder draws with its file, a preview with its family.
    OverlayFont font = OverlayFont::clean;
    // Font size in pixels.
    int fontSize = 0;
    // The top of the text line in pixels.
    int textY = 0;
    // The font's ascent at `fontSize` in pixels: the text's baseline stands at textY + ascent.
    int ascent = 0;
    // Text colour, 32-bit ARGB.
    quint32 color = 0xffffffff;
    // Scroll speed in pixels per second.
    double pxPerSecond = 0;

    [[nodiscard]] bool active() const { return !text.isEmpty(); }

    // Where the text's left edge stands `seconds` after the scroll began in a picture `width`
    // wide, for text `textWidth` wide moving at `speed` pixels per second: just outside the right
    // edge at 0, moving left until its end has left the picture, then again from the right.
    [[nodiscard]] static double x(double seconds, double width, double textWidth, double speed);

    friend bool operator==(const TickerLayout &, const TickerLayout &) = default;
};

} // namespace beamup
