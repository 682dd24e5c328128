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

// What a number's fraction does to it: the field is refused, or the fraction is cut off.
enum class Fraction { refused, cut };

// Every number a service sends goes through here before it counts anything or sets a wait: a
// finite JSON number from `least` to `most`, whole (or with its fraction cut off). Anything else
// (absent, a text, a fraction, out of range) is none, and the caller takes its default.
[[nodiscard]] std::optional<qint64> wholeOf(const QJsonValue &value, qint64 least, qint64 most,
                                            Fraction fraction = Fraction::refused);

// A number of seconds from 1 s to a day, or `otherwise` for anything else.
[[nodiscard]] std::chrono::seconds secondsOf(const QJsonValue &value, std::chrono::seconds otherwise);

// A count of viewers, from 0 to the largest whole number a JSON number holds exactly (2^53).
[[nodiscard]] std::optional<qint64> viewersOf(const QJsonValue &value);

} // namespace beamup
