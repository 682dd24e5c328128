#pragma once

#include "models/overlay_data.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <variant>

namespace beamup {

// An RMC sentence with a valid position.
struct NmeaFix {
    GeoFix fix;

    friend bool operator==(const NmeaFix &, const NmeaFix &) = default;
};

// A well-formed RMC sentence without a usable position (the receiver has no fix yet).
struct NmeaNoFix {
    friend bool operator==(const NmeaNoFix &, const NmeaNoFix &) = default;
};

using NmeaReading = std::variant<NmeaFix, NmeaNoFix>;

// Reads the NMEA 0183 lines of a GPS receiver: the checksum, the talker, and RMC (recommended
// minimum) sentences. Nothing here keeps state or fails; any thread may call it.
class Nmea {
public:
    // The line's checksum matches and it comes from a satellite-navigation talker (its body
    // begins with "G", as GP or GN do, or with "BD").
    [[nodiscard]] static bool isGps(QStringView line);
    // The reading of a checksummed RMC sentence from any talker, or none for anything else.
    [[nodiscard]] static std::optional<NmeaReading> parse(QStringView line);

private:
    // The body between "$" and the last "*" of a trimmed line whose checksum matches, or none.
    [[nodiscard]] static std::optional<QStringView> _checked(QStringView line);
    // The reading of an RMC sentence's fields, or none with fewer than 9 fields.
    [[nodiscard]] static std::optional<NmeaReading> _rmc(const QList<QStringView> &fields);
    // Signed decimal degrees of a ddmm.mmmm or dddmm.mmmm field and its hemisphere letter.
    [[nodiscard]] static std::optional<double> _coord(QStringView field, QStringView hemisphere);
};

} // namespace beamup
