// What going live costs on the user's machine, beside one hand-written FFmpeg command doing the
// same work (the test picture at 1280x720, 30 fps, libx264 at 4000 kbit/s to a local RTMP ingest,
// with a recording; and again with an upright picture to a second destination).
//
// The broadcast is started three ways, each a new run of the program as far as the encoder choice
// goes (the encoder chosen by an earlier run is what a new run starts from):
//  - "by hand": the command, from its launch;
//  - "engine start": `LiveEngine::start`, with the camera preview and the level meter running as
//    they do before the user presses the button;
//  - "controller": the main button's go-live (`AppController::beamUp`) over the engine as start-up
//    builds it, with a stream-key destination (one picture shape only).
// Measured per run: the time to the first bytes at the ingest; while live, the CPU and memory of
// every FFmpeg process the program runs (broadcast, preview copy, level meter, encoder tests) and
// the program's own CPU; the FFmpeg CPU of the whole run from the press to the end of the stop.
// The runs are interleaved (A, B, C, C, B, A, ...); medians with the minimum and maximum.
//
// bench_broadcast [runs, default 5] [seconds live per run, default 10] [--without-controller]
// (BENCH_LOG=<file>: the program's log goes there)
#include "core/log.h"
#include "models/destination_preset.h"
#include "services/engine/relay_engine.h"
#include "services/ffmpeg/encoder_probe.h"
#include "services/ffmpeg/ffmpeg_process.h"
#include "services/ffmpeg/live_engine.h"
#include "services/ffmpeg/mic_meter.h"
#include "services/ffmpeg/preview_feed.h"
#include "services/keep_awake.h"
#include "services/platforms/custom_rtmp_connector.h"
#include "services/secure_store.h"
#include "services/settings_store.h"
#include "state/app_controller.h"

#include "no_camera_search.h"
#include "rtmp_ingest_peer.h"
#include "test_folders.h"
#include "test_secure_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <QCoroTask>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

using namespace beamup;

namespace {

// The figures' stream: standard output as it was given, while the application's log, which
// writes every line to standard output, goes nowhere, or to the file named in BENCH_LOG (its
// time stamps show where the time of a start goes).
FILE *const table = [] {
    const int figures = dup(STDOUT_FILENO);
    const char *log = std::getenv("BENCH_LOG");
    if (!std::freopen(log && *log ? log : "/dev/null", "w", stdout))
        std::perror("the log goes on to the figures");
    FILE *stream = fdopen(figures, "w");
    std::setvbuf(stream, nullptr, _IOLBF, 0);
    return stream;
}();

constexpr int kBitrate = 4000;
constexpr int kFps = 30;
constexpr int kHeight = 720;

// The bench ends before its figures: thrown up to `main`, so that the ingest, the FFmpeg processes
// and the temporary folders go as they do at the end of a whole run.
struct Stopped {
    int exitCode;
};

// Ctrl-C, a time limit's SIGTERM or a closed terminal: the signal that came, 0 while none did.
volatile std::sig_atomic_t stopSignal = 0;
// The signal handler writes to it, so that a wait under way ends at once.
int stopPipe[2] = {-1, -1};

void onStopSignal(int signal)
{
    stopSignal = signal;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(stopPipe[1], &byte, 1);
}

// From now on a stop signal ends the waits and then the bench. Further ones change nothing: a time
// limit signals the bench and then its whole process group, and the clean-up must not be cut short.
void catchStopSignals()
{
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        std::perror("a stop signal ends the bench only after the wait under way");
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

// Ends the bench when a stop signal came.
void stopIfAsked()
{
    if (stopSignal)
        throw Stopped{128 + stopSignal};
}

// The bench can't go on: says why and ends it.
[[noreturn]] void giveUp(const QString &why)
{
    std::fprintf(stderr, "%s\n", qPrintable(why));
    throw Stopped{1};
}

// Runs the event loop for `ms`, or until a stop signal comes.
void runFor(int ms)
{
    if (stopSignal)
        return;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    QSocketNotifier stop(stopPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `ready` holds, `limitMs` passes or a stop signal comes; the time it
// took, in ms.
template <typename Ready>
double runUntil(Ready ready, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!ready() && timer.elapsed() < limitMs && !stopSignal) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        usleep(2000);
    }
    return timer.nsecsElapsed() / 1e6;
}

// Awaits a task by running the event loop (60 s at most).
template <typename T>
T finish(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

double seconds(const timeval &time) { return time.tv_sec + time.tv_usec / 1e6; }

double ownCpu()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU of the children that have ended and been collected.
double endedChildrenCpu()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One running FFmpeg child of this process, from the kernel's process table.
struct Child {
    double cpu = 0;
    double rssMb = 0;
    double peakMb = 0;
};

// Every FFmpeg process this process has started and that still runs, but for the `ignored` ones
// (the RTMP ingest is no FFmpeg and so never counts).
QHash<qint64, Child> ffmpegChildren(const QSet<qint64> &ignored)
{
    QHash<qint64, Child> children;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    const QByteArray self = QByteArray::number(qint64(getpid()));
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || ignored.contains(pid))
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (line.mid(open + 1, close - open - 1) != "ffmpeg")
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.value(1) != self)
            continue;
        Child child{.cpu = (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks};
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &row : status.readAll().split('\n')) {
                if (row.startsWith("VmHWM:"))
                    child.peakMb = row.mid(6).trimmed().split(' ').first().toDouble() / 1024;
                else if (row.startsWith("VmRSS:"))
                    child.rssMb = row.mid(6).trimmed().split(' ').first().toDouble() / 1024;
            }
        }
        children.insert(pid, child);
    }
    return children;
}

