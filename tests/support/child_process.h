#pragma once

#include <QString>

namespace beamup::test {

// A process that this one started, whose name begins with `name` (the system keeps its first 15
// characters); 0 when there is none.
[[nodiscard]] qint64 childNamed(const QString &name);

} // namespace beamup::test
