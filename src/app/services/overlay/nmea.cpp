/*
 * Reads NMEA 0183 lines. `_checked` drops the '$', verifies the XOR checksum against the two hex
 * digits after the last '*', and yields the body; both `isGps` and `parse` build on it. `parse`
 * splits the body on commas and accepts only five-character sentence names ending in RMC. `_rmc`
 * then turns the status, coordinates, speed and course into an NmeaFix or NmeaNoFix, using
 * `_coord` for the degree-and-minute fields.
 */
#include "services/overlay/nmea.h"

#include <QRegularExpression>

#include <cmath>

using namespace Qt::StringLiterals;

namespace beamup {

namespace {

constexpr double kMetresPerSecondPerKnot = 0.514444;
// Below this a vehicle counts as standing, and its course as noise.
constexpr double kMovingMetresPerSecond = 0.5;

// A field read as a plain finite decimal ("-12.5", "022.4"); "nan", "inf", exponents, hex and
// blanks are no numbers.
std::optional<double> decimal(QStringView field)
{
    static const QRegularExpression kPlain(u"^-?(\\d+\\.?\\d*|\\.\\d+)$"_s);
    if (!kPlain.match(field).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = field.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

int hexDigit(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    return -1;
}

} // namespace

bool Nmea::isGps(QStringView line)
{
    const std::optional<QStringView> body = _checked(line.trimmed());
    return body && (body->startsWith(u'G') || body->startsWith(u"BD"));
}

std::optional<NmeaReading> Nmea::parse(QStringView line)
{
    const std::optional<QStringView> body = _checked(line.trimmed());
    if (!body)
        return std::nullopt;
    const QList<QStringView> fields = body->split(u',');
    // The first field is the sentence name with its two-letter talker, such as "GPRMC" or "GNRMC";
    // split always yields at least one field.
    if (fields.first().size() != 5 || !fields.first().endsWith(u"RMC"))
        return std::nullopt;
    return _rmc(fields);
}

std::optional<QStringView> Nmea::_checked(QStringView line)
{
    if (!line.startsWith(u'$'))
        return std::nullopt;
    const qsizetype star = line.lastIndexOf(u'*');
    // Two characters must follow the star to hold the hex digits; anything after them is ignored.
    if (star < 0 || line.size() < star + 3)
        return std::nullopt;
    const int high = hexDigit(line[star + 1]);
    const int low = hexDigit(line[star + 2]);
    if (high < 0 || low < 0)
        return std::nullopt;

    // The checksum covers everything strictly between '$' and '*'. For example, the body "AB"
    // gives 0x41 ^ 0x42 = 0x03, which matches "*03".
    const QStringView body = line.sliced(1, star - 1);
    int sum = 0;
    for (const QChar c : body)
        sum ^= c.unicode();
    if (sum != high * 16 + low)
        return std::nullopt;
    return body;
}

std::optional<NmeaReading> Nmea::_rmc(const QList<QStringView> &fields)
{
    // Fields 1 to 8 are the time, status, latitude and its hemisphere, longitude and its
    // hemisphere, speed in knots and course. With fewer than nine fields there is no reading at
    // all, unlike a status without a fix.
    if (fields.size() < 9)
        return std::nullopt;
    // Any status other than "A" is a well-formed sentence without a fix.
    if (fields[2] != u"A")
        return NmeaNoFix{};
    const std::optional<double> lat = _coord(fields[3], fields[4]);
    const std::optional<double> lon = _coord(fields[5], fields[6]);
    // A position off the globe is a receiver's (or a line's) fault, not a place to show.
    if (!lat || !lon || std::abs(*lat) > 90 || std::abs(*lon) > 180)
        return NmeaNoFix{};

    GeoFix fix{.lat = *lat, .lon = *lon, .speed = std::nullopt, .heading = std::nullopt};
    // A blank or unreadable speed leaves both speed and heading unknown. Below 0.5 m/s (about 0.97
    // knots) the speed becomes 0 and the course is dropped.
    if (const std::optional<double> knots = decimal(fields[7])) {
        const double speed = *knots * kMetresPerSecondPerKnot;
        if (speed >= kMovingMetresPerSecond) {
            fix.speed = speed;
            // A blank course leaves the heading unknown even while moving.
            fix.heading = decimal(fields[8]);
        } else {
            fix.speed = 0.0;
        }
    }
    return NmeaFix{fix};
}

std::optional<double> Nmea::_coord(QStringView field, QStringView hemisphere)
{
    const std::optional<double> number = decimal(field);
    if (!number)
        return std::nullopt;
    // For example, 4807.038 gives degrees trunc(48.07038) = 48 and minutes 7.038, so the value is
    // 48.1173. Truncation keeps a negative number's sign in both parts.
    const double degrees = std::trunc(*number / 100);
    const double minutes = *number - 100 * degrees;
    // Minutes of 60 or more mean the field doesn't follow the degrees-and-minutes layout.
    if (std::abs(minutes) >= 60)
        return std::nullopt;
    const double value = degrees + minutes / 60;
    if (hemisphere == u"N" || hemisphere == u"E")
        return value;
    if (hemisphere == u"S" || hemisphere == u"W")
        return -value;
    // Any other hemisphere letter, including a blank, makes the coordinate unusable.
    return std::nullopt;
}

} // namespace beamup
