// The cost of the camera preview: the application's own CPU while it reads 640 x 360 RGBA frames
// at 15 a second from the test picture, and the time to the first frame, each beside the same
// FFmpeg command run alone with its output going to /dev/null. Then the preview of a broadcast,
// drawn from the frames the broadcast's FFmpeg makes for it: the time from the broadcast's first
// picture reaching its destination to the first preview frame, and the CPU of this program
// reading them and of the broadcast's FFmpeg making them.
//
// Last, where a display can be had (DISPLAY, or an Xvfb the bench starts itself): the program's
// own process while it shows the preview of the test picture on its main screen, beside a trivial
// Qt Quick window of the same size redrawing at the preview's 15 frames a second, each drawn by
// the renderer the program chooses for itself (the trivial window makes the same choice), and
// each side's renderer as Qt reports it; interleaved runs, medians with the minimum and maximum.
//
// Usage: bench_preview [seconds per measurement, default 10] [runs of the drawing, default 5]
//                      [an earlier build of the program, drawn beside the others for comparison]
//        bench_preview --copy [seconds per measurement, default 10] [runs, default 5]
//                      (the preview of a broadcast alone)
//        bench_preview --smoke (everything once, 1 s per measurement, 3 s for the drawing)

#include "core/clock.h"
#include "core/log.h"
#include "models/video_encoder.h"
#include "platform/app_folders.h"
#include "platform/graphics_device.h"
#include "services/ffmpeg/broadcast_command.h"
#include "services/ffmpeg/camera_modes.h"
#include "services/ffmpeg/ffmpeg_locator.h"
#include "services/ffmpeg/live_process.h"
#include "services/ffmpeg/preview_feed.h"
#include "ui/window/scene_graph_choice.h"

#include "bench_verdict.h"
#include "figures_stream.h"
#include "xvfb_display.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickView>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <cstdio>

using namespace beamup;
using namespace beamup::bench;

namespace {

FILE *const table = figuresStream();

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
    // The FFmpeg process's peak resident memory.
    double ffmpegPeakMb = 0;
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
    figures.ffmpegPeakMb = memoryMb(pid, "VmHWM");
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
    figures.ffmpegPeakMb = memoryMb(pid, "VmHWM");
    figures.fps = (bytesWritten(pid) - startBytes) / double(frameBytes) / wall;
    process.kill();
    process.waitForFinished();
    return figures;
}

struct CopyFigures {
    // From the start of the broadcast process.
    double firstOutputMs = 0;
    double firstPreviewMs = 0;
    // This program's CPU while it reads the frames and shows them (to no screen).
    double ownPercent = 0;
    // The broadcast's FFmpeg, which makes the frames beside its pictures.
    double broadcastPercent = 0;
    double fps = 0;
};

