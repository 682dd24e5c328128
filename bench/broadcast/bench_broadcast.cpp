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
// Four broadcasts: one picture shape to one and to three RTMP destinations, and both shapes to two
// and to three. Measured per run: the time from the press to what a viewer gets at every
// destination (the first video frame a viewer can decode, a key frame after the decoder's set-up,
// at the slowest destination), to the first 4 KB and to the first bytes there; the time to the
// live page's first preview picture; while live, the CPU and memory of every FFmpeg process the
// program runs (broadcast, its send queue, level meter, encoder tests) and the program's
// own CPU; the FFmpeg CPU of the whole run from the press to the end of the stop. The runs are
// interleaved (A, B, C, C, B, A, ...); medians with the minimum and maximum, and each aim beside
// its figure.
//
// bench_broadcast [runs, default 5] [seconds live per run, default 10] [--without-controller]
// bench_broadcast --smoke (one run of 2 s, one destination)
// (BENCH_LOG=<file>: the program's log goes there)
#include "core/log.h"
#include "models/destination_preset.h"
#include "services/ffmpeg/encoder_probe.h"
#include "services/ffmpeg/ffmpeg_process.h"
#include "services/ffmpeg/keep_awake.h"
#include "services/ffmpeg/live_engine.h"
#include "services/ffmpeg/mic_meter.h"
#include "services/ffmpeg/preview_feed.h"
#include "services/platforms/custom_rtmp_connector.h"
#include "services/relay/relay_engine.h"
#include "services/store/secure_store.h"
#include "services/store/settings_store.h"
#include "state/app_controller.h"

#include "bench_verdict.h"
#include "figures_stream.h"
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
using namespace beamup::bench;

namespace {

FILE *const table = figuresStream();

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

// One running FFmpeg child of this process (or the send queue's program), from the kernel's
// process table.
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
        // The send queue's program counts with the FFmpeg processes it serves (its name as the
        // kernel keeps it, cut to 15 characters).
        const QByteArray name = line.mid(open + 1, close - open - 1);
        if (name != "ffmpeg" && !QByteArray("beamup-sendqueue").startsWith(name))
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

quint32 bigEndian(const QByteArray &bytes, qsizetype at, int length)
{
    quint32 value = 0;
    for (int i = 0; i < length; ++i)
        value = value << 8 | quint8(bytes.at(at + i));
    return value;
}

// The FLV file an ingest records, read as it grows, until the first video frame a viewer can
// decode: an H.264 key frame after the decoder's set-up.
class FirstPicture {
public:
    explicit FirstPicture(QString file) : _file(std::move(file)) {}

    [[nodiscard]] bool seen()
    {
        if (_seen)
            return true;
        QFile file(_file);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(_read))
            return false;
        const QByteArray more = file.readAll();
        _read += more.size();
        _pending += more;
        if (!_pastHeader) {
            // "FLV", version, flags, the header's size; then the size of no tag before the first.
            if (_pending.size() < 13)
                return false;
            _pending.remove(0, bigEndian(_pending, 5, 4) + 4);
            _pastHeader = true;
        }
        // Each tag: type, data size, time, stream; its data; its own size.
        while (_pending.size() >= 11) {
            const qsizetype size = bigEndian(_pending, 1, 3);
            if (_pending.size() < 11 + size + 4)
                break;
            if (_pending.at(0) == 9 && size >= 2) {
                const quint8 flags = quint8(_pending.at(11));
                const bool h264 = (flags & 0x0f) == 7;
                const bool key = flags >> 4 == 1;
                if (h264 && _pending.at(12) == 0)
                    _setUp = true;
                else if (h264 && key && _pending.at(12) == 1 && _setUp)
                    return _seen = true;
            }
            _pending.remove(0, 11 + size + 4);
        }
        return false;
    }

private:
    QString _file;
    qint64 _read = 0;
    QByteArray _pending;
    bool _pastHeader = false;
    bool _setUp = false;
    bool _seen = false;
};

