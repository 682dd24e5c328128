#include "services/platforms/json_fields.h"

namespace beamup {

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

std::chrono::seconds secondsOf(const QJsonValue &value, std::chrono::seconds otherwise)
{
    return std::chrono::seconds(value.toInteger(otherwise.count()));
}

} // namespace beamup
