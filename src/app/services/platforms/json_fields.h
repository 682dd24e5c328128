#pragma once

#include <QJsonValue>
#include <QString>

#include <chrono>
#include <optional>

namespace beamup {

// Readers of single fields of the services' JSON answers. A field of the wrong type counts as absent.

// A text field with something in it: none when it is absent, not a text or empty.
[[nodiscard]] std::optional<QString> nonEmptyTextOf(const QJsonValue &value);

// A text field as it stands, an empty one included: none when it is absent or not a text.
[[nodiscard]] std::optional<QString> textOf(const QJsonValue &value);

// A whole number of seconds, or `otherwise` when the field is absent, not a number or not whole.
[[nodiscard]] std::chrono::seconds secondsOf(const QJsonValue &value, std::chrono::seconds otherwise);

} // namespace beamup