// A running process's proportional share of memory, shared pages split among their users, in MB.
double pssMb(qint64 pid)
{
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &row : rollup.readAll().split('\n')) {
        if (row.startsWith("Pss:"))
            return row.mid(4).trimmed().split(' ').first().toDouble() / 1024;
    }
    return 0;
}

struct Sample {
    // From the press to the first decodable video frame, the first 4 KB and the first bytes at
    // the slowest destination.
    double firstPictureMs = 0;
    double first4kMs = 0;
    double firstBytesMs = 0;
    // From the press to the live page's first preview picture; none where there is no page.
    std::optional<double> previewMs;
    // Percent of one core while live: every FFmpeg process of the program, and the program itself.
    double ffmpegPercent = 0;
    double ownPercent = 0;
    // FFmpeg processes running while live, and the sum of their peak memory.
    int processes = 0;
    double peakMb = 0;
    // Their proportional share of memory at the end of the time live.
    double pssMb = 0;
    // FFmpeg CPU seconds from the press to the end of the stop.
    double wholeCpu = 0;
    // Every destination had a picture, and the broadcast still ran at the end of the time live.
    bool pictured = false;
    bool ranThrough = false;
};

// Measures a broadcast from its press on: `press` starts it, `running` tells whether it still
// runs, `stop` ends it (and waits). The `ignored` processes belong to a program that is not
// pressed (its camera's preview). The run is live once every key's ingest has a picture and
// `previewShown`, when given, holds.
Sample measure(const test::RtmpIngestPeer &ingest, const QStringList &keys, int liveSeconds,
               const std::function<void()> &press, const std::function<bool()> &running,
               const std::function<void()> &stop, const QSet<qint64> &ignored,
               const std::function<bool()> &previewShown = {})
{
    Sample sample;
    const CpuMark pressed(ignored);
    QList<FirstPicture> pictures;
    for (const QString &key : keys)
        pictures.append(FirstPicture(ingest.recordedFile(key)));
    QElapsedTimer clock;
    clock.start();
    Log::i(QStringLiteral("bench"), QStringLiteral("pressed"));
    // Pressed from the event loop, as a button is: what the press leaves to be deleted later (the
    // camera preview's frame pipe, whose closing ends that process at once) is deleted when the
    // loop goes on, which it isn't when the press comes from outside any event.
    QTimer::singleShot(0, QCoreApplication::instance(), press);
    const auto every = [&](qint64 bytes) {
        return std::ranges::all_of(keys, [&](const QString &key) { return ingest.bytesReceived(key) > bytes; });
    };
    std::optional<double> bytes, fourK, picture;
    const auto now = [&] { return clock.nsecsElapsed() / 1e6; };
    runUntil(
        [&] {
            if (!bytes && every(0))
                bytes = now();
            if (!fourK && every(4096))
                fourK = now();
            if (!picture && std::ranges::all_of(pictures, &FirstPicture::seen))
                picture = now();
            if (previewShown && !sample.previewMs && previewShown())
                sample.previewMs = now();
            return picture && (!previewShown || sample.previewMs);
        },
        30000);
    stopIfAsked();
    Log::i(QStringLiteral("bench"), QStringLiteral("picture at every ingest"));
    sample.pictured = picture.has_value();
    sample.firstBytesMs = bytes.value_or(now());
    sample.first4kMs = fourK.value_or(now());
    sample.firstPictureMs = picture.value_or(now());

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
        sample.pssMb += pssMb(it.key());
    }
    sample.processes = int(after.size());
    sample.ffmpegPercent = 100 * ffmpeg / wall;
    sample.ownPercent = 100 * (ownCpu() - ownBefore) / wall;
    sample.ranThrough = running();

    stop();
    stopIfAsked();
    sample.wholeCpu = pressed.until(CpuMark(ignored));
    return sample;
}

QStringList keysOf(const QList<StreamTarget> &targets)
{
    QStringList keys;
    for (const StreamTarget &target : targets)
        keys << target.url.section(QLatin1Char('/'), -1);
    return keys;
}

