/*
 * Writes a time as ISO text with milliseconds and its UTC offset, and reads such text back, giving
 * none when absent or unreadable.
 */
#include "core/stored_time.h"

namespace beamup {

QString storedTime(const QDateTime &time)
{
    // Converting to a fixed offset from UTC makes the text carry that offset.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

std::optional<QDateTime> parseStoredTime(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QDateTime time = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time;
}

} // namespace beamup
