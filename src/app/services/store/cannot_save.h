#pragma once

#include "platform/atomic_file.h"

#include <QString>

namespace beamup {

// What the user is told when one of the stores can't keep what it holds: "Beamup can't save",
// `what` ("your settings or destinations"), and why, naming the folder or the file at `path`
// that refused it.
[[nodiscard]] QString cannotSave(const QString &what, AtomicFile::Refusal refusal, const QString &path);

} // namespace beamup