double cpuOf(const QHash<qint64, Child> &children)
{
    double sum = 0;
    for (const Child &child : children)
        sum += child.cpu;
    return sum;
}

// The FFmpeg CPU spent from one moment to another: what the children that ended meanwhile spent,
// plus what the running ones have now, less what the ones running at the start had then.
struct CpuMark {
    explicit CpuMark(const QSet<qint64> &ignored) : running(cpuOf(ffmpegChildren(ignored))) {}

    double ended = endedChildrenCpu();
    double running;

    [[nodiscard]] double until(const CpuMark &later) const
    {
        return later.ended - ended + later.running - running;
    }
};

struct Sample {
    double firstBytesMs = 0;
    // Percent of one core while live: every FFmpeg process of the program, and the program itself.
    double ffmpegPercent = 0;
    double ownPercent = 0;
    // FFmpeg processes running while live, and the sum of their peak memory.
    int processes = 0;
    double peakMb = 0;
    // FFmpeg CPU seconds from the press to the end of the stop.
    double wholeCpu = 0;
};

// Measures a broadcast from its press on: `press` starts it, `stop` ends it (and waits). The
// `ignored` processes belong to a program that is not pressed (its camera's preview).
Sample measure(const test::RtmpIngestPeer &ingest, const QString &key, int liveSeconds,
               const std::function<void()> &press, const std::function<void()> &stop, const QSet<qint64> &ignored)
{
    Sample sample;
    const CpuMark pressed(ignored);
    QElapsedTimer clock;
    clock.start();
    Log::i(QStringLiteral("bench"), QStringLiteral("pressed"));
    // Pressed from the event loop, as a button is: what the press leaves to be deleted later (the
    // camera preview's frame pipe, whose closing ends that process at once) is deleted when the
    // loop goes on, which it isn't when the press comes from outside any event.
    QTimer::singleShot(0, QCoreApplication::instance(), press);
    runUntil([&] { return ingest.bytesReceived(key) > 0; }, 30000);
    stopIfAsked();
    sample.firstBytesMs = clock.nsecsElapsed() / 1e6;
    Log::i(QStringLiteral("bench"), QStringLiteral("first bytes at the ingest"));
    if (ingest.bytesReceived(key) == 0)
        std::fprintf(stderr, "no bytes at the ingest within 30 s (%s)\n", qPrintable(key));

    const QHash<qint64, Child> before = ffmpegChildren(ignored);
    const double ownBefore = ownCpu();
    clock.restart();
    runFor(liveSeconds * 1000);
    stopIfAsked();
    const QHash<qint64, Child> after = ffmpegChildren(ignored);
    const double wall = clock.nsecsElapsed() / 1e9;
    double ffmpeg = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        ffmpeg += it->cpu - before.value(it.key()).cpu;
        sample.peakMb += it->peakMb;
    }
    sample.processes = int(after.size());
    sample.ffmpegPercent = 100 * ffmpeg / wall;
    sample.ownPercent = 100 * (ownCpu() - ownBefore) / wall;

    stop();
    stopIfAsked();
    sample.wholeCpu = pressed.until(CpuMark(ignored));
    return sample;
}

