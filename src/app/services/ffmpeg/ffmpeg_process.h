#pragma once

#include "core/clock.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <vector>

namespace beamup {

// The outcome of one one-shot FFmpeg job.
struct FfmpegRun {
    // The prefix of `stderr` when the program could not be started.
    static constexpr auto kStartFailure = "could not start ffmpeg: ";

    // The program's exit code; -1 when it could not be started, crashed or was killed at its
    // time limit.
    int exitCode = -1;
    QString stdout;
    // FFmpeg writes its reports here.
    QString stderr;
    // The time limit passed and the program was killed.
    bool timedOut = false;

    // What the parsers read: standard error when it holds anything, else standard output.
    [[nodiscard]] const QString &output() const { return stderr.isEmpty() ? stdout : stderr; }
};

// Runs FFmpeg with `arguments` (never through a shell) until it exits or `limit` passes, and
// collects what it printed. Never fails: a program that can't start or overruns comes back as an
// FfmpegRun. A job that overruns answers at once; its process is killed and reaped later. So does
// a job whose `owner`, the object that wants its answer, is destroyed first: it answers at once,
// inside that destruction, as killed (see nextSignal). Like the long-running processes (see
// setUpFfmpegProcess), the job dies with the application and gets none of its terminal's signals.
[[nodiscard]] QCoro::Task<FfmpegRun> runFfmpeg(QStringList arguments, std::chrono::milliseconds limit,
                                               Clock &clock = Clock::system(), QObject *owner = nullptr);

// Descriptors of this process that a child gets: `input` as its standard input, `output` and
// `error` as its standard output and error, and numbered[k] as its descriptor firstNumbered + k
// (FFmpeg's "pipe:N"); -1 and none for nothing.
struct HandedDescriptors {
    int input = -1;
    int output = -1;
    int error = -1;
    std::vector<int> numbered;
    int firstNumbered = 3;
};

// Sets `process` up to run FFmpeg with `arguments`, to be killed by the system when the
// application ends for any reason, a crash included, and to get none of the signals of the
// terminal that started the application (it leads a process group of its own); it gets the
// `handed` descriptors. For the long-running processes (broadcast, its senders, preview, meter),
// which start it themselves. Start it from the main thread: the system ties the child's life to the
// thread that started it.
void setUpFfmpegProcess(QProcess &process, const QStringList &arguments, HandedDescriptors handed = {});
// The same for another of the broadcast's programs, `program`.
void setUpChildProcess(QProcess &process, const QString &program, const QStringList &arguments,
                       HandedDescriptors handed = {});

} // namespace beamup
