// The graphics while live: the broadcast FFmpeg's CPU and peak memory with graphics against the
// same broadcast without, at 720p30 and 1080p30. One landscape destination (the local RTMP
// ingest), the test picture at that size, libx264, the command line the engine builds. With
// graphics, everything is on and the clock ticks, so both files change every second, and the
// files are refreshed once a second as the graphics controller does; the event loop doing that
// (the UI thread in the application) is watched for its longest stall per second. Runs alternate
// A B B A … so a change in the machine's load falls on both alike; CPU is taken after a warm-up.
// Each recording at the ingest is checked for clean timestamps: audio and video end together and
// the picture keeps 30 frames a second.
//
// Usage: bench_overlay_live [runs, default 5] [seconds per run, default 20]

#include "overlay_scene.h"

#include "services/ffmpeg/broadcast_command.h"
#include "services/ffmpeg/overlay_run.h"
#include "services/overlay/overlay_fonts.h"
#include "services/overlay/overlay_renderer.h"

#include "rtmp_ingest_peer.h"
#include "test_folders.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTimer>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>

#include <unistd.h>

using namespace beamup;
using namespace beamup::bench;

namespace {

constexpr int kWarmUpSeconds = 4;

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

struct Sample {
    double cpuPercent = 0;
    double peakMb = 0;
    // Longest stall of the event loop in any second of the run (ms).
    double stallMs = 0;
    // Last audio time minus last video time in the recording (ms).
    double avGapMs = 0;
    // Video frames per second of recorded time.
    double recordedFps = 0;
};

struct Figures {
    QList<double> cpu, peak, stall, gap, fps;

