// The graphics while live: the broadcast FFmpeg's CPU and peak memory with graphics against the
// same broadcast without, at 720p30 and 1080p30. The live engine starts each broadcast as the
// program does: one landscape destination, the local RTMP ingest, reached through its sender; the
// preview's frames read from their pipe as the live page shows them (here to no screen); the test
// picture, made at the size measured; libx264. With graphics, everything is on and the clock
// ticks, so both files change every second, and the engine refreshes them once a second as the
// graphics controller has it do; the event loop doing that, and reading the preview's frames and
// FFmpeg's lines (the UI thread in the program), is watched for its longest stall. Runs alternate
// A B B A … so a change in the machine's load falls on both alike; CPU is taken after a warm-up
// from the first preview frame.
// Each recording at the ingest is checked for its size and clean timestamps: audio and video end
// together and the picture keeps 30 frames a second.
//
// Usage: bench_overlay_live [runs, default 5] [seconds per run, default 20]
//        bench_overlay_live --smoke (one run of 2 s at each size)
// (BENCH_LOG=<file>: the program's log goes there)

#include "overlay_scene.h"

#include "core/log.h"
#include "services/bonding/bonding.h"
#include "services/ffmpeg/keep_awake.h"
#include "services/ffmpeg/live_engine.h"
#include "services/ffmpeg/live_process.h"
#include "services/ffmpeg/mic_meter.h"
#include "services/ffmpeg/preview_feed.h"
#include "services/overlay/overlay_fonts.h"
#include "services/overlay/overlay_renderer.h"

#include "bench_verdict.h"
#include "figures_stream.h"
#include "rtmp_ingest_peer.h"
#include "test_folders.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSize>
#include <QThreadPool>
#include <QTimer>

#include <QCoroTask>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <unistd.h>

using namespace beamup;
using namespace beamup::bench;

namespace {

QElapsedTimer started()
{
    QElapsedTimer timer;
    timer.start();
    return timer;
}

// The graphics as the controller hands them to the engine: the moment is now, so the clock and
// the time on air change every second.
class TickingSource final : public OverlaySource {
public:
    QCoro::Task<OverlayFramePtr> render(int width, int height) override
    {
        OverlayData data = onTheRoadAt(int(_since.elapsed() / 1000));
        data.now = QDateTime::currentDateTime();
        return _renderer.render(_style, data, _logo, 1, QSize(width, height));
    }

    QCoro::Task<QByteArray> tickerFont() override { co_return OverlayFonts::bytes(_style.font); }

private:
    OverlayRenderer _renderer;
    OverlayStyle _style = everythingOn(OverlayLayout::lowerThird);
    QImage _logo = photoLogo();
    QElapsedTimer _since = started();
};

// The broadcast's FFmpeg as the engine runs it, with its senders and the preview's pipe, but
// with the test picture made at `size`: the program's own comes at 1280 x 720.
class SizedTestPicture final : public LiveProcess {
public:
    SizedTestPicture(QSize size, QObject *parent)
        : LiveProcess(parent), _size(size), _ffmpeg(LiveProcess::ffmpeg()(this))
    {
        connect(_ffmpeg, &LiveProcess::outputLine, this, &LiveProcess::outputLine);
        connect(_ffmpeg, &LiveProcess::errorLine, this, &LiveProcess::errorLine);
        connect(_ffmpeg, &LiveProcess::exited, this, &LiveProcess::exited);
    }

    Result<void> start(const QStringList &arguments, const QString &workingFolder,
                       const QList<OutputSender> &senders) override
    {
        QStringList sized = arguments;
        for (QString &argument : sized)
            argument.replace(QStringLiteral("testsrc2=size=1280x720"),
                             QStringLiteral("testsrc2=size=%1x%2").arg(_size.width()).arg(_size.height()));
        return _ffmpeg->start(sized, workingFolder, senders);
    }
    qint64 pid() const override { return _ffmpeg->pid(); }
    int takePreviewFrames() override { return _ffmpeg->takePreviewFrames(); }
    bool write(const QByteArray &bytes) override { return _ffmpeg->write(bytes); }
    void kill() override { _ffmpeg->kill(); }

private:
    QSize _size;
    LiveProcess *_ffmpeg;
};

// The live engine as the program makes it, with the software encoder and nothing to keep awake;
// its broadcasts show the test picture at `pictureSize`.
struct Program {
    Program()
        : keepAwake([]() -> Result<std::unique_ptr<SleepInhibitor>> {
              return Err::of(QStringLiteral("not kept awake while measuring"));
          }),
          engine(feed, meter,
                 {.process = [this](QObject *parent) -> LiveProcess * {
                      broadcast = new SizedTestPicture(pictureSize, parent);
                      return broadcast;
                  },
                  .bonding = &bonding,
                  .encoder = []() -> QCoro::Task<VideoEncoder> { co_return VideoEncoder::candidates().last(); },
                  .keepAwake = &keepAwake})
    {
    }

