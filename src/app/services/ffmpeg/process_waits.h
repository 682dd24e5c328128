#pragma once

#include "core/clock.h"

#include <QPointer>
#include <QProcess>

#include <QCoroTask>

#include <chrono>

namespace beamup {

// The waits of the long-running FFmpeg processes (preview, meter), which never block the event
// loop and end early when the process object goes away.

// Starts `process` as it is set up; completes with true once it runs, false when it could not
// start (its `errorString` says why) or was deleted meanwhile.
[[nodiscard]] QCoro::Task<bool> startProcess(QPointer<QProcess> process);

// Completes with true when `process` has exited or is gone, with false when `limit` has passed
// on `clock` first.
[[nodiscard]] QCoro::Task<bool> exitWithin(QPointer<QProcess> process, Clock &clock,
                                           std::chrono::milliseconds limit);

} // namespace beamup
