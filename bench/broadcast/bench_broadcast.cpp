// The broadcast's cost: for one landscape target, and for a landscape and an upright target, each
// with a recording, the CPU time and peak memory of the engine's FFmpeg process against the same
// outputs written by hand as one FFmpeg command, and the time from `start` to the first bytes at
// a local RTMP ingest. Medians over the runs, and the ratio to the hand-written command.
//
// bench_broadcast [runs] [seconds per run]
#include "core/log.h"
#include "services/ffmpeg/live_engine.h"
#include "services/ffmpeg/ffmpeg_process.h"
#include "services/ffmpeg/mic_meter.h"
#include "services/ffmpeg/preview_feed.h"
#include "services/keep_awake.h"

#include "rtmp_ingest_peer.h"
#include "test_folders.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace beamup;

namespace {

struct Sample {
    double cpuSeconds = 0;
    double peakMb = 0;
    double firstBytesMs = 0;
    // Until FFmpeg runs: `start` has returned, or the program was started.
    double launchedMs = 0;
};

struct Config {
    QString name;
    bool upright;
};

void waitFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Waits (polling the event loop) until `ready` holds or `limitMs` passes; the time it took.
template <typename Ready>
double waitUntil(Ready ready, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!ready() && timer.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        usleep(2000);
    }
    return timer.nsecsElapsed() / 1e6;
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
    const double ticks = double(sysconf(_SC_CLK_TCK));
    const double cpu = (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks;
    double peak = 0;
    for (const QByteArray &entry : status.readAll().split('\n')) {
        if (entry.startsWith("VmHWM:"))
            peak = entry.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return {cpu, peak};
}

double median(QList<double> values)
{
    std::ranges::sort(values);
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// Stream keys of their own for every configuration, run and command, so each run's first bytes
// land in a new file at the ingest.
QList<StreamTarget> targetsFor(const test::RtmpIngestPeer &ingest, const Config &config, int run, const QString &who)
{
    const QString key = QStringLiteral("%1%2run%3").arg(who, config.upright ? "two" : "one").arg(run);
    QList<StreamTarget> targets{StreamTarget(QStringLiteral("custom"), QStringLiteral("wide"), ingest.publishUrl(key + "wide"))};
    if (config.upright)
        targets << StreamTarget(QStringLiteral("custom"), QStringLiteral("tall"), ingest.publishUrl(key + "tall"), true);
    return targets;
}

QString keyOf(const StreamTarget &target) { return target.url.section(QLatin1Char('/'), -1); }

Sample engineRun(LiveEngine &engine, const test::RtmpIngestPeer &ingest, const Config &config, int run, int seconds)
{
    const QList<StreamTarget> targets = targetsFor(ingest, config, run, QStringLiteral("engine"));
    QElapsedTimer clock;
    clock.start();
    Sample sample;
    QCoro::connect(engine.start(4000, CaptureDevice::testPicture(), 30, 720, CaptureDevice::silence(), std::nullopt,
                                QStringLiteral("bench %1 %2").arg(config.upright ? "two" : "one").arg(run), targets),
                   &engine, [&](const Result<void> &result) {
                       sample.launchedMs = clock.nsecsElapsed() / 1e6;
                       if (!result)
                           std::fprintf(stderr, "start failed: %s\n", qPrintable(result.error().toString()));
                   });
    waitUntil([&] { return ingest.bytesReceived(keyOf(targets.first())) > 0; }, 15000);
    sample.firstBytesMs = clock.nsecsElapsed() / 1e6;
    waitFor(seconds * 1000);
    QFile pidFile(OrphanGuard::file(LiveEngine::kPidFileName));
    const qint64 pid = pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll().toLongLong() : 0;
    std::tie(sample.cpuSeconds, sample.peakMb) = usageOf(pid);
    bool stopped = false;
    QCoro::connect(engine.stop(), &engine, [&] { stopped = true; });
    waitUntil([&] { return stopped; }, 10000);
    return sample;
}

// The same outputs as a person would write them: the test picture, the encoder, the picture
// graph, and tee to the targets and the recording.
Sample handRun(const test::RtmpIngestPeer &ingest, const Config &config, int run, int seconds, const QString &folder)
{
    const QList<StreamTarget> targets = targetsFor(ingest, config, run, QStringLiteral("hand"));
    QStringList args{"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                     "testsrc2=size=1280x720:rate=30[out0];anullsrc=channel_layout=stereo:sample_rate=48000[out1]"};
    QString tee;
    const QString recording = QStringLiteral("%1/hand %2 %3.mp4").arg(folder).arg(config.upright).arg(run);
    const QString mp4 = "f=mp4:movflags=+frag_keyframe+empty_moov+default_base_moof]" + recording;
    if (config.upright) {
        args << "-filter_complex"
             << "[0:v]fps=30,split=3[w][bg][fg];[w]scale=-2:'min(720,ih)'[wide];[bg]scale=144:256:force_original_aspect_"
                "ratio=increase,crop=144:256,boxblur=4:1,scale=720:1280,setsar=1[back];[fg]scale=720:1280:force_original_"
                "aspect_ratio=decrease:force_divisible_by=2,setsar=1[front];[back][front]overlay=(W-w)/2:(H-h)/2[tall]"
             << "-map" << "[wide]" << "-map" << "[tall]";
        tee = "[select=0,2:f=flv]" + targets.at(0).url + "|[select=1,2:f=flv]" + targets.at(1).url + "|[select=0,2:" + mp4;
    } else {
        args << "-vf" << "fps=30,scale=-2:'min(720,ih)'" << "-map" << "0:v:0";
        tee = "[f=flv]" + targets.at(0).url + "|[" + mp4;
    }
    args << VideoEncoder::candidates().last().args(4000, 30) << "-flags:v" << "+global_header" << "-r" << "30"
         << "-c:a" << "aac" << "-b:a" << "160k" << "-ar" << "44100" << "-ac" << "2" << "-map" << "0:a:0" << "-f" << "tee"
         << tee;

    QProcess ffmpeg;
    QElapsedTimer clock;
    clock.start();
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    ffmpeg.waitForStarted();
    Sample sample;
    sample.launchedMs = clock.nsecsElapsed() / 1e6;
    waitUntil([&] { return ingest.bytesReceived(keyOf(targets.first())) > 0; }, 15000);
    sample.firstBytesMs = clock.nsecsElapsed() / 1e6;
    waitFor(seconds * 1000);
    std::tie(sample.cpuSeconds, sample.peakMb) = usageOf(ffmpeg.processId());
    ffmpeg.write("q");
    ffmpeg.waitForFinished(10000);
    return sample;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const int seconds = argc > 2 ? std::max(2, atoi(argv[2])) : 10;
    qputenv("BEAMUP_UNDER_TEST", "1");
    Log::resetForTests({}, true);
    test::TestFolders folders;
    qputenv("HOME", folders.root().toUtf8());
    qunsetenv("USERPROFILE");

    test::RtmpIngestPeer ingest;
    if (!ingest.start()) {
        std::fprintf(stderr, "the local RTMP ingest did not start\n");
        return 1;
    }
    PreviewFeed feed;
    MicMeter meter;
    KeepAwake keepAwake([]() -> Result<std::unique_ptr<SleepInhibitor>> {
        return Err::of(QStringLiteral("not kept awake while measuring"));
    });
    LiveEngine engine(feed, meter,
                      {.encoder = []() -> QCoro::Task<VideoEncoder> { co_return VideoEncoder::candidates().last(); },
                       .keepAwake = &keepAwake});

    std::printf("broadcast bench: test picture 1280x720@30, libx264 4000k, %d runs of %d s, medians\n\n", runs, seconds);
    std::printf("%-42s %8s %7s %8s %7s %9s %8s %9s\n", "configuration", "CPU s", "CPU x", "peak MB", "mem x",
                "launch ms", "1st B ms", "1st B x");
    for (const Config &config : {Config{QStringLiteral("landscape + recording"), false},
                                 Config{QStringLiteral("landscape + upright + recording"), true}}) {
        QList<double> cpu[2], peak[2], first[2], launched[2];
        for (int run = 0; run < runs; ++run) {
            const Sample hand = handRun(ingest, config, run, seconds, folders.root());
            const Sample mine = engineRun(engine, ingest, config, run, seconds);
            for (const auto &[i, s] : {std::pair{0, hand}, std::pair{1, mine}}) {
                cpu[i] << s.cpuSeconds;
                peak[i] << s.peakMb;
                first[i] << s.firstBytesMs;
                launched[i] << s.launchedMs;
            }
        }
        const double handCpu = median(cpu[0]), handPeak = median(peak[0]), handFirst = median(first[0]);
        std::printf("%-42s %8.2f %7s %8.1f %7s %9.0f %8.0f %9s\n", qPrintable(config.name + " (by hand)"), handCpu,
                    "1.00", handPeak, "1.00", median(launched[0]), handFirst, "1.00");
        std::printf("%-42s %8.2f %7.2f %8.1f %7.2f %9.0f %8.0f %9.2f\n", qPrintable(config.name + " (engine)"),
                    median(cpu[1]), median(cpu[1]) / handCpu, median(peak[1]), median(peak[1]) / handPeak,
                    median(launched[1]), median(first[1]), median(first[1]) / handFirst);
    }
    std::printf("\nCPU and memory are the broadcast FFmpeg process's; the engine's also carries the level meter and\n"
                "the preview copy. \"launch\" is the time until FFmpeg runs (the engine's `start` has returned),\n"
                "\"1st B\" the time from start to the first bytes at the ingest.\n");
    return 0;
}