    QSize pictureSize;
    // The FFmpeg of the broadcast last started.
    QPointer<LiveProcess> broadcast;
    PreviewFeed feed;
    MicMeter meter;
    Bonding bonding;
    KeepAwake keepAwake;
    LiveEngine engine;
};

struct Sample {
    double cpuPercent = 0;
    double peakMb = 0;
    // Longest stall of the event loop during the run (ms).
    double stallMs = 0;
    // Last audio time minus last video time in the recording (ms).
    double avGapMs = 0;
    // Video frames per second of recorded time.
    double recordedFps = 0;
    // Preview frames read per second.
    double previewFps = 0;
};

struct Figures {
    QList<double> cpu, peak, stall, gap, fps, preview;

    void add(const Sample &s)
    {
        cpu << s.cpuPercent;
        peak << s.peakMb;
        stall << s.stallMs;
        gap << s.avGapMs;
        fps << s.recordedFps;
        preview << s.previewFps;
    }
};

void waitFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds, at most `ms`; false when it never did.
template <typename Done>
bool waitUntil(Done done, int ms)
{
    const QElapsedTimer clock = started();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

// CPU seconds (user + system) and peak resident memory in MB of a running process.
std::pair<double, double> usageOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!stat.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
        return {0, 0};
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double cpu = (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
    double peak = 0;
    for (const QByteArray &entry : status.readAll().split('\n')) {
        if (entry.startsWith("VmHWM:"))
            peak = entry.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return {cpu, peak};
}

QByteArray probe(const QStringList &arguments)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), QStringList{"-v", "error"} + arguments);
    ffprobe.waitForFinished(60000);
    return ffprobe.readAllStandardOutput();
}

// The size of a recording's picture.
QSize pictureOf(const QString &file)
{
    const QList<QByteArray> size =
        probe({"-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0", file}).trimmed().split(',');
    return QSize(size.value(0).toInt(), size.value(1).toInt());
}

// The audio-minus-video gap at the end of a recording and its video frame rate.
std::pair<double, double> timestampsOf(const QString &file)
{
    double lastVideo = 0, firstVideo = -1, lastAudio = 0;
    int videoPackets = 0;
    for (const QByteArray &line : probe({"-show_entries", "packet=codec_type,pts_time", "-of", "csv=p=0", file}).split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.size() < 2)
            continue;
        const double time = fields[1].toDouble();
        if (fields[0] == "video") {
            if (firstVideo < 0)
                firstVideo = time;
            lastVideo = std::max(lastVideo, time);
            ++videoPackets;
        } else if (fields[0] == "audio") {
            lastAudio = std::max(lastAudio, time);
        }
    }
    const double span = lastVideo - firstVideo;
    return {(lastAudio - lastVideo) * 1000, span > 0 ? (videoPackets - 1) / span : 0};
}

