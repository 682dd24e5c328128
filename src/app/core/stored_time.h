#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace beamup {

// A time as stored: ISO-8601 in local time with its offset from UTC, so that a later change of
// time zone or of daylight saving time doesn't move it.
[[nodiscard]] QString storedTime(const QDateTime &time);

// Reads a stored time; one without an offset (written by earlier versions) counts as local time.
// None when there is none or it can't be read.
[[nodiscard]] std::optional<QDateTime> parseStoredTime(const std::optional<QString> &text);

} // namespace beamup
