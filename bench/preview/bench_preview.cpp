// The cost of the camera preview: the application's own CPU while it reads 640 x 360 RGBA frames
// at 15 a second from the test picture, and the time to the first frame, each beside the same
// FFmpeg command run alone with its output going to /dev/null.
//
// Usage: bench_preview [seconds per measurement, default 10]

#include "core/log.h"
#include "platform/app_folders.h"
#include "services/ffmpeg/camera_modes.h"
#include "services/ffmpeg/ffmpeg_locator.h"
#include "services/ffmpeg/preview_feed.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

using namespace beamup;

namespace {

// CPU time of this process so far, in seconds.
double ownCpu()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// CPU time of a running child so far, in seconds, from the kernel's process table.
double childCpu(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // Fields after the command name, which ends with the last ')'; utime and stime are 14 and 15.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// Bytes a process has written so far.
qint64 bytesWritten(qint64 pid)
{
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("wchar: "))
            return line.mid(7).toLongLong();
    return 0;
}

// Runs the event loop for `ms` (QTest::qWait would sleep between events and slow the pipe down).
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds, at most `ms`; false when it never did.
template <typename Done>
bool runUntil(Done done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

struct Figures {
    double firstFrameMs = 0;
    double ownPercent = 0;
    double ffmpegPercent = 0;
    double fps = 0;
};

Figures measureApplication(int seconds)
{
    Figures figures;
    PreviewFeed feed;
    int frames = 0;
    QObject::connect(feed.frames(), &PreviewFrames::imageChanged, [&] { frames += !feed.frames()->image().isNull(); });

    QElapsedTimer clock;
    clock.start();
    feed.fromCamera(CaptureDevice::testPicture(), CameraProbe::testPicture().modes.first(), 30);
    if (!runUntil([&] { return frames > 0; }, 10'000))
        qFatal("no preview frame within 10 s");
    figures.firstFrameMs = clock.nsecsElapsed() / 1e6;

    const auto *process = feed.findChild<QProcess *>();
    const qint64 pid = process->processId();
    const int startFrames = frames;
    const double startOwn = ownCpu();
    const double startChild = childCpu(pid);
    clock.restart();
    runFor(seconds * 1000);
    const double wall = clock.nsecsElapsed() / 1e9;
    figures.ownPercent = 100 * (ownCpu() - startOwn) / wall;
    figures.ffmpegPercent = 100 * (childCpu(pid) - startChild) / wall;
    figures.fps = (frames - startFrames) / wall;
    QCoro::waitFor(feed.stop());
    return figures;
}

Figures measureAlone(int seconds)
{
    Figures figures;
    const QStringList arguments =
        PreviewFeed::cameraArgs(CaptureDevice::testPicture(), CameraProbe::testPicture().modes.first(), 30, 640, 360);
    const qint64 frameBytes = 640 * 360 * 4;
    QProcess process;
    process.setProgram(FfmpegLocator::resolve());
    process.setArguments(arguments);
    process.setStandardOutputFile(QProcess::nullDevice());

    QElapsedTimer clock;
    clock.start();
    process.start();
    if (!process.waitForStarted())
        qFatal("ffmpeg did not start");
    const qint64 pid = process.processId();
    while (bytesWritten(pid) < frameBytes && clock.elapsed() < 10'000)
        usleep(1000);
    figures.firstFrameMs = clock.nsecsElapsed() / 1e6;

    const qint64 startBytes = bytesWritten(pid);
    const double startChild = childCpu(pid);
    clock.restart();
    runFor(seconds * 1000);
    const double wall = clock.nsecsElapsed() / 1e9;
    figures.ffmpegPercent = 100 * (childCpu(pid) - startChild) / wall;
    figures.fps = (bytesWritten(pid) - startBytes) / double(frameBytes) / wall;
    process.kill();
    process.waitForFinished();
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    QTemporaryDir folder;
    AppFolders::useForTests(folder.filePath(QStringLiteral("support")), folder.filePath(QStringLiteral("tmp")));
    Log::resetForTests([] { return std::chrono::system_clock::now(); }, true);

    const Figures alone = measureAlone(seconds);
    const Figures inApp = measureApplication(seconds);

    std::printf("preview of the test picture, 640x360 RGBA, %d s each\n", seconds);
    std::printf("%-32s %14s %14s\n", "", "application", "ffmpeg alone");
    std::printf("%-32s %13.0f  %13.0f\n", "first frame (ms)", inApp.firstFrameMs, alone.firstFrameMs);
    std::printf("%-32s %13.1f  %13.1f\n", "frames per second", inApp.fps, alone.fps);
    std::printf("%-32s %13.1f  %14s\n", "application's own CPU (% core)", inApp.ownPercent, "-");
    std::printf("%-32s %13.1f  %13.1f\n", "ffmpeg's CPU (% core)", inApp.ffmpegPercent, alone.ffmpegPercent);
    return 0;
}
