#pragma once

#include "core/app_error.h"

#include <QByteArray>
#include <QString>

namespace beamup {

// Replaces a file in one step, readable by this user only: the bytes go to a new file beside it,
// which takes the old one's place only once every byte was written. A write that fails, on a full
// disk too, leaves the old file as it was.
class AtomicFile {
public:
    // An error names the file and, in its detail, the system's reason.
    [[nodiscard]] static Result<void> write(const QString &path, const QByteArray &bytes);
};

} // namespace beamup