// The outputs as a person would write them: the test picture, the encoder, the picture graph, and
// tee to the destinations and the recording.
Sample byHand(const test::RtmpIngestPeer &ingest, const QList<StreamTarget> &targets, const QString &recording,
              int liveSeconds, const QSet<qint64> &ignored)
{
    const bool upright = targets.size() > 1;
    QStringList args{"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                     "testsrc2=size=1280x720:rate=30[out0];anullsrc=channel_layout=stereo:sample_rate=48000[out1]"};
    QString tee;
    const QString mp4 = "f=mp4:movflags=+frag_keyframe+empty_moov+default_base_moof]" + recording;
    if (upright) {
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
    args << VideoEncoder::candidates().last().args(kBitrate, kFps) << "-flags:v" << "+global_header" << "-r" << "30"
         << "-c:a" << "aac" << "-b:a" << "160k" << "-ar" << "44100" << "-ac" << "2" << "-map" << "0:a:0" << "-f" << "tee"
         << tee;

    QProcess ffmpeg;
    return measure(
        ingest, targets.first().url.section(QLatin1Char('/'), -1), liveSeconds,
        [&] { ffmpeg.start(QStringLiteral("ffmpeg"), args); },
        [&] {
            ffmpeg.write("q");
            ffmpeg.waitForFinished(10000);
        },
        ignored);
}

// The encoder choice of the program run under way.
std::unique_ptr<EncoderProbe> &choiceOfThisRun()
{
    static std::unique_ptr<EncoderProbe> probe;
    return probe;
}

// How long each run's encoder choice took from its start.
QList<double> &choiceTimes()
{
    static QList<double> times;
    return times;
}

// The encoder choice as a new run of the program makes it: begun at start-up, from the choice an
// earlier run kept in the settings. The program's start-up (devices, destinations) outlasts it
// before the button can be pressed, so the press comes once it is made.
void newProgramRun(SettingsStore &settings)
{
    QElapsedTimer clock;
    clock.start();
    choiceOfThisRun() = std::make_unique<EncoderProbe>(&settings);
    choiceOfThisRun()->begin();
    runUntil([] { return choiceOfThisRun()->chosen().has_value(); }, 30000);
    stopIfAsked();
    choiceTimes() << clock.nsecsElapsed() / 1e6;
}

std::function<QCoro::Task<VideoEncoder>()> encoderChoice()
{
    return [] { return choiceOfThisRun()->best(); };
}

bool previewShows(PreviewFeed &feed) { return feed.frames() && !feed.frames()->image().isNull(); }

// The process of the preview a feed shows; 0 when none runs.
qint64 pidOf(const PreviewFeed &feed)
{
    const auto *process = feed.findChild<QProcess *>();
    return process ? process->processId() : 0;
}

// Whether the camera's preview is back after a broadcast: a process other than the broadcast's
// copy reader runs and has sent a picture (the last picture of the copy stays on screen meanwhile).
class PreviewWatch {
public:
    explicit PreviewWatch(PreviewFeed &feed) : _feed(feed)
    {
        QObject::connect(feed.frames(), &PreviewFrames::imageChanged, [this] { _frames += pidOf(_feed) != _reader; });
    }
    // The broadcast is about to end: its copy reader no longer counts.
    void ending()
    {
        _reader = pidOf(_feed);
        _frames = 0;
    }
    [[nodiscard]] bool cameraShown() const { return pidOf(_feed) != 0 && pidOf(_feed) != _reader && _frames > 0; }

private:
    PreviewFeed &_feed;
    qint64 _reader = -1;
    int _frames = 0;
};

// The engine as the program drives it, made once as the program makes it; each run is a new run
// of the program for the encoder choice (begun at its start, with its settings), with the
// camera's preview on screen and the meter running before the press.
class EngineProgram {
public:
    EngineProgram(const QString &folder, KeepAwake &keepAwake)
        : _settings(finish(SettingsStore::open(folder))),
          _engine(_feed, _meter, {.bonding = &_bonding, .encoder = encoderChoice(), .keepAwake = &keepAwake})
    {
        // No `prepare`: it would end the other program's preview as a leftover of an earlier run.
        finish(_engine.showPreview(CaptureDevice::testPicture(), kFps, kHeight));
        finish(_engine.meterMicrophone(CaptureDevice::silence()));
    }

    Sample run(const test::RtmpIngestPeer &ingest, const QList<StreamTarget> &targets, const QString &recording,
               int liveSeconds, const QSet<qint64> &ignored)
    {
        newProgramRun(*_settings);
        runUntil([&] { return _watch.cameraShown(); }, 10000);
        stopIfAsked();
        return measure(
            ingest, targets.first().url.section(QLatin1Char('/'), -1), liveSeconds,
            [&] {
                QCoro::connect(_engine.start(kBitrate, CaptureDevice::testPicture(), kFps, kHeight,
                                             CaptureDevice::silence(), std::nullopt,
                                             QFileInfo(recording).completeBaseName(), targets),
                               &_engine, [](const Result<void> &result) {
                                   if (!result)
                                       std::fprintf(stderr, "start failed: %s\n", qPrintable(result.error().toString()));
                               });
            },
            [&] {
                _watch.ending();
                finish(_engine.stop());
            },
            ignored);
    }

    [[nodiscard]] qint64 previewPid() const { return pidOf(_feed); }
    [[nodiscard]] bool previewing() const { return _watch.cameraShown(); }

    // Lets the engine's last job, the camera's preview after the broadcast, end before it goes.
    ~EngineProgram()
    {
        runUntil([&] { return previewShows(_feed); }, 10000);
        runFor(300);
    }

private:
    std::unique_ptr<SettingsStore> _settings;
    PreviewFeed _feed;
    PreviewWatch _watch{_feed};
    MicMeter _meter;
    Bonding _bonding;
    LiveEngine _engine;
};

// The main button's go-live over the engine as start-up builds it, with the program's stores and
// one stream-key destination at the local ingest; made once, like the engine.
class ControllerProgram {
public:
    ControllerProgram(const QString &folder, KeepAwake &keepAwake)
        : _secure(test::makeSecureStore(folder)), _settings(finish(SettingsStore::open(folder))),
          _engine(std::make_unique<LiveEngine>(_feed, _meter,
                                               LiveEngine::Services{.bonding = &_bonding,
                                                                    .encoder = encoderChoice(),
                                                                    .keepAwake = &keepAwake}),
                  nullptr, RelayEngine::BondedUrlMaker{}, [] { return false; }, [](bool) {}, [](bool) {}),
          _controller({}, _engine, _bonding, [](QUrl) -> QCoro::Task<bool> { co_return true; }, *_secure, *_settings,
                      test::noCameraSearch())
    {
        finish(_controller.init());
        if (_controller.fatalError())
            giveUp(QStringLiteral("the controller can't go on: ") + _controller.fatalError()->toString());
        finish(_controller.setCamera(CaptureDevice::testPicture()));
        finish(_controller.setMicrophone(CaptureDevice::silence()));
        finish(_controller.setQuality(StreamQuality::p720f30()));
        finish(_controller.setRecordEnabled(true));
        finish(_controller.setTitle(QStringLiteral("bench")));
    }

    Sample run(const test::RtmpIngestPeer &ingest, const QString &key, int liveSeconds, const QSet<qint64> &ignored)
    {
        const std::optional<QString> label = QStringLiteral("Local ingest");
        const std::optional<QString> server = QStringLiteral("rtmp://127.0.0.1:%1/live").arg(ingest.port());
        if (_controller.customConnectors().isEmpty()) {
            std::unique_ptr<CustomRtmpConnector> draft = _controller.draftDestination(DestinationPreset::other());
            const QString id = draft->id();
            if (const Result<void> saved = finish(draft->save(key, label, server)); !saved)
                giveUp(QStringLiteral("the destination was not saved: ") + saved.error().toString());
            finish(_controller.commitDestination(draft.release()));
            finish(_controller.toggleDestination(id, true));
        } else if (const Result<void> saved = finish(_controller.customConnectors().first()->save(key, label, server));
                   !saved) {
            giveUp(QStringLiteral("the destination was not saved: ") + saved.error().toString());
        }
        if (!_controller.canBeamup())
            giveUp(QStringLiteral("can't go live: ") + _controller.blockedReason().value_or(QString()));
        newProgramRun(*_settings);
        runUntil([&] { return _watch.cameraShown(); }, 10000);
        stopIfAsked();

        const Sample sample = measure(
            ingest, key, liveSeconds, [&] { QCoro::connect(_controller.beamUp({}), &_controller, [] {}); },
            [&] {
                _watch.ending();
                finish(_controller.stop());
                runUntil([&] { return _controller.status().phase == LivePhase::idle; }, 10000);
            },
            ignored);
        if (_controller.notice())
            std::fprintf(stderr, "the controller says: %s\n", qPrintable(*_controller.notice()));
        return sample;
    }

    [[nodiscard]] qint64 previewPid() const { return pidOf(_feed); }
    [[nodiscard]] bool previewing() const { return _watch.cameraShown(); }

    // Lets the engine's last job, the camera's preview after the broadcast, end before it goes.
    ~ControllerProgram()
    {
        runUntil([&] { return previewShows(_feed); }, 10000);
        runFor(300);
    }

private:
    std::unique_ptr<SecureStore> _secure;
    std::unique_ptr<SettingsStore> _settings;
    PreviewFeed _feed;
    PreviewWatch _watch{_feed};
    MicMeter _meter;
    Bonding _bonding;
    RelayEngine _engine;
    AppController _controller;
};

struct Figures {
    QList<double> firstBytes, ffmpeg, own, peak, whole;
    int processes = 0;

    void add(const Sample &sample)
    {
        firstBytes << sample.firstBytesMs;
        ffmpeg << sample.ffmpegPercent;
        own << sample.ownPercent;
        peak << sample.peakMb;
        whole << sample.wholeCpu;
        processes = std::max(processes, sample.processes);
    }
};

double median(QList<double> values)
{
    std::ranges::sort(values);
    if (values.isEmpty())
        return 0;
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 ? values.at(middle) : (values.at(middle - 1) + values.at(middle)) / 2;
}

// "median [min-max]".
QString spread(const QList<double> &values, int decimals)
{
    if (values.isEmpty())
        return QStringLiteral("-");
    return QStringLiteral("%1 [%2-%3]")
        .arg(median(values), 0, 'f', decimals)
        .arg(*std::ranges::min_element(values), 0, 'f', decimals)
        .arg(*std::ranges::max_element(values), 0, 'f', decimals);
}

QString ratio(const QList<double> &values, const QList<double> &hand)
{
    return values.isEmpty() ? QStringLiteral("-") : QString::number(median(values) / median(hand), 'f', 2);
}

void printRow(const QString &name, const Figures &figures, const Figures &hand)
{
    std::fprintf(table, "  %-14s %22s %6s %20s %6s %10s %16s %6s %16s %3d\n", qPrintable(name),
                qPrintable(spread(figures.firstBytes, 0)), qPrintable(ratio(figures.firstBytes, hand.firstBytes)),
                qPrintable(spread(figures.ffmpeg, 0)), qPrintable(ratio(figures.ffmpeg, hand.ffmpeg)),
                qPrintable(QString::number(median(figures.own), 'f', 1)), qPrintable(spread(figures.peak, 0)),
                qPrintable(ratio(figures.peak, hand.peak)), qPrintable(spread(figures.whole, 1)), figures.processes);
}

void printAim(const char *what, const QList<double> &values, const QList<double> &hand, double aim)
{
    const double measured = median(values) / median(hand);
    std::fprintf(table, "  %-58s %5.2fx (aim: %.2fx at most) %s\n", what, measured, aim,
                measured <= aim ? "reached" : "NOT reached");
}

// The whole bench, in `folders`; its exit code.
int measureAll(int runs, int liveSeconds, bool withController, const test::TestFolders &folders)
{
    test::RtmpIngestPeer ingest;
    if (!ingest.start()) {
        std::fprintf(stderr, "the local RTMP ingest did not start\n");
        return 1;
    }
    KeepAwake keepAwake([]() -> Result<std::unique_ptr<SleepInhibitor>> {
        return Err::of(QStringLiteral("not kept awake while measuring"));
    });
    const QString stores = QDir(folders.root()).filePath(QStringLiteral("stores"));
    QDir().mkpath(stores);
    // The controller's start ends the leftovers of earlier runs: it comes first.
    std::optional<ControllerProgram> controllerProgram;
    if (withController)
        controllerProgram.emplace(stores, keepAwake);
    const auto controllerPreview = [&] { return controllerProgram ? controllerProgram->previewPid() : 0; };
    const QString engineStores = QDir(folders.root()).filePath(QStringLiteral("engine stores"));
    QDir().mkpath(engineStores);
    EngineProgram engineProgram(engineStores, keepAwake);

    std::fprintf(table, "broadcast bench: test picture 1280x720@30, libx264 %dk, recording; %d interleaved runs, %d s live each\n",
                kBitrate, runs, liveSeconds);
    std::fprintf(table, "load before: %s\n", qPrintable([] {
                    QFile load(QStringLiteral("/proc/loadavg"));
                    return load.open(QIODevice::ReadOnly) ? QString::fromUtf8(load.readAll()).trimmed() : QString();
                }()));
    std::fprintf(table, "\n  %-14s %22s %6s %20s %6s %10s %16s %6s %16s %3s\n", "", "1st bytes ms", "x", "FFmpeg CPU % live",
                "x", "own CPU %", "FFmpeg peak MB", "x", "FFmpeg CPU s", "n");

    for (const bool upright : {false, true}) {
        Figures hand, engine, controller;
        for (int run = 0; run < runs; ++run) {
            const QString tag = QStringLiteral("%1run%2").arg(upright ? "two" : "one").arg(run);
            const auto targets = [&](const QString &who) {
                QList<StreamTarget> list{StreamTarget(QStringLiteral("custom"), QStringLiteral("wide"),
                                                      ingest.publishUrl(who + tag + "wide"))};
                if (upright)
                    list << StreamTarget(QStringLiteral("custom"), QStringLiteral("tall"),
                                         ingest.publishUrl(who + tag + "tall"), true);
                return list;
            };
            const auto handRun = [&] {
                hand.add(byHand(ingest, targets("hand"), QDir(folders.root()).filePath("hand " + tag + ".mp4"),
                                liveSeconds, {engineProgram.previewPid(), controllerPreview()}));
            };
            const auto engineRun = [&] {
                engine.add(engineProgram.run(ingest, targets("engine"),
                                             QDir(folders.root()).filePath("engine " + tag + ".mp4"), liveSeconds,
                                             {controllerPreview()}));
            };
            const auto controllerRun = [&] {
                if (!upright && controllerProgram)
                    controller.add(
                        controllerProgram->run(ingest, "controller" + tag, liveSeconds, {engineProgram.previewPid()}));
            };
            // A, B, C, then C, B, A: each kind sees the machine's drift from both sides. Before each,
            // the programs' previews are back after their broadcasts, so none starts meanwhile.
            const QList<std::function<void()>> order{handRun, engineRun, controllerRun};
            for (int i = 0; i < order.size(); ++i) {
                runUntil([&] { return engineProgram.previewing() && (!controllerProgram || controllerProgram->previewing()); },
                         10000);
                stopIfAsked();
                order.at(run % 2 ? order.size() - 1 - i : i)();
            }
        }
        std::fprintf(table, "%s\n", upright ? "landscape + upright + recording" : "landscape + recording");
        printRow(QStringLiteral("by hand"), hand, hand);
        printRow(QStringLiteral("engine start"), engine, hand);
        if (!controller.firstBytes.isEmpty())
            printRow(QStringLiteral("controller"), controller, hand);
        printAim("first bytes, engine start / by hand", engine.firstBytes, hand.firstBytes, 1.3);
        if (!controller.firstBytes.isEmpty())
            printAim("first bytes, controller go-live / by hand", controller.firstBytes, hand.firstBytes, 1.3);
        printAim("FFmpeg CPU while live, engine / by hand", engine.ffmpeg, hand.ffmpeg, 1.15);
        std::fprintf(table, "\n");
        std::fflush(table);
    }
    std::fprintf(table, "encoder choice at each run's start: %s ms (the first run tests the encoders, later ones\n"
                        "check the FFmpeg version against the kept choice)\n\n",
                 qPrintable(spread(choiceTimes(), 0)));
    std::fprintf(table, "\"1st bytes\": from the press (the command's launch, `start`, the go-live) to the first bytes at\n"
                "the ingest. \"FFmpeg CPU %% live\": every FFmpeg process of the program while live, in percent of\n"
                "one core; \"own CPU\" the program's own process; \"peak MB\" the sum of those processes' peak\n"
                "resident memory; \"FFmpeg CPU s\" all FFmpeg CPU from the press to the end of the stop (encoder\n"
                "tests included); \"n\" the FFmpeg processes running while live. Median [min-max] of the runs.\n");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int liveSeconds = argc > 2 ? std::max(2, atoi(argv[2])) : 10;
    const bool withController = !(argc > 3 && qstrcmp(argv[3], "--without-controller") == 0);
    qputenv("BEAMUP_UNDER_TEST", "1");
    Log::resetForTests({}, true);
    catchStopSignals();
    // Removed when the bench ends, also when it stops early.
    test::TestFolders folders;
    qputenv("HOME", folders.root().toUtf8());
    qunsetenv("USERPROFILE");
    try {
        return measureAll(runs, liveSeconds, withController, folders);
    } catch (const Stopped &stopped) {
        std::fprintf(stderr, "the bench stopped before its end\n");
        return stopped.exitCode;
    }
}
