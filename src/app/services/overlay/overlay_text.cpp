/*
 * Builds the graphics' texts from plain values, using fixed English tables for weekdays, months
 * and compass points so that no output depends on the system locale. Most functions stand alone.
 * place joins placeParts, ticker joins alertLine for each alert with the user's message, and
 * alertLine uses clock. Missing or non-finite inputs give no text rather than a wrong one.
 */
#include "services/overlay/overlay_text.h"

#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace beamup {

namespace {

// Indexed by dayOfWeek() minus one, where Qt counts Monday as 1 and Sunday as 7.
const char *const kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Eight 45-degree sectors clockwise from north; speed picks one by rounding the heading over 45.
const char *const kCompass[] = {"N", "NE", "E", "SE", "S", "SW", "W", "NW"};

constexpr double kMph = 2.23694;
constexpr double kKmh = 3.6;

// Whether the coordinates of a fix can be shown.
bool placeable(const GeoFix &fix)
{
    // An infinite or NaN latitude or longitude hides the coordinates.
    return std::isfinite(fix.lat) && std::isfinite(fix.lon);
}

// The text cut to its first `count` characters (whole code points).
QString firstCharacters(const QString &text, qsizetype count)
{
    // end counts UTF-16 units; a high surrogate with a unit after it advances two, so a pair is
    // never split.
    qsizetype end = 0;
    for (qsizetype taken = 0; taken < count && end < text.size(); ++taken)
        end += (text.at(end).isHighSurrogate() && end + 1 < text.size()) ? 2 : 1;
    return text.left(end);
}

qsizetype characterCount(const QString &text)
{
    return text.toUcs4().size();
}

} // namespace

QString OverlayText::two(qint64 number)
{
    return QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
}

QString OverlayText::clock(const QDateTime &local, bool twentyFourHours, bool seconds)
{
    const QTime time = local.time();
    const QString secondsPart = seconds ? QLatin1Char(':') + two(time.second()) : QString();
    if (twentyFourHours)
        return two(time.hour()) + QLatin1Char(':') + two(time.minute()) + secondsPart;
    // Twelve-hour form: hour 0 becomes 12 AM, 12 stays 12 PM, 13 becomes 1 PM.
    const int hour = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return QString::number(hour) + QLatin1Char(':') + two(time.minute()) + secondsPart
         + (time.hour() >= 12 ? QStringLiteral(" PM") : QStringLiteral(" AM"));
}

QString OverlayText::date(const QDateTime &local)
{
    const QDate day = local.date();
    return QLatin1String(kWeekdays[day.dayOfWeek() - 1]) + QStringLiteral(", ")
         + QLatin1String(kMonths[day.month() - 1]) + QLatin1Char(' ') + QString::number(day.day());
}

QString OverlayText::zone(const QString &zoneName)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QString trimmed = zoneName.trimmed();
    // Splits on any run of whitespace; fewer than two words, none included, returns the trimmed
    // name as is.
    const QStringList words = trimmed.split(blanks, Qt::SkipEmptyParts);
    if (words.size() < 2)
        return trimmed;
    QString initials;
    for (const QString &word : words)
        initials += word.at(0).toUpper();
    return initials;
}

QString OverlayText::systemZoneName(const QDateTime &at)
{
    if (at.timeSpec() == Qt::UTC)
        return QStringLiteral("UTC");
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QString abbreviation = zone.abbreviation(at);
    // An abbreviation with anything but letters, such as a signed offset with digits, falls back
    // to the long display name.
    const bool isWord = !abbreviation.isEmpty()
                     && std::all_of(abbreviation.cbegin(), abbreviation.cend(), [](QChar c) { return c.isLetter(); });
    return isWord ? abbreviation : zone.displayName(at, QTimeZone::LongName);
}

QString OverlayText::timer(std::chrono::milliseconds onAir)
{
    // Truncates to whole seconds and clamps below at 0; 3,725,000 ms gives 3725 s, which is
    // "1:02:05".
    const qint64 total = std::max<qint64>(0, std::chrono::duration_cast<std::chrono::seconds>(onAir).count());
    const qint64 hours = total / 3600;
    const qint64 minutes = total / 60 % 60;
    const qint64 seconds = total % 60;
    // Under an hour the hours are left out and the minutes are not padded: 65 s gives "1:05".
    if (hours == 0)
        return QString::number(minutes) + QLatin1Char(':') + two(seconds);
    return QString::number(hours) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(seconds);
}

QString OverlayText::coordinates(double lat, double lon)
{
    // A negative zero counts as zero: it is north and east.
    const auto part = [](double value, char positive, char negative) {
        // Four decimals of the absolute value; the sign only picks the letter, so -97.4395 becomes
        // "97.4395° W".
        return QString::number(std::abs(value), 'f', 4) + QStringLiteral("\u00b0 ")
             + QLatin1Char(value < 0 ? negative : positive);
    };
    return part(lat, 'N', 'S') + QStringLiteral(", ") + part(lon, 'E', 'W');
}

