#include "services/ffmpeg/owned_process.h"

namespace beamup {

namespace {

// A killed program is gone at once; the wait only collects it.
constexpr int kCollectMs = 2000;

} // namespace

void endAtOnce(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(kCollectMs);
}

OwnedProcess::~OwnedProcess() { endAtOnce(*this); }

} // namespace beamup
