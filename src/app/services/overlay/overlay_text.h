#pragma once

#include "models/overlay_data.h"
#include "models/overlay_style.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace beamup {

// The texts the broadcast graphics show, word for word: English and the same whatever the
// system's locale. The painter draws them, the frame key is built from them and the settings
// page shows some of them. Pure functions.
class OverlayText {
public:
    OverlayText() = delete;

    // "9:05 PM", "3:07:09 PM", "12:00 AM"; "21:47:03" in 24-hour form.
    [[nodiscard]] static QString clock(const QDateTime &local, bool twentyFourHours, bool seconds);
    // "Mon, Jan 5": never the year.
    [[nodiscard]] static QString date(const QDateTime &local);
    // The initials of a zone name of several words ("Central Daylight Time" gives "CDT"); a
    // single word unchanged.
    [[nodiscard]] static QString zone(const QString &zoneName);
    // The system's name of its time zone at `at` (its abbreviation when that is a word, else its
    // long name); "UTC" for a time in UTC.
    [[nodiscard]] static QString systemZoneName(const QDateTime &at);
    // "0:05", "59:59", "1:00:00", "27:03:09": whole seconds, a negative time as 0.
    [[nodiscard]] static QString timer(std::chrono::milliseconds onAir);
    // "35.2226° N, 97.4395° W".
    [[nodiscard]] static QString coordinates(double lat, double lon);
    // "62 mph NE", "0 mph" while standing still; none without a known speed.
    [[nodiscard]] static std::optional<QString> speed(const std::optional<GeoFix> &fix, SpeedUnit unit);
    // The place texts the style asks for: none, one or two ("Near Norman, OK", the coordinates).
    [[nodiscard]] static QStringList placeParts(const OverlayStyle &style, const OverlayData &data);
    // The place parts as one text: "Near Norman, OK  (35.2226° N, 97.4395° W)".
    [[nodiscard]] static std::optional<QString> place(const OverlayStyle &style, const OverlayData &data);
    // "TORNADO WARNING until 4:45 PM for Cleveland, OK; McClain, OK".
    [[nodiscard]] static QString alertLine(const WeatherAlert &alert, bool twentyFourHours);
    // The one-line text of the scrolling ticker: the alert lines, then the user's message; may be
    // empty.
    [[nodiscard]] static QString ticker(const OverlayStyle &style, const OverlayData &data);
    // The alerts the level admits, without repeats, the most important first.
    [[nodiscard]] static QList<WeatherAlert> wanted(const QList<WeatherAlert> &alerts, AlertLevel level);
    // The number with at least two digits.
    [[nodiscard]] static QString two(qint64 number);

    // Between the pieces of the ticker.
    static inline const QString kTickerSeparator = QStringLiteral("     \u2022     ");
    // Speeds below this many metres per second count as standing still.
    static constexpr double kStandingStill = 1.3;
    // An alert's area text longer than this is cut.
    static constexpr qsizetype kMaxArea = 90;
};

} // namespace beamup