std::optional<QString> OverlayText::speed(const std::optional<GeoFix> &fix, SpeedUnit unit)
{
    // No fix, no speed, or a non-finite or negative speed each give no text.
    if (!fix || !fix->speed || !std::isfinite(*fix->speed) || *fix->speed < 0)
        return std::nullopt;
    const double metresPerSecond = *fix->speed;
    // Below kStandingStill the value shows 0 and no direction is added, whatever the heading.
    const bool still = metresPerSecond < kStandingStill;
    // The fastest road vehicle stays far below this; it keeps the rounding inside an int.
    const double shown = std::min(metresPerSecond * (unit == SpeedUnit::mph ? kMph : kKmh), 1e6);
    const long value = still ? 0 : std::lround(shown);
    QString direction;
    if (!still && fix->heading && std::isfinite(*fix->heading) && *fix->heading >= 0) {
        // % 8 folds a round-up to 8 back to north: 350° gives 7.78, rounds to 8, so "N"; 100°
        // gives 2.22, so "E".
        const long sector = std::lround(std::fmod(*fix->heading, 360.0) / 45.0) % 8;
        direction = QLatin1Char(' ') + QLatin1String(kCompass[sector]);
    }
    return QString::number(value) + QLatin1Char(' ') + enumLabel(unit) + direction;
}

QStringList OverlayText::placeParts(const OverlayStyle &style, const OverlayData &data)
{
    std::optional<QString> coords;
    if (data.fix && placeable(*data.fix))
        coords = coordinates(data.fix->lat, data.fix->lon);
    std::optional<QString> town;
    if (data.place)
        town = QStringLiteral("Near ") + *data.place;

    QStringList parts;
    switch (style.location) {
    case LocationDetail::off:
        break;
    case LocationDetail::town:
        // The town mode prefers the town and falls back to the coordinates.
        if (town)
            parts << *town;
        else if (coords)
            parts << *coords;
        break;
    case LocationDetail::coordinates:
        if (coords)
            parts << *coords;
        break;
    case LocationDetail::both:
        if (town)
            parts << *town;
        if (coords)
            parts << *coords;
        break;
    case LocationDetail::custom:
        if (const QString own = style.customLocation.trimmed(); !own.isEmpty())
            parts << own;
        break;
    }
    return parts;
}

std::optional<QString> OverlayText::place(const OverlayStyle &style, const OverlayData &data)
{
    const QStringList parts = placeParts(style, data);
    if (parts.isEmpty())
        return std::nullopt;
    if (parts.size() == 1)
        return parts.front();
    return parts.at(0) + QStringLiteral("  (") + parts.at(1) + QLatin1Char(')');
}

QString OverlayText::alertLine(const WeatherAlert &alert, bool twentyFourHours)
{
    // The event is upper-cased, and a known end time is shown in local time without seconds.
    QString line = alert.event.toUpper();
    if (alert.ends)
        line += QStringLiteral(" until ") + clock(alert.ends->toLocalTime(), twentyFourHours, false);
    QString area = alert.areaDesc.trimmed();
    // A 100-character area keeps its first 87 code points, drops trailing spaces, then gains the
    // ellipsis.
    if (characterCount(area) > kMaxArea) {
        area = firstCharacters(area, kMaxArea - 3);
        while (!area.isEmpty() && area.back().isSpace())
            area.chop(1);
        area += QStringLiteral("\u2026");
    }
    if (!area.isEmpty())
        line += QStringLiteral(" for ") + area;
    return line;
}

QString OverlayText::ticker(const OverlayStyle &style, const OverlayData &data)
{
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n\\t]+"));
    QStringList pieces;
    // Alerts come first, in the order given, only when the style shows them; a blank message adds
    // nothing.
    if (style.showAlerts)
        for (const WeatherAlert &alert : data.alerts)
            pieces << alertLine(alert, style.clock24h);
    if (const QString message = style.tickerMessage.trimmed(); !message.isEmpty())
        pieces << message;
    // Line breaks and tabs inside any piece become single spaces after joining, keeping the ticker
    // on one line.
    return pieces.join(kTickerSeparator).replace(breaks, QStringLiteral(" "));
}

QList<WeatherAlert> OverlayText::wanted(const QList<WeatherAlert> &alerts, AlertLevel level)
{
    QList<WeatherAlert> shown;
    QSet<QString> seen;
    for (const WeatherAlert &alert : alerts) {
        // The all level admits everything, warnings pass at every level, and watches pass only at
        // the watches level.
        const bool admitted = level == AlertLevel::all || alert.isWarning()
                           || (level == AlertLevel::watches && alert.isWatch());
        if (!admitted)
            continue;
        // Repeats are alerts with equal event and area text; the first one in input order is kept.
        const QString key = alert.event + QLatin1Char('|') + alert.areaDesc;
        if (seen.contains(key))
            continue;
        seen.insert(key);
        shown << alert;
    }
    // A stable sort by ascending rank, so alerts of equal rank keep their input order.
    std::stable_sort(shown.begin(), shown.end(),
                     [](const WeatherAlert &a, const WeatherAlert &b) { return a.rank() < b.rank(); });
    return shown;
}

} // namespace beamup