// The outputs as a person would write them: the test picture, the encoder, the picture graph, and
// tee to the destinations and the recording.
Sample byHand(const test::RtmpIngestPeer &ingest, const QList<StreamTarget> &targets, const QString &recording,
              int liveSeconds, const QSet<qint64> &ignored)
{
    const bool upright = std::ranges::any_of(targets, &StreamTarget::upright);
    QStringList args{"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                     "testsrc2=size=1280x720:rate=30[out0];anullsrc=channel_layout=stereo:sample_rate=48000[out1]"};
    QStringList tee;
    if (upright) {
        args << "-filter_complex"
             << "[0:v]fps=30,split=3[w][bg][fg];[w]scale=-2:'min(720,ih)'[wide];[bg]scale=144:256:force_original_aspect_"
                "ratio=increase,crop=144:256,boxblur=4:1,scale=720:1280,setsar=1[back];[fg]scale=720:1280:force_original_"
                "aspect_ratio=decrease:force_divisible_by=2,setsar=1[front];[back][front]overlay=(W-w)/2:(H-h)/2[tall]"
             << "-map" << "[wide]" << "-map" << "[tall]";
    } else {
        args << "-vf" << "fps=30,scale=-2:'min(720,ih)'" << "-map" << "0:v:0";
    }
    for (const StreamTarget &target : targets)
        tee << (upright ? QStringLiteral("[select=%1,2:f=flv]").arg(target.upright ? 1 : 0) : QStringLiteral("[f=flv]")) + target.url;
    tee << (upright ? "[select=0,2:" : "[") + QStringLiteral("f=mp4:movflags=+frag_keyframe+empty_moov+default_base_moof]") + recording;
    args << VideoEncoder::candidates().last().args(kBitrate, kFps) << "-flags:v" << "+global_header" << "-r" << "30"
         << "-c:a" << "aac" << "-b:a" << "160k" << "-ar" << "44100" << "-ac" << "2" << "-map" << "0:a:0" << "-f" << "tee"
         << tee.join(u'|');

    QProcess ffmpeg;
    return measure(
        ingest, keysOf(targets), liveSeconds,
        [&] { ffmpeg.start(QStringLiteral("ffmpeg"), args); },
        [&] { return ffmpeg.state() == QProcess::Running; },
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

// The process of the preview a feed shows; 0 when none runs. An ended one may linger among the
// feed's children until it is deleted.
qint64 pidOf(const PreviewFeed &feed)
{
    for (const QProcess *process : feed.findChildren<QProcess *>()) {
        if (process->state() == QProcess::Running)
            return process->processId();
    }
    return 0;
}

// Whether the live page shows the broadcast, and whether the camera's preview is back after it.
// The broadcast's frames come from the broadcast's own FFmpeg, with no process of the feed's; the
// camera's from a process of the feed's (the last picture of the broadcast stays on screen until
// then).
class PreviewWatch {
public:
    explicit PreviewWatch(PreviewFeed &feed) : _feed(feed)
    {
        QObject::connect(feed.frames(), &PreviewFrames::imageChanged, [this] {
            const bool picture = !_feed.frames()->image().isNull();
            const bool fromCamera = pidOf(_feed) != 0;
            _cameraFrames += picture && fromCamera;
            _liveFrames += picture && !fromCamera;
        });
    }
    // The broadcast is about to start: only its frames count from now on.
    void pressed() { _liveFrames = 0; }
    // The live page shows its first picture of the broadcast.
    [[nodiscard]] bool liveShown() const { return _liveFrames > 0; }
    // The broadcast is about to end: only the camera's frames after it count.
    void ending() { _cameraFrames = 0; }
    [[nodiscard]] bool cameraShown() const { return pidOf(_feed) != 0 && _cameraFrames > 0; }

private:
    PreviewFeed &_feed;
    int _cameraFrames = 0;
    int _liveFrames = 0;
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
        // Before the wait for the press's outcome begins, so that its first look already leaves
        // the camera's preview out.
        _watch.pressed();
        return measure(
            ingest, keysOf(targets), liveSeconds,
            [&] {
                QCoro::connect(_engine.start(kBitrate, CaptureDevice::testPicture(), kFps, kHeight,
                                             CaptureDevice::silence(), std::nullopt,
                                             QFileInfo(recording).completeBaseName(), targets),
                               &_engine, [](const Result<void> &result) {
                                   if (!result)
                                       std::fprintf(stderr, "start failed: %s\n", qPrintable(result.error().toString()));
                               });
            },
            [&] { return _engine.status().phase == LivePhase::live; },
            [&] {
                _watch.ending();
                finish(_engine.stop());
            },
            ignored, [&] { return _watch.liveShown(); });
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
            if (const Result<void> taken = finish(_controller.commitDestination(draft.release())); !taken)
                giveUp(QStringLiteral("the destination was not added: ") + taken.error().toString());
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

        _watch.pressed();
        const Sample sample = measure(
            ingest, {key}, liveSeconds,
            [&] {
                QCoro::connect(_controller.beamUp({}), &_controller, [] {});
            },
            [&] { return _controller.status().phase == LivePhase::live; },
            [&] {
                _watch.ending();
                finish(_controller.stop());
                runUntil([&] { return _controller.status().phase == LivePhase::idle; }, 10000);
            },
            ignored, [&] { return _watch.liveShown(); });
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
    QList<double> firstPicture, first4k, firstBytes, preview, ffmpeg, own, peak, pss, whole;
    int processes = 0;

    void add(const Sample &sample)
    {
        firstPicture << sample.firstPictureMs;
        first4k << sample.first4kMs;
        firstBytes << sample.firstBytesMs;
        if (sample.previewMs)
            preview << *sample.previewMs;
        ffmpeg << sample.ffmpegPercent;
        own << sample.ownPercent;
        peak << sample.peakMb;
        pss << sample.pssMb;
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
    std::fprintf(table, "  %-12s %18s %5s %18s %18s %18s %18s %5s %8s %16s %5s %16s %5s %14s %3d\n", qPrintable(name),
                 qPrintable(spread(figures.firstPicture, 0)), qPrintable(ratio(figures.firstPicture, hand.firstPicture)),
                 qPrintable(spread(figures.first4k, 0)), qPrintable(spread(figures.firstBytes, 0)),
                 qPrintable(spread(figures.preview, 0)), qPrintable(spread(figures.ffmpeg, 0)),
                 qPrintable(ratio(figures.ffmpeg, hand.ffmpeg)), qPrintable(QString::number(median(figures.own), 'f', 1)),
                 qPrintable(spread(figures.peak, 0)), qPrintable(ratio(figures.peak, hand.peak)),
                 qPrintable(spread(figures.pss, 0)), qPrintable(ratio(figures.pss, hand.pss)), qPrintable(spread(figures.whole, 1)),
                 figures.processes);
}

void printAim(BenchVerdict &verdict, const char *what, const QList<double> &values, const QList<double> &hand,
              double aim)
{
    const double measured = median(values) / median(hand);
    std::fprintf(table, "  %-62s %5.2fx (aim: %.2fx at most) %s\n", what, measured, aim,
                 verdict.atMost(what, measured, aim) ? "reached" : "NOT reached");
}

void printAimMs(BenchVerdict &verdict, const char *what, const QList<double> &values, double aimMs)
{
    if (values.isEmpty())
        return;
    const double measured = median(values);
    std::fprintf(table, "  %-62s %5.0f ms (aim: %.0f ms at most) %s\n", what, measured, aimMs,
                 verdict.atMost(what, measured, aimMs) ? "reached" : "NOT reached");
}

// A run of `who`, its figures told to `verdict`; `preview`: the run shows a live page, whose
// first picture it times.
Sample checked(BenchVerdict &verdict, const QString &who, const Sample &sample, bool preview)
{
    if (!sample.pictured)
        verdict.unmeasured(who + QStringLiteral(": no picture at every destination within 30 s"));
    if (!sample.ranThrough)
        verdict.unmeasured(who + QStringLiteral(": the broadcast stopped early"));
    if (preview && !sample.previewMs)
        verdict.unmeasured(who + QStringLiteral(": no preview picture on the live page"));
    verdict.figure(who + QStringLiteral(": FFmpeg processes while live"), sample.processes);
    verdict.figure(who + QStringLiteral(": FFmpeg CPU while live"), sample.ffmpegPercent);
    verdict.figure(who + QStringLiteral(": FFmpeg peak memory"), sample.peakMb);
    verdict.figure(who + QStringLiteral(": FFmpeg PSS"), sample.pssMb);
    verdict.figure(who + QStringLiteral(": FFmpeg CPU from the press to the stop"), sample.wholeCpu);
    return sample;
}

// One broadcast the bench makes: its destinations, each landscape or upright.
struct Shape {
    const char *name;
    QList<bool> upright;
};

// The whole bench, in `folders`, over every broadcast or only the first; its exit code.
int measureAll(int runs, int liveSeconds, bool firstShapeOnly, bool withController, const test::TestFolders &folders)
{
    BenchVerdict verdict(table);
    test::RtmpIngestPeer ingest;
    if (!ingest.start()) {
        verdict.unmeasured(QStringLiteral("the local RTMP ingest did not start"));
        return verdict.end();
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
    std::fprintf(table, "\n  %-12s %18s %5s %18s %18s %18s %18s %5s %8s %16s %5s %16s %5s %14s %3s\n", "",
                 "1st picture ms", "x", "1st 4 KB ms", "1st bytes ms", "preview ms", "FFmpeg CPU % live", "x", "own CPU",
                 "FFmpeg peak MB", "x", "FFmpeg PSS MB", "x", "FFmpeg CPU s", "n");

    const QList<Shape> shapes{{"landscape to 1 destination + recording", {false}},
                              {"landscape to 3 destinations + recording", {false, false, false}},
                              {"landscape + upright to 2 destinations + recording", {false, true}},
                              {"landscape + upright to 3 destinations + recording", {false, true, false}}};
    for (qsizetype shapeIndex = 0; shapeIndex < (firstShapeOnly ? 1 : shapes.size()); ++shapeIndex) {
        const Shape &shape = shapes.at(shapeIndex);
        const bool single = shape.upright.size() == 1;
        Figures hand, engine, controller;
        for (int run = 0; run < runs; ++run) {
            const QString tag = QStringLiteral("s%1run%2").arg(shapeIndex).arg(run);
            const auto targets = [&](const QString &who) {
                QList<StreamTarget> list;
                for (qsizetype i = 0; i < shape.upright.size(); ++i) {
                    const bool upright = shape.upright.at(i);
                    list << StreamTarget(QStringLiteral("custom"), upright ? QStringLiteral("tall") : QStringLiteral("wide"),
                                         ingest.publishUrl(who + tag + QStringLiteral("d%1").arg(i)), upright);
                }
                return list;
            };
            const QString which = QStringLiteral(" (%1, run %2)").arg(QLatin1String(shape.name)).arg(run + 1);
            const auto handRun = [&] {
                hand.add(checked(verdict, QStringLiteral("by hand") + which,
                                 byHand(ingest, targets("hand"), QDir(folders.root()).filePath("hand " + tag + ".mp4"),
                                        liveSeconds, {engineProgram.previewPid(), controllerPreview()}),
                                 false));
            };
            const auto engineRun = [&] {
                engine.add(checked(verdict, QStringLiteral("engine start") + which,
                                   engineProgram.run(ingest, targets("engine"),
                                                     QDir(folders.root()).filePath("engine " + tag + ".mp4"),
                                                     liveSeconds, {controllerPreview()}),
                                   true));
            };
            const auto controllerRun = [&] {
                if (single && controllerProgram)
                    controller.add(checked(verdict, QStringLiteral("controller") + which,
                                           controllerProgram->run(ingest, "controller" + tag, liveSeconds,
                                                                  {engineProgram.previewPid()}),
                                           true));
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
        std::fprintf(table, "%s\n", shape.name);
        printRow(QStringLiteral("by hand"), hand, hand);
        printRow(QStringLiteral("engine start"), engine, hand);
        if (!controller.firstPicture.isEmpty())
            printRow(QStringLiteral("controller"), controller, hand);
        printAim(verdict, "first picture at every ingest, engine start / by hand", engine.firstPicture, hand.firstPicture, 1.2);
        if (!controller.firstPicture.isEmpty())
            printAim(verdict, "first picture at the ingest, controller go-live / by hand", controller.firstPicture,
                     hand.firstPicture, 1.3);
        printAim(verdict, "FFmpeg CPU while live, engine / by hand", engine.ffmpeg, hand.ffmpeg, 1.15);
        printAim(verdict, "FFmpeg peak memory (sum of peak RSS) while live, engine / by hand", engine.peak, hand.peak, 1.3);
        std::fprintf(table, "  %-62s %5.2fx (for information: the aim is on the RSS sum)\n",
                     "FFmpeg memory as the sum of PSS, engine / by hand", median(engine.pss) / median(hand.pss));
        printAimMs(verdict, "live page's first preview picture from the press, engine", engine.preview, 1500);
        if (!controller.preview.isEmpty())
            printAimMs(verdict, "live page's first preview picture from the go-live, controller", controller.preview, 1500);
        std::fprintf(table, "\n");
        std::fflush(table);
    }
    std::fprintf(table, "encoder choice at each run's start: %s ms (the first run tests the encoders, later ones\n"
                        "check the FFmpeg version against the kept choice)\n\n",
                 qPrintable(spread(choiceTimes(), 0)));
    std::fprintf(table, "\"1st picture\": from the press (the command's launch, `start`, the go-live) to the first video\n"
                "frame a viewer can decode (a key frame after the decoder's set-up) at the slowest destination's\n"
                "ingest; \"1st 4 KB\", \"1st bytes\" the same for the first 4 KB and the first bytes there.\n"
                "\"preview\": from the press to the live page's first picture of the broadcast.\n"
                "\"FFmpeg CPU %% live\": every FFmpeg process of the program while live, in percent of one core;\n"
                "\"own CPU\" the program's own process; \"peak MB\" the sum of those processes' peak resident\n"
                "memory, RSS (each counts the libraries it shares with the others again); \"FFmpeg PSS MB\" the sum\n"
                "of their proportional shares at the end of the time live (shared pages split among their\n"
                "users), from /proc/<pid>/smaps_rollup; the memory aim is on the RSS sum;\n"
                "\"FFmpeg CPU s\" all FFmpeg CPU from the press to the end of the stop (encoder tests included);\n"
                "\"n\" the FFmpeg processes running while live. Median [min-max] of the runs.\n");
    return verdict.end();
}

} // namespace

int main(int argc, char **argv)
{
    const bool smoke = smokeRun(argc, argv);
    QCoreApplication app(argc, argv);
    const int runs = smoke ? 1 : argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int liveSeconds = smoke ? 2 : argc > 2 ? std::max(2, atoi(argv[2])) : 10;
    const bool withController = smoke || !(argc > 3 && qstrcmp(argv[3], "--without-controller") == 0);
    qputenv("BEAMUP_UNDER_TEST", "1");
    Log::resetForTests({}, true);
    catchStopSignals();
    // Removed when the bench ends, also when it stops early.
    test::TestFolders folders;
    qputenv("HOME", folders.root().toUtf8());
    qunsetenv("USERPROFILE");
    try {
        return measureAll(runs, liveSeconds, smoke, withController, folders);
    } catch (const Stopped &stopped) {
        std::fprintf(stderr, "the bench stopped before its end\n");
        return stopped.exitCode;
    }
}
