#pragma once

#include <QString>
#include <QStringList>

#include <QCoroTask>

namespace beamup {

// The one FFmpeg program of the run. Every FFmpeg process, one-shot or long-running, is started
// from `resolve()`.
class FfmpegLocator {
public:
    // The program to start: a bundled copy beside the executable when one exists, else the bare
    // name "ffmpeg" looked up through the PATH. The first call decides for the rest of the run.
    [[nodiscard]] static QString resolve();

    // The program starts, reports its version and is 5.0 or newer (older versions give the RTSP
    // option "-timeout" another meaning). A failure is logged.
    [[nodiscard]] static QCoro::Task<bool> isAvailable();

    // For tests: forgets the kept program; the next `resolve` looks in `baseFolder` (the
    // executable's folder when empty).
    static void resetForTests(const QString &baseFolder = {});
    // For tests: `program` is the FFmpeg of the run from now on.
    static void useForTests(const QString &program);

private:
    // The outcome of "-version": it ran and names 5.0 or newer (or a development build).
    [[nodiscard]] static bool _acceptVersion(const struct FfmpegRun &run);
    // The bundled places, in order: beside the executable, in its folder "ffmpeg", and in the
    // folder "ffmpeg" of the asset folder "data/assets".
    [[nodiscard]] static QStringList _bundledCandidates();
};

} // namespace beamup
