#include "services/platforms/json_fields.h"

#include <cmath>

namespace beamup {

namespace {

constexpr std::chrono::seconds kLongestSeconds = std::chrono::hours(24);
constexpr qint64 kMostViewers = qint64(1) << 53;

} // namespace

std::optional<QString> nonEmptyTextOf(const QJsonValue &value)
{
    std::optional<QString> text = textOf(value);
    if (text && text->isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QString> textOf(const QJsonValue &value)
{
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

std::optional<qint64> wholeOf(const QJsonValue &value, qint64 least, qint64 most, Fraction fraction)
{
    if (!value.isDouble())
        return std::nullopt;
    double number = value.toDouble();
    if (fraction == Fraction::cut)
        number = std::trunc(number);
    // Compared as doubles, before any conversion: NaN and the infinities fail every comparison
    // or the range.
    if (!(number >= double(least) && number <= double(most)) || number != std::trunc(number) || std::abs(number) >= 0x1p63)
        return std::nullopt;
    return qint64(number);
}

std::chrono::seconds secondsOf(const QJsonValue &value, std::chrono::seconds otherwise)
{
    return std::chrono::seconds(wholeOf(value, 1, kLongestSeconds.count()).value_or(otherwise.count()));
}

std::optional<qint64> viewersOf(const QJsonValue &value) { return wholeOf(value, 0, kMostViewers); }

} // namespace beamup