// One broadcast of `seconds` measured after `warmUp` seconds from its first pictures; what went
// wrong is told to `verdict`.
Sample runOnce(Program &program, test::RtmpIngestPeer &ingest, TickingSource &source, int height, bool graphics,
               int run, int warmUp, int seconds, BenchVerdict &verdict)
{
    const int width = height * 16 / 9;
    const QString name =
        QStringLiteral("%1p %2 graphics, run %3").arg(height).arg(graphics ? "with" : "without").arg(run + 1);
    const QString key = QStringLiteral("p%1%2run%3").arg(height).arg(graphics ? "with" : "without").arg(run);
    const QList<StreamTarget> targets{StreamTarget(QStringLiteral("custom"), QStringLiteral("bench"), ingest.publishUrl(key))};
    const CameraMode mode{.codec = {}, .pixelFormat = {}, .width = width, .height = height, .maxFps = 30, .minFps = 30};
    Sample sample;

    LiveEngine &engine = program.engine;
    program.pictureSize = QSize(width, height);
    engine.setOverlay(graphics ? &source : nullptr);
    QStringList problems;
    const QMetaObject::Connection dropped = QObject::connect(&engine, &LiveEngine::targetFailed, [&](int index) {
        problems << QStringLiteral("output %1 dropped").arg(index);
    });
    int previewFrames = 0;
    const QMetaObject::Connection frames = QObject::connect(program.feed.frames(), &PreviewFrames::imageChanged,
                                                            [&] { previewFrames += !program.feed.frames()->image().isNull(); });
    const auto cleanUp = qScopeGuard([&] {
        QObject::disconnect(dropped);
        QObject::disconnect(frames);
    });

    const Result<void> live = QCoro::waitFor(engine.start(height >= 1080 ? 6000 : 4000, CaptureDevice::testPicture(), 30,
                                                          height, CaptureDevice::silence(), mode, std::nullopt, targets));
    if (!live || !program.broadcast) {
        verdict.unmeasured(QStringLiteral("the broadcast did not start (%1): %2")
                               .arg(name, live ? QString() : live.error().toString()));
        return sample;
    }
    const qint64 pid = program.broadcast->pid();
    // Whether the broadcast has ended before its time; when it has, says so and lets the engine
    // settle.
    const auto endedEarly = [&] {
        if (program.broadcast && engine.status().phase == LivePhase::live)
            return false;
        verdict.unmeasured(name + QStringLiteral(": FFmpeg stopped early: ")
                           + engine.status().problem.value_or(QStringLiteral("no reason given")));
        QCoro::waitFor(engine.stop());
        return true;
    };

    // Refreshed as the graphics controller has the engine refresh them.
    QTimer refresh;
    QObject::connect(&refresh, &QTimer::timeout, &engine, [&engine] { engine.refreshOverlay(); });
    if (graphics)
        refresh.start(1000);

    // The event loop's longest stall: a 4 ms timer that should fire 250 times a second.
    QElapsedTimer sinceTick;
    int ticks = 0;
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
        sample.stallMs = std::max(sample.stallMs, sinceTick.nsecsElapsed() / 1e6 - 4);
        sinceTick.restart();
        ++ticks;
    });

    // The warm-up begins once the preview and the destination have their first pictures.
    const bool pictured = waitUntil(
        [&] {
            return engine.status().phase != LivePhase::live || (previewFrames > 0 && ingest.bytesReceived(key) > 0);
        },
        20000);
    if (endedEarly())
        return sample;
    if (!pictured)
        problems << QStringLiteral("no preview frame or nothing at the destination within 20 s");
    waitFor(warmUp * 1000);
    const auto [cpuBefore, peakBefore] = usageOf(pid);
    const int previewBefore = previewFrames;
    sinceTick.start();
    watch.start(4);
    const QElapsedTimer window = started();
    waitFor(seconds * 1000);
    watch.stop();
    refresh.stop();
    const double wall = window.nsecsElapsed() / 1e9;
    const auto [cpuAfter, peak] = usageOf(pid);
    sample.cpuPercent = (cpuAfter - cpuBefore) * 100 / wall;
    sample.peakMb = peak;
    sample.previewFps = (previewFrames - previewBefore) / wall;
    if (endedEarly())
        return sample;
    if (ticks == 0)
        problems << QStringLiteral("the event loop's watch never ran");
    QCoro::waitFor(engine.stop());
    waitFor(500);

    const QString recording = ingest.recordedFile(key);
    std::tie(sample.avGapMs, sample.recordedFps) = timestampsOf(recording);
    if (const QSize recorded = pictureOf(recording); recorded != program.pictureSize)
        problems << QStringLiteral("the recording is %1x%2").arg(recorded.width()).arg(recorded.height());
    for (const QString &problem : problems)
        verdict.unmeasured(name + QStringLiteral(": ") + problem);
    verdict.figure(name + QStringLiteral(": FFmpeg CPU"), sample.cpuPercent);
    verdict.figure(name + QStringLiteral(": FFmpeg peak memory"), sample.peakMb);
    verdict.figure(name + QStringLiteral(": recorded frame rate"), sample.recordedFps);
    verdict.figure(name + QStringLiteral(": preview frame rate"), sample.previewFps);
    return sample;
}