// A broadcast of the test picture at 6000 kbit/s to one destination (a file: its first picture
// counts as arrived once the file holds more than its headers), started as the engine starts it,
// and its preview from the frames the broadcast's FFmpeg writes into its pipe.
CopyFigures measureBroadcastCopy(int seconds, const QString &folder)
{
    CopyFigures figures;
    const QString destination = QDir(folder).filePath(QStringLiteral("destination.flv"));
    QFile::remove(destination);
    const BroadcastCommand command{.bitrateKbps = 6000, .camera = CaptureDevice::testPicture(),
                                   .encoder = VideoEncoder::candidates().last(), .fps = 30, .maxHeight = 720,
                                   .mic = CaptureDevice::silence(), .mode = std::nullopt, .plan = std::nullopt,
                                   .recordPath = std::nullopt,
                                   .targets = {StreamTarget(QStringLiteral("custom"), QStringLiteral("File"), destination)}};
    const auto [width, height] = command.pictureSize();
    const std::unique_ptr<LiveProcess> broadcast(LiveProcess::ffmpeg()(nullptr));
    bool ended = false;
    QObject::connect(broadcast.get(), &LiveProcess::exited, [&ended] { ended = true; });

    PreviewFeed feed;
    int frames = 0;
    QObject::connect(feed.frames(), &PreviewFrames::imageChanged, [&] { frames += !feed.frames()->image().isNull(); });
    QElapsedTimer clock;
    clock.start();
    if (!broadcast->start(command.buildArgs(), QString(), command.senders()))
        qFatal("ffmpeg did not start");
    feed.fromBroadcast(broadcast->takePreviewFrames(), width, height);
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

    const qint64 pid = broadcast->pid();
    const int startFrames = frames;
    const double startOwn = ownCpu();
    const double startBroadcast = childCpu(pid);
    clock.restart();
    runFor(seconds * 1000);
    const double wall = clock.nsecsElapsed() / 1e9;
    figures.ownPercent = 100 * (ownCpu() - startOwn) / wall;
    figures.broadcastPercent = 100 * (childCpu(pid) - startBroadcast) / wall;
    figures.fps = (frames - startFrames) / wall;
    broadcast->write("q");
    if (!runUntil([&ended] { return ended; }, 10'000))
        broadcast->kill();
    QCoro::waitFor(feed.stop());
    return figures;
}

double medianOf(QList<double> values);

// "median [min-max]"
QString spreadOf(const QList<double> &values, int decimals)
{
    return QStringLiteral("%1 [%2-%3]")
        .arg(medianOf(values), 0, 'f', decimals)
        .arg(*std::ranges::min_element(values), 0, 'f', decimals)
        .arg(*std::ranges::max_element(values), 0, 'f', decimals);
}

// The preview of a broadcast, measured `runs` times.
void measureBroadcastCopies(int seconds, int runs, const QString &folder, BenchVerdict &verdict)
{
    QList<CopyFigures> all;
    for (int run = 0; run < runs; ++run)
        all << measureBroadcastCopy(seconds, folder);
    std::fprintf(table, "\npreview of a broadcast (test picture, 1280x720 at 6000 kbit/s), from the frames its FFmpeg "
                        "makes, %d runs of %d s, medians [min-max]\n", runs, seconds);
    // `measured`: every value must be a measured figure. Gives the median.
    const auto row = [&](const char *name, int decimals, bool measured, auto figure) {
        QList<double> values;
        for (const CopyFigures &figures : all)
            values << (measured ? verdict.figure(QStringLiteral("preview of a broadcast: ") + name, figure(figures))
                                : figure(figures));
        std::fprintf(table, "%-56s %30s\n", name, qPrintable(spreadOf(values, decimals)));
        return medianOf(values);
    };
    row("first picture at the destination (ms)", 0, true, [](const CopyFigures &f) { return f.firstOutputMs; });
    row("first preview frame (ms)", 0, true, [](const CopyFigures &f) { return f.firstPreviewMs; });
    const char *const afterOutput = "first preview frame after the destination's (ms)";
    const double after = row(afterOutput, 0, false, [](const CopyFigures &f) { return f.firstPreviewMs - f.firstOutputMs; });
    std::fprintf(table, "%-56s %30s\n", "  (aim: 1500 at most)",
                 verdict.atMost(afterOutput, after, 1500) ? "reached" : "NOT reached");
    row("frames per second", 1, true, [](const CopyFigures &f) { return f.fps; });
    row("this program reading and showing them (% core)", 1, true, [](const CopyFigures &f) { return f.ownPercent; });
    row("the broadcast's FFmpeg (% core)", 1, true, [](const CopyFigures &f) { return f.broadcastPercent; });
}

// --- The drawing: the program's own process against a trivial window ---

// The trivial window: as large as the program's, a square changing colour 15 times a second.
constexpr const char *kTrivialWindow = R"(
import QtQuick
Rectangle {
    width: 620; height: 900; color: "black"
    Rectangle { id: square; anchors.centerIn: parent; width: 580; height: 326 }
    Timer {
        interval: 1000 / 15; running: true; repeat: true
        onTriggered: square.color = Qt.rgba(Math.random(), Math.random(), Math.random(), 1)
    }
}
)";

// Drawn by the renderer the program would choose here, chosen as the program chooses it.
int showTrivialWindow(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    SceneGraphChoice::apply(&GraphicsDevice::openGl);
    QQuickView view;
    QQmlComponent component(view.engine());
    component.setData(kTrivialWindow, QUrl());
    view.setContent(QUrl(), &component, component.create());
    view.show();
    return app.exec();
}

// A display for the drawing: the one given, else an Xvfb of our own; none when neither can be had.
class Display {
public:
    [[nodiscard]] QString name() const
    {
        return qEnvironmentVariableIsSet("DISPLAY") ? qEnvironmentVariable("DISPLAY") : _xvfb->name();
    }

private:
    std::unique_ptr<test::XvfbDisplay> _xvfb =
        qEnvironmentVariableIsSet("DISPLAY") ? nullptr : std::make_unique<test::XvfbDisplay>();
};

// What drew a window, from what Qt says of its scene graph (QSG_INFO) in `log`: Qt Quick's
// software renderer, or a graphics API and its renderer's name; "unknown" when it said neither.
QString rendererIn(const QString &log)
{
    QFile file(log);
    const QString said = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    if (said.contains(QLatin1String("Loading backend software")))
        return QStringLiteral("software");
    static const QRegularExpression api(QStringLiteral("Using QRhi with backend (\\S+)"));
    static const QRegularExpression renderer(QStringLiteral("RENDERER: (.*?) VERSION:"));
    const QRegularExpressionMatch apiMatch = api.match(said);
    if (!apiMatch.hasMatch())
        return QStringLiteral("unknown");
    const QRegularExpressionMatch rendererMatch = renderer.match(said);
    return apiMatch.captured(1) + (rendererMatch.hasMatch() ? QStringLiteral(", ") + rendererMatch.captured(1) : QString());
}

struct Drawing {
    double percent = 0;
    // What drew it, as Qt said (`rendererIn`).
    QString renderer;
};

// The program's process or the trivial window's, started on `display` to draw with the renderer
// it chooses itself; its CPU in percent of one core over `seconds` once it has run `warmUp`
// seconds, and its renderer.
Drawing drawing(const QString &program, const QStringList &arguments, const QString &display, const QString &home,
                int warmUp, int seconds)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &variable : SceneGraphChoice::kUserVariables)
        environment.remove(variable);
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("BEAMUP_UNDER_TEST"), QStringLiteral("1"));
    // Qt says once, as the window is first drawn, what draws it.
    environment.insert(QStringLiteral("QSG_INFO"), QStringLiteral("1"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const QString log = QDir(home).filePath(QStringLiteral("stderr.txt"));
    process.setProcessEnvironment(environment);
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(log);
    process.start();
    if (!process.waitForStarted())
        qFatal("%s did not start", qPrintable(program));
    const qint64 pid = process.processId();
    runFor(warmUp * 1000);
    const double start = childCpu(pid);
    QElapsedTimer clock;
    clock.start();
    runFor(seconds * 1000);
    const double percent = 100 * (childCpu(pid) - start) / (clock.nsecsElapsed() / 1e9);

    // The program ends its own FFmpeg processes when asked to quit; whatever is left is ended here.
    QList<qint64> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray line = stat.readAll();
            if (line.mid(line.lastIndexOf(')') + 2).split(' ').value(1).toLongLong() == pid)
                children << entry.toLongLong();
        }
    }
    process.terminate();
    if (!process.waitForFinished(10'000))
        process.kill();
    process.waitForFinished();
    for (const qint64 child : children) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(child));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "ffmpeg")
            ::kill(pid_t(child), SIGKILL);
    }
    return {.percent = percent, .renderer = rendererIn(log)};
}

