#pragma once

#include "core/app_error.h"

#include <QtGlobal>

namespace beamup {

// What stopping a leftover FFmpeg needs of the system's processes: is this process an FFmpeg of
// this user, and kill it.
class ProcessTable {
public:
    // True when `pid` runs a program named "ffmpeg" that belongs to this user; false when it is
    // gone or is anything else. An error when the process table can't be read.
    [[nodiscard]] static Result<bool> isOwnFfmpeg(qint64 pid);
    // Kills `pid` at once (SIGKILL). A process that is already gone counts as killed.
    [[nodiscard]] static Result<void> killForcibly(qint64 pid);
};

} // namespace beamup
