/*
 * Hands out the single capture layer of this build, a function-local static made on first use and
 * shared by every caller.
 */
#include "services/ffmpeg/capture_backend.h"

#ifdef Q_OS_WIN
#include "services/ffmpeg/dshow_capture_backend.h"
#else
#include "services/ffmpeg/linux_capture_backend.h"
#endif

namespace beamup {

CaptureBackend &CaptureBackend::current()
{
#ifdef Q_OS_WIN
    static DshowCaptureBackend backend;
#else
    static LinuxCaptureBackend backend;
#endif
    return backend;
}

} // namespace beamup