double median(QList<double> values)
{
    std::ranges::sort(values);
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

QString spread(const QList<double> &values, int decimals)
{
    const auto [low, high] = std::ranges::minmax(values);
    return QStringLiteral("%1 [%2-%3]")
        .arg(median(values), 0, 'f', decimals)
        .arg(low, 0, 'f', decimals)
        .arg(high, 0, 'f', decimals);
}

} // namespace

int main(int argc, char **argv)
{
    const bool smoke = smokeRun(argc, argv);
    FILE *const table = figuresStream();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = smoke ? 1 : argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int seconds = smoke ? 2 : argc > 2 ? std::max(2, atoi(argv[2])) : 20;
    const int warmUp = smoke ? 1 : 4;
    BenchVerdict verdict(table);
    Log::resetForTests({}, true);
    // The program's folders, removed at the end.
    test::TestFolders folders;
    test::RtmpIngestPeer ingest;
    if (!ingest.start()) {
        verdict.unmeasured(QStringLiteral("the local RTMP ingest did not start"));
        return verdict.end();
    }
    TickingSource source;
    Program program;

    std::fprintf(table, "graphics while live: the live engine's broadcast of the test picture, libx264, one RTMP\n"
                        "destination through its sender, the preview read; %d runs of %d s (after %d s of warm-up)\n"
                        "each with and without graphics, alternating; medians [min-max]\n\n",
                 runs, seconds, warmUp);
    std::fprintf(table, "%-8s %-9s %22s %22s %18s %16s %14s %14s\n", "picture", "graphics", "FFmpeg CPU %",
                 "FFmpeg peak MB", "loop stall ms", "A/V end gap ms", "recorded fps", "preview fps");
    for (const int height : {720, 1080}) {
        Figures with, without;
        for (int run = 0; run < runs; ++run) {
            // A B B A …: the first of each pair swaps from run to run.
            const bool graphicsFirst = run % 2 == 1;
            for (const bool graphics : {graphicsFirst, !graphicsFirst}) {
                const Sample sample = runOnce(program, ingest, source, height, graphics, run, warmUp, seconds, verdict);
                (graphics ? with : without).add(sample);
                std::fprintf(stderr, "%dp %s run %d: CPU %.1f %%, peak %.1f MB\n", height, graphics ? "with" : "without",
                             run + 1, sample.cpuPercent, sample.peakMb);
            }
        }
        const QString picture = QStringLiteral("%1p30").arg(height);
        for (const auto &[name, figures] : {std::pair{"without", &without}, std::pair{"with", &with}}) {
            std::fprintf(table, "%-8s %-9s %22s %22s %18s %16s %14s %14s\n", qPrintable(picture), name,
                         qPrintable(spread(figures->cpu, 1)), qPrintable(spread(figures->peak, 1)),
                         qPrintable(spread(figures->stall, 1)), qPrintable(spread(figures->gap, 0)),
                         qPrintable(spread(figures->fps, 2)), qPrintable(spread(figures->preview, 1)));
        }
        const double cpuRatio =
            verdict.figure(picture + QStringLiteral(" graphics' CPU ratio"), median(with.cpu) / median(without.cpu));
        const double peakRatio =
            verdict.figure(picture + QStringLiteral(" graphics' memory ratio"), median(with.peak) / median(without.peak));
        std::fprintf(table, "%-8s %-9s %21.2fx %21.2fx\n\n", qPrintable(picture), "ratio", cpuRatio, peakRatio);
    }
    std::fprintf(table, "CPU is the broadcast FFmpeg's share of one core over the measured window (its sender apart);\n"
                        "\"loop stall\" the longest the event loop went without turning during a run, while it refreshed\n"
                        "the graphics and read the preview's frames.\n");
    // A refresh begun just before its broadcast ended may still be painting on the thread pool; it
    // ends before the application, whose fonts it uses.
    QThreadPool::globalInstance()->waitForDone();
    return verdict.end();
}