double medianOf(QList<double> values)
{
    std::ranges::sort(values);
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 ? values.at(middle) : (values.at(middle - 1) + values.at(middle)) / 2;
}

void measureDrawing(int seconds, int runs, int warmUp, const QString &self, const QString &folder,
                    const QString &earlier, BenchVerdict &verdict)
{
    const Display display;
    if (display.name().isEmpty()) {
        verdict.unmeasured(QStringLiteral("the drawing: no display and no Xvfb"));
        return;
    }
    // The program's user has seen the welcome already; the PC has no camera, so the main screen
    // shows the test picture's preview.
    const QString home = QDir(folder).filePath(QStringLiteral("home"));
    const QString support = QDir(home).filePath(QStringLiteral(".local/share/com.skelbrook/Beamup"));
    QDir().mkpath(support);
    QFile settings(QDir(support).filePath(QStringLiteral("settings.json")));
    if (!settings.open(QIODevice::WriteOnly) || settings.write(R"({"welcome.seen": true})") < 0)
        qFatal("can't write the program's settings");
    settings.close();

    // The program, the trivial window and, when given, an earlier build of the program, each run
    // in turn and in the opposite order the next time (A B C, C B A, ...).
    struct Contender {
        const char *name;
        QString program;
        QStringList arguments;
        QList<double> percent;
        QSet<QString> renderers;
    };
    QList<Contender> contenders{{"the program with its preview", QStringLiteral(BEAMUP_PROGRAM), {}, {}, {}},
                                {"a trivial window redrawing 15 times a second", self,
                                 {QStringLiteral("--trivial-window")}, {}, {}}};
    if (!earlier.isEmpty())
        contenders.append({"the earlier build with its preview", earlier, {}, {}, {}});
    for (int run = 0; run < runs; ++run) {
        for (qsizetype i = 0; i < contenders.size(); ++i) {
            Contender &contender = contenders[run % 2 ? contenders.size() - 1 - i : i];
            const Drawing drawn = drawing(contender.program, contender.arguments, display.name(), home, warmUp, seconds);
            contender.percent << verdict.figure(QStringLiteral("the drawing: ") + contender.name, drawn.percent);
            contender.renderers << drawn.renderer;
        }
    }
    const auto spread = [](const QList<double> &values) {
        return QStringLiteral("%1 [%2-%3]")
            .arg(medianOf(values), 0, 'f', 1)
            .arg(*std::ranges::min_element(values), 0, 'f', 1)
            .arg(*std::ranges::max_element(values), 0, 'f', 1);
    };
    const auto renderers = [](const Contender &contender) {
        QStringList names = contender.renderers.values();
        names.sort();
        return names.join(QStringLiteral(" / "));
    };
    std::fprintf(table, "\nthe drawing, on display %s, 620x900 window, %d interleaved runs of %d s, %% of one core,\n"
                        "each drawn by the renderer the program chooses here\n",
                 qPrintable(display.name()), runs, seconds);
    const double trivial = medianOf(contenders[1].percent);
    for (const Contender &contender : contenders) {
        std::fprintf(table, "%-46s %22s   drawn by: %s\n", contender.name, qPrintable(spread(contender.percent)),
                     qPrintable(renderers(contender)));
    }
    const double program = medianOf(contenders[0].percent);
    if (contenders[0].renderers.size() != 1 || contenders[0].renderers != contenders[1].renderers
        || contenders[0].renderers.contains(QStringLiteral("unknown"))) {
        verdict.unmeasured(QStringLiteral("the drawing: the program and the trivial window were not drawn by one known "
                                          "renderer, so they compare nothing"));
        return;
    }
    if (!earlier.isEmpty())
        std::fprintf(table, "%-46s %8.2fx\n", "the earlier build / trivial window", medianOf(contenders[2].percent) / trivial);
    const char *const ratio = "program / trivial window, one renderer";
    std::fprintf(table, "%-46s %8.2fx   (aim: 1.20x at most) %s\n", ratio, program / trivial,
                 verdict.atMost(ratio, program / trivial, 1.2) ? "reached" : "NOT reached");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--trivial-window") == 0)
        return showTrivialWindow(argc, argv);
    const bool smoke = smokeRun(argc, argv);
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    AppFolders::useForTests(folder.filePath(QStringLiteral("support")), folder.filePath(QStringLiteral("tmp")));
    Log::resetForTests([] { return std::chrono::system_clock::now(); }, true);
    BenchVerdict verdict(table);
    constexpr int kCopyRuns = 5;
    if (!smoke && argc > 1 && qstrcmp(argv[1], "--copy") == 0) {
        measureBroadcastCopies(argc > 2 ? std::max(1, atoi(argv[2])) : 10,
                               argc > 3 ? std::max(1, atoi(argv[3])) : kCopyRuns, folder.path(), verdict);
        return verdict.end();
    }
    const int seconds = smoke ? 1 : argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    const int drawingRuns = smoke ? 1 : argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const QString earlier = !smoke && argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();

    const Figures alone = measureAlone(seconds);
    const Figures inApp = measureApplication(seconds);
    for (const auto &[where, figures] : {std::pair{"in the application", &inApp}, std::pair{"alone", &alone}}) {
        const QString what = QStringLiteral("camera preview %1: ").arg(QLatin1String(where));
        verdict.figure(what + QStringLiteral("first frame"), figures->firstFrameMs);
        verdict.figure(what + QStringLiteral("frames per second"), figures->fps);
        verdict.figure(what + QStringLiteral("FFmpeg's CPU"), figures->ffmpegPercent);
        verdict.figure(what + QStringLiteral("FFmpeg's peak memory"), figures->ffmpegPeakMb);
    }
    verdict.figure(QStringLiteral("camera preview: the application's own CPU"), inApp.ownPercent);

    std::fprintf(table, "preview of the test picture, 640x360 RGBA, %d s each\n", seconds);
    std::fprintf(table, "%-32s %14s %14s\n", "", "application", "ffmpeg alone");
    std::fprintf(table, "%-32s %13.0f  %13.0f\n", "first frame (ms)", inApp.firstFrameMs, alone.firstFrameMs);
    std::fprintf(table, "%-32s %13.1f  %13.1f\n", "frames per second", inApp.fps, alone.fps);
    std::fprintf(table, "%-32s %13.1f  %14s\n", "application's own CPU (% core)", inApp.ownPercent, "-");
    std::fprintf(table, "%-32s %13.1f  %13.1f   (aim: 5.0 at most) %s\n", "ffmpeg's CPU (% core)", inApp.ffmpegPercent,
                 alone.ffmpegPercent,
                 verdict.atMost(QStringLiteral("camera preview: FFmpeg's CPU (% core)"), inApp.ffmpegPercent, 5)
                     ? "reached"
                     : "NOT reached");
    std::fprintf(table, "%-32s %13.1f  %13.1f   (aim: 50 at most) %s\n", "ffmpeg's peak memory (MB)", inApp.ffmpegPeakMb,
                 alone.ffmpegPeakMb,
                 verdict.atMost(QStringLiteral("camera preview: FFmpeg's peak memory (MB)"), inApp.ffmpegPeakMb, 50)
                     ? "reached"
                     : "NOT reached");

    measureBroadcastCopies(seconds, smoke ? 1 : kCopyRuns, folder.path(), verdict);

    // A trivial window takes about a hundredth of a core, which the process table counts in hundredths
    // of a second: a smoke run gives it a few seconds to show.
    measureDrawing(smoke ? 3 : seconds, drawingRuns, smoke ? 3 : 8, QCoreApplication::applicationFilePath(),
                   folder.path(), earlier, verdict);
    return verdict.end();
}
