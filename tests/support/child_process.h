#pragma once

#include <QList>
#include <QString>

namespace beamup::test {

// A process that this one started, whose name begins with `name` (the system keeps its first 15
// characters); 0 when there is none.
[[nodiscard]] qint64 childNamed(const QString &name);
// The processes that `parent` started whose names begin with `name`.
[[nodiscard]] QList<qint64> childrenNamed(qint64 parent, const QString &name);
// Whether the process lives: not gone, and not a zombie that waits for its parent.
[[nodiscard]] bool lives(qint64 pid);

} // namespace beamup::test