    void add(const Sample &s)
    {
        cpu << s.cpuPercent;
        peak << s.peakMb;
        stall << s.stallMs;
        gap << s.avGapMs;
        fps << s.recordedFps;
    }
};

void waitFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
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

// The audio-minus-video gap at the end of a recording and its video frame rate, from ffprobe.
std::pair<double, double> timestampsOf(const QString &file)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "packet=codec_type,pts_time", "-of", "csv=p=0",
                                            file});
    probe.waitForFinished(60000);
    double lastVideo = 0, firstVideo = -1, lastAudio = 0;
    int videoPackets = 0;
    for (const QByteArray &line : probe.readAllStandardOutput().split('\n')) {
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

Sample runOnce(test::RtmpIngestPeer &ingest, TickingSource &source, int height, bool graphics, int run, int seconds)
{
    const int width = height * 16 / 9;
    const QString key = QStringLiteral("p%1%2run%3").arg(height).arg(graphics ? "with" : "without").arg(run);
    const QList<StreamTarget> targets{StreamTarget(QStringLiteral("custom"), QStringLiteral("bench"), ingest.publishUrl(key))};
    const CameraMode mode{.width = width, .height = height, .maxFps = 30, .minFps = 30};

    std::unique_ptr<OverlayRun> overlay;
    if (graphics) {
        overlay = QCoro::waitFor(OverlayRun::prepare(&source, targets, mode, height));
        if (!overlay)
            std::fprintf(stderr, "graphics could not be prepared\n");
    }
    const BroadcastCommand command{.bitrateKbps = height >= 1080 ? 6000 : 4000, .camera = CaptureDevice::testPicture(),
                                   .encoder = VideoEncoder::candidates().last(), .fps = 30, .maxHeight = height,
                                   .mic = CaptureDevice::silence(), .mode = mode,
                                   .plan = overlay ? std::optional(overlay->plan()) : std::nullopt,
                                   .targets = targets};
    // The test picture comes at 1280 x 720; here at the size measured.
    QStringList args = command.buildArgs();
    for (QString &arg : args)
        arg.replace(QStringLiteral("testsrc2=size=1280x720"), QStringLiteral("testsrc2=size=%1x%2").arg(width).arg(height));

    QProcess ffmpeg;
    ffmpeg.setWorkingDirectory(overlay ? overlay->dir() : QDir::tempPath());
    // Its warnings (the ingest's recording closing) would only clutter the table.
    ffmpeg.setStandardErrorFile(QProcess::nullDevice());
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    ffmpeg.waitForStarted();
    // The progress lines are read and dropped, as the engine reads them.
    QObject::connect(&ffmpeg, &QProcess::readyReadStandardOutput, &ffmpeg, [&ffmpeg] { ffmpeg.readAllStandardOutput(); });

    QTimer refresh;
    QObject::connect(&refresh, &QTimer::timeout, &refresh, [&] {
        if (overlay)
            (void)overlay->refresh(&source);
    });
    refresh.start(1000);

    // The event loop's longest stall: a 4 ms timer that should fire 250 times a second.
    Sample sample;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
        sample.stallMs = std::max(sample.stallMs, sinceTick.nsecsElapsed() / 1e6 - 4);
        sinceTick.restart();
    });

    waitFor(kWarmUpSeconds * 1000);
    const auto [cpuBefore, peakBefore] = usageOf(ffmpeg.processId());
    sinceTick.restart();
    watch.start(4);
    QElapsedTimer window;
    window.start();
    waitFor(seconds * 1000);
    watch.stop();
    const auto [cpuAfter, peak] = usageOf(ffmpeg.processId());
    sample.cpuPercent = (cpuAfter - cpuBefore) * 100 / (window.nsecsElapsed() / 1e9);
    sample.peakMb = peak;
    refresh.stop();
    if (ffmpeg.state() != QProcess::Running)
        std::fprintf(stderr, "FFmpeg stopped early (run %d, %dp, graphics %d)\n", run, height, graphics);
    ffmpeg.write("q");
    ffmpeg.waitForFinished(15000);
    waitFor(500);
    std::tie(sample.avGapMs, sample.recordedFps) = timestampsOf(ingest.recordedFile(key));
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
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int seconds = argc > 2 ? std::max(2, atoi(argv[2])) : 20;
    test::TestFolders folders;
    test::RtmpIngestPeer ingest;
    if (!ingest.start()) {
        std::fprintf(stderr, "the local RTMP ingest did not start\n");
        return 1;
    }
    TickingSource source;

    std::printf("graphics while live: test picture, libx264, one RTMP destination; %d runs of %d s (after %d s of\n"
                "warm-up) each with and without graphics, alternating; medians [min-max]\n\n",
                runs, seconds, kWarmUpSeconds);
    std::printf("%-8s %-9s %22s %22s %18s %16s %14s\n", "picture", "graphics", "FFmpeg CPU %", "FFmpeg peak MB",
                "loop stall ms", "A/V end gap ms", "recorded fps");
    for (const int height : {720, 1080}) {
        Figures with, without;
        for (int run = 0; run < runs; ++run) {
            // A B B A …: the first of each pair swaps from run to run.
            const bool graphicsFirst = run % 2 == 1;
            for (const bool graphics : {graphicsFirst, !graphicsFirst}) {
                const Sample sample = runOnce(ingest, source, height, graphics, run, seconds);
                (graphics ? with : without).add(sample);
                std::fprintf(stderr, "%dp %s run %d: CPU %.1f %%, peak %.1f MB\n", height, graphics ? "with" : "without",
                             run + 1, sample.cpuPercent, sample.peakMb);
            }
        }
        const QString picture = QStringLiteral("%1p30").arg(height);
        for (const auto &[name, figures] : {std::pair{"without", &without}, std::pair{"with", &with}}) {
            std::printf("%-8s %-9s %22s %22s %18s %16s %14s\n", qPrintable(picture), name,
                        qPrintable(spread(figures->cpu, 1)), qPrintable(spread(figures->peak, 1)),
                        qPrintable(spread(figures->stall, 1)), qPrintable(spread(figures->gap, 0)),
                        qPrintable(spread(figures->fps, 2)));
        }
        std::printf("%-8s %-9s %21.2fx %21.2fx\n\n", qPrintable(picture), "ratio", median(with.cpu) / median(without.cpu),
                    median(with.peak) / median(without.peak));
    }
    std::printf("CPU is the FFmpeg process's share of one core over the measured window; \"loop stall\" the longest\n"
                "the event loop refreshing the graphics went without turning, in any second of a run.\n");
    return 0;
}
