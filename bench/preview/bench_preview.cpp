// The cost of the camera preview: the application's own CPU while it reads 640 x 360 RGBA frames
// at 15 a second from the test picture, and the time to the first frame, each beside the same
// FFmpeg command run alone with its output going to /dev/null. Then the preview of a broadcast,
// drawn from the broadcast's loopback copy: the time from the broadcast's first picture reaching
// its destination to the first preview frame, and the CPU and memory of the copy's reader.
//
// Usage: bench_preview [seconds per measurement, default 10]

#include "core/log.h"
#include "models/video_encoder.h"
#include "platform/app_folders.h"
#include "services/ffmpeg/broadcast_command.h"
#include "services/ffmpeg/camera_modes.h"
#include "services/ffmpeg/ffmpeg_locator.h"
#include "services/ffmpeg/preview_feed.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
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

// A memory figure of a running process from the kernel's process table ("VmRSS", "RssAnon"), in MB.
double memoryMb(qint64 pid, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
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

struct CopyFigures {
    // From the start of the broadcast process.
    double firstOutputMs = 0;
    double firstPreviewMs = 0;
    double readerPercent = 0;
    double readerRssMb = 0;
    // Its own memory: the resident set without the shared libraries' pages.
    double readerPrivateMb = 0;
    double fps = 0;
};

// A broadcast of the test picture at 6000 kbit/s to one destination (a file: its first picture
// counts as arrived once the file holds more than its headers) and its preview, started as the
// engine starts them: the broadcast first, then the preview's reader of its loopback copy.
CopyFigures measureBroadcastCopy(int seconds, const QString &folder)
{
    CopyFigures figures;
    const QString destination = QDir(folder).filePath(QStringLiteral("destination.flv"));
    const BroadcastCommand command{.bitrateKbps = 6000, .camera = CaptureDevice::testPicture(),
                                   .encoder = VideoEncoder::candidates().last(), .fps = 30, .maxHeight = 720,
                                   .mic = CaptureDevice::silence(), .previewPort = PreviewFeed::freePort(),
                                   .targets = {StreamTarget(QStringLiteral("custom"), QStringLiteral("File"), destination)}};
    QProcess broadcast;
    broadcast.setProgram(FfmpegLocator::resolve());
    broadcast.setArguments(command.buildArgs());
    broadcast.setStandardOutputFile(QProcess::nullDevice());
    broadcast.setStandardErrorFile(QProcess::nullDevice());

    PreviewFeed feed;
    int frames = 0;
    QObject::connect(feed.frames(), &PreviewFrames::imageChanged, [&] { frames += !feed.frames()->image().isNull(); });
    QElapsedTimer clock;
    clock.start();
    broadcast.start();
    if (!broadcast.waitForStarted())
        qFatal("ffmpeg did not start");
    const auto [width, height] = command.pictureSize();
    feed.fromBroadcast(command.previewPort, width, height);
    // A first video tag with a keyframe is far larger than the file's headers.
    constexpr qint64 kHeaders = 4096;
    while ((figures.firstOutputMs == 0 || frames == 0) && clock.elapsed() < 20'000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (figures.firstOutputMs == 0 && QFileInfo(destination).size() > kHeaders)
            figures.firstOutputMs = clock.nsecsElapsed() / 1e6;
        if (figures.firstPreviewMs == 0 && frames > 0)
            figures.firstPreviewMs = clock.nsecsElapsed() / 1e6;
    }
    if (frames == 0 || figures.firstOutputMs == 0)
        qFatal("no preview frame or no output within 20 s");

    const auto *reader = feed.findChild<QProcess *>();
    const qint64 pid = reader->processId();
    const int startFrames = frames;
    const double startChild = childCpu(pid);
    clock.restart();
    runFor(seconds * 1000);
    const double wall = clock.nsecsElapsed() / 1e9;
    figures.readerPercent = 100 * (childCpu(pid) - startChild) / wall;
    figures.fps = (frames - startFrames) / wall;
    figures.readerRssMb = memoryMb(pid, "VmRSS");
    figures.readerPrivateMb = memoryMb(pid, "RssAnon");
    QCoro::waitFor(feed.stop());
    broadcast.write("q");
    if (!broadcast.waitForFinished(10'000))
        broadcast.kill();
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

    const CopyFigures copy = measureBroadcastCopy(seconds, folder.path());
    std::printf("\npreview of a broadcast (test picture, 1280x720 at 6000 kbit/s), from its loopback copy, %d s\n",
                seconds);
    std::printf("%-44s %8.0f\n", "first picture at the destination (ms)", copy.firstOutputMs);
    std::printf("%-44s %8.0f\n", "first preview frame (ms)", copy.firstPreviewMs);
    std::printf("%-44s %8.0f   (aim: 1500 at most)\n", "first preview frame after the destination's (ms)",
                copy.firstPreviewMs - copy.firstOutputMs);
    std::printf("%-44s %8.1f\n", "frames per second", copy.fps);
    std::printf("%-44s %8.1f\n", "copy reader's CPU (% core)", copy.readerPercent);
    std::printf("%-44s %8.1f\n", "copy reader's memory (MB, resident)", copy.readerRssMb);
    std::printf("%-44s %8.1f   (aim: 50 at most)\n", "  of it its own, without shared libraries", copy.readerPrivateMb);
    return 0;
}
