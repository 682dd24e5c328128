/*
 * Runs the broadcast's life cycle: `start` frees the camera and microphone from the preview and
 * meter, prepares graphics, the recording path, the encoder and the bonded upload, then `_spawn`
 * launches FFmpeg. `_onExit` classifies each exit and either finishes, restarts, reconnects or
 * retries the camera at its default mode. `_finish` tears every piece of broadcast state down and
 * gives the devices back to the preview. `_generation` is raised whenever a broadcast begins or
 * ends, and each step that resumes after a `co_await` checks it so that a stop or a newer start
 * cancels it.
 */
#include "services/ffmpeg/live_engine.h"

#include "core/detach.h"
#include "core/log.h"
#include "core/next_signal.h"
#include "platform/app_folders.h"
#include "services/ffmpeg/broadcast_command.h"
#include "services/ffmpeg/ffmpeg_locator.h"
#include "services/ffmpeg/mic_meter.h"
#include "services/ffmpeg/orphan_guard.h"
#include "services/ffmpeg/preview_feed.h"
#include "services/ffmpeg/recording_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>

namespace beamup {

using namespace std::chrono_literals;

namespace {

// A default status with only the phase set, so no field of an earlier broadcast carries over.
LiveStatus freshStatus(LivePhase phase)
{
    LiveStatus status;
    status.phase = phase;
    return status;
}

} // namespace

// Failed phase plus the user-facing problem; every other field is left at its default.
LiveStatus LiveEngine::_failed(const QString &problem)
{
    LiveStatus status = freshStatus(LivePhase::failed);
    status.problem = problem;
    return status;
}

// Without a recording the copy comes back unchanged, part number included; with one, part 1
// "Show.mp4" becomes part 2 "Show part 2.mp4".
LiveEngine::Launch LiveEngine::Launch::nextPart() const
{
    if (!recordPath)
        return *this;
    Launch next = *this;
    next.part = part + 1;
    next.recordPath = partPath(*recordPath, part + 1);
    return next;
}

// Strips an existing " part N" together with ".mp4" before appending the new suffix, so ("Show
// part 2.mp4", 3) gives "Show part 3.mp4" rather than "Show part 2 part 3.mp4". A path not ending
// in lowercase ".mp4" is kept whole: "Show.mov" becomes "Show.mov part 2.mp4".
QString LiveEngine::Launch::partPath(const QString &path, int part)
{
    static const QRegularExpression ending(QStringLiteral("( part \\d+)?\\.mp4$"));
    QString base = path;
    const QRegularExpressionMatch match = ending.match(base);
    if (match.hasMatch())
        base.truncate(match.capturedStart());
    return base + QStringLiteral(" part %1.mp4").arg(part);
}

// `_clock` is bound from the `services` argument before that argument is moved into `_services`,
// which holds only because `_clock` is declared before `_services`. The device preview counts a
// broadcast as under way while a process or a launch exists, so also between two encoders.
LiveEngine::LiveEngine(PreviewFeed &feed, MicMeter &meter, Services services, QObject *parent)
    : QObject(parent), _feed(feed), _clock(*services.clock), _services(std::move(services)),
      _devices(feed, meter, _clock,
               {.underWay = [this] { return _process || _launch; },
                .encoding = [this] { return bool(_process); },
                .generation = [this] { return _generation; },
                .micLevel = [this](std::optional<double> level) { _setMicLevel(level); }}),
      _status(LiveStatus::idle()), _bonds(*_services.bonding, _services.bonder, _clock)
{
    // Preview size changes are forwarded as they are; each new picture goes through `_onPicture`
    // for the camera-quiet bookkeeping.
    connect(&_feed, &PreviewFeed::infoChanged, this, &LiveEngine::previewChanged);
    connect(_feed.frames(), &PreviewFrames::imageChanged, this, &LiveEngine::_onPicture);
}

QCoro::Task<Result<void>> LiveEngine::prepare()
{
    // Leftovers are killed before the check, so a stale encoder can't keep a camera open into this
    // run.
    killOrphan();
    const bool available = co_await FfmpegLocator::isAvailable();
    if (!available)
        co_return Err::of(kFfmpegMissing, {.detail = QStringLiteral("ffmpeg not found or not executable")});
    co_return Result<void>{};
}

std::optional<PreviewInfo> LiveEngine::preview() const
{
    return _feed.info();
}

// Kills without waiting; the process gets no "q" and no grace period here.
LiveEngine::~LiveEngine()
{
    if (_process)
        _process->kill();
}

QCoro::Task<Result<void>> LiveEngine::start(int bitrateKbps, CaptureDevice camera, int fps, int maxHeight,
                                            CaptureDevice mic, std::optional<CameraMode> mode,
                                            std::optional<QString> recordingName, QList<StreamTarget> targets)
{
    // A broadcast between two processes, or one still starting, counts as live too.
    if (_process || _launch || _status.phase == LivePhase::starting)
        co_return Err::of(QStringLiteral("You are already live."));
    if (targets.isEmpty())
        co_return Err::of(QStringLiteral("Pick at least one place to go live."));

    // Any later `start` or `_finish` raises `_generation`, so `current()` turns false after an
    // await once this broadcast has been stopped or the engine destroyed.
    const quint64 generation = ++_generation;
    QPointer<LiveEngine> self(this);
    const auto current = [&] { return self && _generation == generation; };
    const auto stoppedWhileStarting = [] {
        return Err::of(QStringLiteral("The broadcast was stopped before it went live."),
                       {.detail = QStringLiteral("stopped while starting")});
    };

    // Published before the first wait, so a `stop` during the waits sees `starting` and finishes
    // the attempt.
    _emit(freshStatus(LivePhase::starting));
    _muted = false;

    // The encoder starts before anything that can wait. A camera, and a microphone of the PC with
    // it, must be let go by the preview and the meter first: a camera of the PC opens for one
    // program at a time, and a network camera may serve one client at a time. The test picture
    // is the encoder's own.
    const bool devicesFirst = !camera.isTest();
    if (devicesFirst) {
        co_await _letDevicesGo();
        if (!current())
            co_return stoppedWhileStarting();
    }

    // Graphics are set up only when a source was already set; a source set later adds none to this
    // broadcast.
    if (_overlay) {
        std::unique_ptr<OverlayRun> run = co_await OverlayRun::prepare(_overlay, targets, mode, maxHeight, _clock);
        if (!current())
            co_return stoppedWhileStarting();
        _overlayRun = std::move(run);
    }

    std::optional<QString> recordPath;
    if (recordingName) {
        // A folder that can't be made costs only the recording; the broadcast still goes ahead.
        const QString dir = recordingsDir();
        if (QDir().mkpath(dir))
            recordPath = QDir(dir).filePath(*recordingName + QStringLiteral(".mp4"));
        else
            Log::w(kTag, QStringLiteral("cannot record, going live without: could not create ") + dir);
    }

    // Network cameras get a rate from `networkBitrate`, given the mode's highest rate when a mode
    // is known; a camera of the PC uses the asked bitrate as it is.
    const int bitrate = camera.url ? BroadcastCommand::networkBitrate(
                                         bitrateKbps, mode ? std::optional<double>(mode->maxFps) : std::nullopt, fps)
                                   : bitrateKbps;
    const VideoEncoder encoder = co_await _services.encoder();
    if (!current())
        co_return stoppedWhileStarting();

    _launch = Launch{.camera = camera, .mic = mic, .targets = targets, .mode = mode, .bitrateKbps = bitrate,
                     .fps = fps, .maxHeight = maxHeight, .encoder = encoder, .recordPath = recordPath,
                     .part = 1};
    // `_relayed` reads `_launch`, so this must follow the assignment above; the ladder is only for
    // relayed broadcasts from a camera of the PC.
    if (_relayed() && !camera.url)
        _ladder = std::make_unique<QualityLadder>(bitrate);

    const bool bonded = co_await _bonds.begin(targets, [this] { return _status.elapsed; });
    if (!current())
        co_return stoppedWhileStarting();
    // On a bonding failure the launch, graphics and ladder are dropped so that nothing counts as
    // under way any more.
    if (!bonded) {
        _launch.reset();
        _overlayRun.reset();
        _ladder.reset();
        _emit(_failed(QStringLiteral("Couldn't reach the Beamup relay. Check your internet and try again.")));
        co_return Err::of(QStringLiteral("Couldn't reach the Beamup relay."),
                          {.detail = QStringLiteral("bonding sender did not start")});
    }

    // Cleared here and set only by the first spawn, so the live time spans every restart of this
    // broadcast.
    _liveSince.reset();
    delete _tick;
    _tick = _clock.createTimer(this);
    connect(_tick, &ClockTimer::timeout, this, &LiveEngine::_everySecond);
    _tick->start(1s, true);
    // When the devices were freed first, the frames go to the preview at spawn; for the test
    // picture the preview is stopped only after the encoder runs, and its frames are shown
    // afterwards if the broadcast is still current.
    const Result<void> spawned = _spawn(false, devicesFirst);
    if (!spawned || devicesFirst)
        co_return spawned;
    // The broadcast's frames take the preview's place once the camera's own preview has ended.
    co_await _letDevicesGo();
    if (current())
        _showFrames();
    co_return spawned;
}

// The meter's task is created before the preview's stop is awaited, so both shut down at the same
// time.
QCoro::Task<> LiveEngine::_letDevicesGo()
{
    // From here on the broadcast itself feeds the level and the preview. The two end side by side.
    QCoro::Task<> meter = _devices.stopMeter();
    co_await _devices.stopPreview();
    co_await std::move(meter);
}

BroadcastCommand LiveEngine::_command() const
{
    // Requires a launch; every caller checks `_launch` or has just set it.
    const Launch &launch = *_launch;
    const std::optional<int> bondingPort = _bonds.localPort();
    QList<StreamTarget> outputs;
    for (const StreamTarget &target : launch.targets)
        outputs << BroadcastCommand::forFfmpeg(target, bondingPort);
    return {.bitrateKbps = launch.bitrateKbps, .camera = launch.camera, .encoder = launch.encoder, .fps = launch.fps,
            .maxHeight = launch.maxHeight, .mic = launch.mic, .mode = launch.mode,
            .plan = _overlayRun ? std::optional(_overlayRun->plan()) : std::nullopt, .recordPath = launch.recordPath,
            .targets = outputs};
}

void LiveEngine::_showFrames()
{
    if (!_process || !_launch)
        return;
    const auto [width, height] = _command().pictureSize();
    // A negative count leaves the feed unchanged.
    if (const int frames = _process->takePreviewFrames(); frames >= 0)
        _feed.fromBroadcast(frames, width, height);
}

Result<void> LiveEngine::_spawn(bool again, bool showFrames)
{
    // Every encoder starts at the ladder's bitrate, so a lowered one always shows as lowered.
    if (_ladder)
        _launch->bitrateKbps = _ladder->startEncoder();
    const Launch &launch = *_launch;
    const BroadcastCommand command = _command();
    Log::i(kTag, _describe(again));

    LiveProcess *process = _services.process(this);
    const Result<void> started = process->start(command.buildArgs(), _overlayRun ? _overlayRun->dir() : QString(), command.senders());
    // A failed restart of a relayed broadcast turns into a reconnect and reports success. A failed
    // restart that is not relayed finishes the broadcast. A failed first start undoes by hand what
    // `start` set up and publishes the failure.
    if (!started) {
        delete process;
        if (again && _relayed()) {
            Log::w(kTag, QStringLiteral("restart failed: ") + started.error().message);
            _partKept = false;
            _reconnect();
            return Ok();
        }
        const QString problem = QStringLiteral("Could not start the video encoder.");
        if (again) {
            _finish(_failed(problem));
        } else {
            delete _tick;
            _tick = nullptr;
            _launch.reset();
            _overlayRun.reset();
            _ladder.reset();
            _bonds.end();
            _emit(_failed(problem));
        }
        return Err::of(problem, {.detail = QStringLiteral("Process.start failed: ") + started.error().message});
    }

    _process = process;
    // The pid file lets `killOrphan` end this process if the application dies before it does.
    OrphanGuard::write(OrphanGuard::file(kPidFileName), process->pid());
    if (!_liveSince)
        _liveSince = _now();
    _spawnedAt = _now();
    _pictures = 0;
    _cameraPace.clear();
    // A camera that sends nothing is said to until a picture comes, whichever encoder shows it;
    // any other camera is judged once this encoder has shown its first.
    if (!_status.cameraQuietFor)
        _lastPicture.reset();
    _recording = launch.recordPath;
    _speeds.clear();
    _progress.clear();
    _frames.clear();
    _lastProgress.reset();
    _droppedOutputs.clear();
    _backedUpOutputs.clear();
    _wire(process);
    _services.keepAwake->hold();

    // A restart keeps the published fields, such as the recording note, and changes only the
    // phase; a first start begins from a fresh status.
    if (again) {
        _emit(_status.copyWith({.phase = LivePhase::live}));
    } else {
        LiveStatus status = freshStatus(LivePhase::live);
        if (launch.recordPath)
            status.recordingTo = QStringLiteral("your Videos folder");
        _emit(status);
    }
    if (showFrames)
        _showFrames();
    // Comes after the `live` status is published, because `setMicrophoneMuted` writes only in that
    // phase.
    if (_muted)
        setMicrophoneMuted(true);
    // What goes out without a sender is reached once the encoder has begun writing to it; a
    // sender tells when it has connected.
    _unreachedDirect.clear();
    _senderOutputs.clear();
    _taken.clear();
    // Indices are positions in `command.targets`: with three targets and a sender only for output
    // 1, `_senderOutputs` is {1} and `_unreachedDirect` is {0, 2}.
    for (const OutputSender &sender : command.senders())
        _senderOutputs << sender.output;
    for (int i = 0; i < command.targets.size(); ++i) {
        if (!_senderOutputs.contains(i))
            _unreachedDirect << i;
    }
    return Ok();
}

QString LiveEngine::_describe(bool again) const
{
    const Launch &launch = *_launch;
    QStringList outputs;
    // Targets appear redacted, so the log carries no stream keys.
    for (const StreamTarget &target : launch.targets)
        outputs << target.redacted() + (target.upright ? QStringLiteral(" (upright)") : QString());
    // The rate that goes out, then the camera mode it is made from, whose own rate may be higher.
    return (again ? QStringLiteral("restarting ") : QStringLiteral("starting ")) + launch.encoder.ffmpegName
         + QStringLiteral(" at %1 fps from the camera's ").arg(launch.fps)
         + (launch.mode ? launch.mode->toString() + QStringLiteral(" mode") : QStringLiteral("default mode"))
         + QStringLiteral(", %1k -> ").arg(launch.bitrateKbps) + outputs.join(QStringLiteral(", "))
         + (_overlayRun ? QStringLiteral(" with graphics") : QString())
         + (launch.recordPath ? QStringLiteral(", recording") : QString());
}

void LiveEngine::_onExit(int exitCode)
{
    // Deleted later rather than at once; the pointer is cleared at once, so the engine treats no
    // process as running from here on.
    if (_process)
        _process->deleteLater();
    _process = nullptr;
    // The path is taken out of `_recording` so this part is reported once; `_partKept` then
    // decides whether the next encoder writes a new part.
    _partKept = _reportRecording(std::exchange(_recording, std::nullopt));
    // Zero when no spawn time was ever recorded.
    const std::chrono::milliseconds ranFor = _spawnedAt ? _now() - *_spawnedAt : 0ms;
    _clearPid();
    const QStringList tail = std::exchange(_tail, {});
    // Fires after whichever branch runs, `_finish` included; `stop` waits on this signal.
    const auto exited = qScopeGuard([this] { emit processExited(); });

    const ExitVerdict verdict = EncoderOutput::classifyExit(
        {.phase = _status.phase, .restarting = _restarting, .uploadDropped = _uploadDropped,
         .modeAsked = _launch && _launch->mode, .ranFor = ranFor, .tail = tail,
         .cameraName = _launch ? std::optional<QString>(_launch->camera.name) : std::nullopt,
         .networkCamera = _launch && _launch->camera.url, .relayed = _relayed()});
    switch (verdict.cause) {
    case ExitVerdict::Cause::stopped:
        // A signal exit while stopping usually means the grace timer in `stop` killed FFmpeg.
        if (exitCode == LiveProcess::kEndedBySignal)
            Log::w(kTag, QStringLiteral("stopped, but ffmpeg was ended by a signal: the broadcast may have been cut short"));
        else
            Log::i(kTag, QStringLiteral("stopped cleanly (exit %1)").arg(exitCode));
        _finish(LiveStatus::idle());
        return;
    case ExitVerdict::Cause::restart:
        _restarting = false;
        detach(_respawn(), kTag, QStringLiteral("restart"));
        return;
    case ExitVerdict::Cause::uploadDropped:
        _restarting = false;
        _uploadDropped = false;
        _reconnect();
        return;
    case ExitVerdict::Cause::modeRefused: {
        Log::w(kTag, QStringLiteral("camera refused ") + _launch->mode->toString() + QStringLiteral("; retrying at its default"));
        // A part of its own, so that nothing done to the refused part touches the retry's file.
        Launch retry = _launch->nextPart();
        retry.mode.reset();
        _launch = retry;
        (void)_spawn(true);
        return;
    }
    case ExitVerdict::Cause::connectionLost:
        Log::w(kTag, QStringLiteral("ffmpeg exited (%1): ").arg(exitCode) + tail.mid(0, 3).join(QStringLiteral(" | ")));
        _reconnect();
        return;
    case ExitVerdict::Cause::failed:
        Log::e(kTag, QStringLiteral("ffmpeg exited unexpectedly (%1): ").arg(exitCode) + tail.join(QStringLiteral(" | ")));
        _finish(_failed(verdict.sentence));
        return;
    }
}

void LiveEngine::setOverlay(OverlaySource *source)
{
    _overlay = source;
    // Refreshes only while an encoder runs with graphics; setting a source on a broadcast without
    // graphics only stores it.
    if (_process && _overlayRun)
        detach(refreshOverlay(), kTag, QStringLiteral("graphics refresh"));
}

QCoro::Task<> LiveEngine::refreshOverlay()
{
    if (!_overlayRun || !_process)
        co_return;
    co_await _overlayRun->refresh(_overlay);
}

QCoro::Task<> LiveEngine::stop()
{
    // With no process, a starting or reconnecting broadcast is finished, a failed status is
    // cleared to idle, and anything else is left alone; the wait for bonding applies in every
    // case.
    if (!_process) {
        if (_launch || _status.phase == LivePhase::starting) {
            Log::i(kTag, _launch ? QStringLiteral("stopped while reconnecting") : QStringLiteral("stopped while starting"));
            _finish(LiveStatus::idle());
        } else if (_status.phase == LivePhase::failed) {
            _emit(LiveStatus::idle());
        }
        co_await _bonds.settled();
        co_return;
    }

    // A pending reconnect must not spawn a new encoder while this one stops.
    delete std::exchange(_reconnectTimer, nullptr);
    QPointer<LiveProcess> process = _process;
    _emit(_status.copyWith({.phase = LivePhase::stopping}));
    Log::i(kTag, QStringLiteral("stopping"));
    process->write(QByteArrayLiteral("q"));
    // The write may already have ended the process, or replaced it, before the code continues.
    if (!process || process != _process)
        co_return;

    // Parented to the process, so the timer goes with it when the process exits in time; otherwise
    // it kills the process after `kStopGrace`.
    ClockTimer *grace = _clock.createTimer(process);
    connect(grace, &ClockTimer::timeout, process, [process] {
        Log::w(kTag, QStringLiteral("did not exit in 5s; killing"));
        process->kill();
    });
    grace->start(kStopGrace, false);
    const QPointer<LiveEngine> self(this);
    co_await nextSignal(this, &LiveEngine::processExited, this);
    // The engine may have been destroyed during the wait.
    if (!self)
        co_return;
    co_await _bonds.settled();
}

void LiveEngine::setMicrophoneMuted(bool muted)
{
    // Stored even when it can't be sent now, so `_spawn` applies it to the next encoder.
    _muted = muted;
    if (!_process || _status.phase != LivePhase::live)
        return;
    if (!_process->write(muteCommand(muted).toUtf8())) {
        Log::w(kTag, QStringLiteral("could not %1: the encoder did not take the command")
                         .arg(muted ? QStringLiteral("mute") : QStringLiteral("unmute")));
        return;
    }
    Log::i(kTag, muted ? QStringLiteral("microphone muted") : QStringLiteral("microphone on"));
}

QString LiveEngine::muteCommand(bool muted)
{
    // Sent to FFmpeg's standard input: `muted` gives "cvolume@mic -1 volume 0\n", and unmuted
    // gives the same line ending in 1.
    return QStringLiteral("cvolume@mic -1 volume %1\n").arg(muted ? 0 : 1);
}

QString LiveEngine::recordingsDir()
{
    // `USERPROFILE` is checked before `HOME`, then the app's temporary folder, giving
    // "<home>/Videos/Beamup".
    QString home = qEnvironmentVariable("USERPROFILE");
    if (home.isEmpty())
        home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        home = AppFolders::temp();
    return QDir(home).filePath(QStringLiteral("Videos/Beamup"));
}

void LiveEngine::killOrphan()
{
    OrphanGuard::kill(OrphanGuard::file(kPidFileName));
    OrphanGuard::kill(MicMeter::pidFile());
    OrphanGuard::kill(PreviewFeed::pidFile());
}

// Raising `_generation` first makes any `start` still waiting give up once it resumes. The new
// status is published before the preview is restored.
void LiveEngine::_finish(const LiveStatus &status)
{
    ++_generation;
    delete _tick;
    _tick = nullptr;
    delete std::exchange(_reconnectTimer, nullptr);
    _launch.reset();
    _overlayRun.reset();
    _ladder.reset();
    _episode.end();
    _restarting = false;
    _uploadDropped = false;
    _cameraChanged = false;
    _partKept = false;
    _liveSince.reset();
    _pictures = 0;
    _lastPicture.reset();
    _levelAt.reset();
    _cameraBackAt.reset();
    _bonds.end();
    _services.keepAwake->release();
    _setMicLevel(std::nullopt);
    _emit(status);
    detach(_devices.restore(), kTag, QStringLiteral("camera preview"));
}

void LiveEngine::_emit(const LiveStatus &status)
{
    // Stored before the signal, so handlers that read `status()` see the new value.
    _status = status;
    emit statusChanged(_status);
}

void LiveEngine::_setMicLevel(std::optional<double> level)
{
    // No signal on an unchanged level; two empty levels count as equal too.
    if (_micLevel == level)
        return;
    _micLevel = level;
    emit micLevelChanged();
}

void LiveEngine::_setUpload(double kbpsPerOutput)
{
    // Without a launch, the rate is passed on as one output's.
    if (!_launch) {
        _bonds.setUpload(kbpsPerOutput, 1);
        return;
    }
    // Only the destinations still sent to count: none while every one has dropped. A sender's
    // upload is what its ingest takes, which a slow or stalled connection keeps below the
    // broadcast's rate (unless nothing goes out at all: `kbpsPerOutput` 0); the bonded outputs'
    // upload is measured by the bonding sender itself.
    qsizetype outputs = 0;
    qsizetype unbonded = 0;
    double unbondedKbps = 0;
    for (qsizetype i = 0; i < _launch->targets.size(); ++i) {
        if (_droppedOutputs.contains(i))
            continue;
        ++outputs;
        if (BondRun::isBonded(_launch->targets.at(i)))
            continue;
        ++unbonded;
        unbondedKbps += _senderOutputs.contains(int(i)) && kbpsPerOutput > 0
                            ? _takenKbps(int(i)).value_or(kbpsPerOutput)
                            : kbpsPerOutput;
    }
    // With targets 0, 1 and 2, output 0 dropped, output 1 bonded, and output 2 a sender whose
    // ingest took 2500 kbit/s against 3000 asked, the result is 2500 for 2 outputs. With no
    // unbonded output left, `kbpsPerOutput` is passed on unchanged.
    _bonds.setUpload(unbonded ? unbondedKbps / double(unbonded) : kbpsPerOutput, outputs);
}

std::optional<double> LiveEngine::_takenKbps(int output) const
{
    const QList<std::pair<std::chrono::milliseconds, qint64>> samples = _taken.value(output);
    // At least two samples spanning a second or more are needed, otherwise there is no value.
    if (samples.size() < 2 || samples.last().first - samples.first().first < 1s)
        return std::nullopt;
    const double seconds = std::chrono::duration<double>(samples.last().first - samples.first().first).count();
    // Bytes to kilobits per second: 250,000 bytes over 2 s gives 250000 × 8 / 1000 / 2 = 1000.
    return double(samples.last().second - samples.first().second) * 8 / 1000 / seconds;
}

void LiveEngine::_clearPid()
{
    OrphanGuard::clear(OrphanGuard::file(kPidFileName));
}

bool LiveEngine::_reportRecording(const std::optional<QString> &path)
{
    // No path, or no file at that path, counts as nothing kept.
    if (!path || !QFileInfo::exists(*path))
        return false;
    const QFileInfo file(*path);
    // A recording stopped before its first picture (the broadcast still starting) is a header
    // alone, which no player opens: it goes as an empty one does.
    const std::optional<bool> picture = RecordingFile::hasPicture(*path);
    // Removed when it surely has no picture, or when that can't be told and the file is under 1
    // KiB.
    if (picture == false || (!picture && file.size() < 1024)) {
        if (!QFile::remove(*path))
            Log::w(kTag, QStringLiteral("recording check failed: could not remove ") + file.fileName());
        else
            Log::w(kTag, QStringLiteral("recording was empty; removed"));
        return false;
    }
    // What a killed FFmpeg left is kept too: all but its last moments play.
    if (RecordingFile::isWhole(*path))
        Log::i(kTag, QStringLiteral("recording saved: ") + file.fileName());
    else
        Log::w(kTag, QStringLiteral("recording saved without its last moments: ") + file.fileName());
    emit recordingsSaved(file.fileName());
    return true;
}

} // namespace beamup
