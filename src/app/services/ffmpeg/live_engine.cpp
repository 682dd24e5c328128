#include "services/ffmpeg/live_engine.h"

#include "core/detach.h"
#include "core/log.h"
#include "platform/app_folders.h"
#include "services/ffmpeg/broadcast_command.h"
#include "services/ffmpeg/ffmpeg_locator.h"
#include "services/ffmpeg/ffmpeg_process.h"
#include "services/ffmpeg/mic_meter.h"
#include "services/ffmpeg/preview_feed.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include <QCoroSignal>

#include <algorithm>
#include <cmath>

namespace beamup {

using namespace std::chrono_literals;

namespace {

const QString kTag = QStringLiteral("live");
const QString kRelayPlatform = QStringLiteral("relay");
const QString kQualityReason = QStringLiteral("quality");
const QString kUploadDroppedReason = QStringLiteral("connection lost");
const QString kCameraStalledReason = QStringLiteral("camera stalled");
const QString kCameraReason = QStringLiteral("camera");
constexpr int kTailLines = 30;
constexpr int kSpeedSamples = 12;
// The sound's bitrate in kbit/s, added to the video's for the rate of one upload.
constexpr int kAudioKbps = 160;

LiveStatus freshStatus(LivePhase phase)
{
    LiveStatus status;
    status.phase = phase;
    return status;
}

LiveStatus failedStatus(const QString &problem)
{
    LiveStatus status = freshStatus(LivePhase::failed);
    status.problem = problem;
    return status;
}

std::optional<double> numberOf(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

LiveEngine::Launch LiveEngine::Launch::nextPart() const
{
    if (!recordPath)
        return *this;
    Launch next = *this;
    next.part = part + 1;
    next.recordPath = partPath(*recordPath, part + 1);
    return next;
}

QString LiveEngine::Launch::partPath(const QString &path, int part)
{
    static const QRegularExpression ending(QStringLiteral("( part \\d+)?\\.mp4$"));
    QString base = path;
    const QRegularExpressionMatch match = ending.match(base);
    if (match.hasMatch())
        base.truncate(match.capturedStart());
    return base + QStringLiteral(" part %1.mp4").arg(part);
}

LiveEngine::LiveEngine(PreviewFeed &feed, MicMeter &meter, Services services, QObject *parent)
    : QObject(parent), _feed(feed), _meter(meter), _clock(*services.clock), _services(std::move(services)),
      _status(LiveStatus::idle()), _bonds(*_services.bonding, _services.bonder, _clock)
{
    connect(&_feed, &PreviewFeed::infoChanged, this, &LiveEngine::previewChanged);
}

QCoro::Task<Result<void>> LiveEngine::prepare()
{
    killOrphan();
    const bool available = co_await FfmpegLocator::isAvailable();
    if (!available)
        co_return Err::of(kFfmpegMissing, {.detail = QStringLiteral("ffmpeg not found or not executable")});
    co_return Result<void>{};
}

QCoro::Task<CameraProbe> LiveEngine::probeCamera(CaptureDevice camera)
{
    const std::function<QCoro::Task<CameraProbe>()> job = [this, camera]() -> QCoro::Task<CameraProbe> {
        QPointer<LiveEngine> self(this);
        const bool pausePreview = !_process && !_launch && _feed.info() && _camera && _camera->id() == camera.id();
        if (pausePreview) {
            co_await _feed.stop();
            if (!self)
                co_return CameraProbe{};
        }
        CameraProbe probe = co_await CameraModes::probe(camera, _clock);
        if (!self)
            co_return probe;
        _probes.insert(camera.id(), probe);
        if (pausePreview)
            co_await _previewCamera();
        co_return probe;
    };
    co_return co_await _jobs.run<CameraProbe>(job);
}

QCoro::Task<> LiveEngine::showPreview(CaptureDevice camera, int fps, int heightCap)
{
    _camera = camera;
    _fps = fps;
    _maxHeight = heightCap;
    if (_process || _launch)
        co_return;
    const std::function<QCoro::Task<>()> job = [this] { return _previewCamera(); };
    co_await _jobs.run<void>(job);
}

QCoro::Task<> LiveEngine::meterMicrophone(std::optional<CaptureDevice> mic)
{
    if (_process)
        co_return;
    if (mic && !mic->isDshow())
        mic.reset();
    QPointer<LiveEngine> self(this);
    const MicMeter::Listener listener = [self](std::optional<double> dB) {
        if (self)
            self->_setMicLevel(dB ? std::optional(MicMeter::levelFromDb(*dB)) : std::nullopt);
    };
    const bool off = !mic;
    co_await _meter.listen(mic, listener);
    if (self && off)
        _setMicLevel(std::nullopt);
}

QCoro::Task<std::optional<CameraControls>> LiveEngine::cameraControls()
{
    co_return std::nullopt;
}

bool LiveEngine::canSwitchCameraLive() const
{
    return !_episode.active() && !_restartRefused(kCameraReason);
}

QCoro::Task<bool> LiveEngine::switchCamera(CaptureDevice camera)
{
    const auto sameKind = [this, &camera] { return camera.url.has_value() == _launch->camera.url.has_value(); };
    if (!_launch || !canSwitchCameraLive() || !sameKind())
        co_return false;

    const quint64 generation = _generation;
    QPointer<LiveEngine> self(this);
    const std::function<QCoro::Task<CameraProbe>()> job = [this, camera] { return _keptProbe(camera); };
    const CameraProbe probe = co_await _jobs.run<CameraProbe>(job);
    if (!self || probe.noVideo)
        co_return false;
    // The broadcast may have ended, or begun restarting, while the camera was probed.
    if (_generation != generation || !_launch || !canSwitchCameraLive() || !sameKind())
        co_return false;

    Launch next = *_launch;
    next.camera = camera;
    next.mode = CameraModes::pick(probe.modes, next.maxHeight, next.fps);
    Log::i(kTag, QStringLiteral("switching camera to ") + camera.name);
    _restart(next, kCameraReason);
    if (_restarting)
        co_await qCoro(this, &LiveEngine::processExited);
    co_return true;
}

QCoro::Task<CameraProbe> LiveEngine::_keptProbe(CaptureDevice camera)
{
    // A copy of the kept probe: what a coroutine returns is moved from when it can be.
    if (const auto kept = _probes.constFind(camera.id()); kept != _probes.cend())
        co_return CameraProbe(*kept);
    QPointer<LiveEngine> self(this);
    CameraProbe probe = co_await CameraModes::probe(camera, _clock);
    if (self)
        _probes.insert(camera.id(), probe);
    co_return probe;
}

std::optional<PreviewInfo> LiveEngine::preview() const
{
    return _feed.info();
}

QCoro::Task<> LiveEngine::_previewCamera()
{
    if (!_camera || _process || _launch)
        co_return;
    const CaptureDevice camera = *_camera;
    const quint64 generation = _generation;
    QPointer<LiveEngine> self(this);
    const CameraProbe probe = co_await _keptProbe(camera);
    if (!self || _generation != generation || _process || _launch)
        co_return;
    if (probe.noVideo) {
        co_await _feed.stop();
        co_return;
    }
    const std::optional<CameraMode> mode = CameraModes::pick(probe.modes, _maxHeight, _fps);
    co_await _feed.fromCamera(camera, mode, _fps);
}

QCoro::Task<> LiveEngine::_restorePreview()
{
    const std::function<QCoro::Task<>()> job = [this]() -> QCoro::Task<> {
        QPointer<LiveEngine> self(this);
        co_await _feed.stop();
        if (self)
            co_await _previewCamera();
    };
    co_await _jobs.run<void>(job);
}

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

    const quint64 generation = ++_generation;
    QPointer<LiveEngine> self(this);
    const auto current = [&] { return self && _generation == generation; };
    const auto stoppedWhileStarting = [] {
        return Err::of(QStringLiteral("The broadcast was stopped before it went live."),
                       {.detail = QStringLiteral("stopped while starting")});
    };

    _emit(freshStatus(LivePhase::starting));
    _muted = false;

    // From here on the broadcast itself feeds the level and the preview.
    co_await _meter.stop();
    if (!current())
        co_return stoppedWhileStarting();
    const std::function<QCoro::Task<>()> stopPreview = [this] { return _feed.stop(); };
    co_await _jobs.run<void>(stopPreview);
    if (!current())
        co_return stoppedWhileStarting();

    if (_overlay) {
        std::unique_ptr<OverlayRun> run = co_await OverlayRun::prepare(_overlay, targets, mode, maxHeight, _clock);
        if (!current())
            co_return stoppedWhileStarting();
        _overlayRun = std::move(run);
    }

    std::optional<QString> recordPath;
    if (recordingName) {
        const QString dir = recordingsDir();
        if (QDir().mkpath(dir))
            recordPath = QDir(dir).filePath(*recordingName + QStringLiteral(".mp4"));
        else
            Log::w(kTag, QStringLiteral("cannot record, going live without: could not create ") + dir);
    }

    const int bitrate = camera.url ? BroadcastCommand::networkBitrate(
                                         bitrateKbps, mode ? std::optional<double>(mode->maxFps) : std::nullopt, fps)
                                   : bitrateKbps;
    const VideoEncoder encoder = co_await _services.encoder();
    if (!current())
        co_return stoppedWhileStarting();
    const int previewPort = PreviewFeed::freePort();

    _launch = Launch{.camera = camera, .mic = mic, .targets = targets, .mode = mode, .bitrateKbps = bitrate,
                     .fps = fps, .maxHeight = maxHeight, .encoder = encoder, .recordPath = recordPath,
                     .previewPort = previewPort, .part = 1};
    if (_relayed() && !camera.url)
        _ladder = std::make_unique<QualityLadder>(bitrate);

    const bool bonded = co_await _bonds.begin(targets, [this] { return _status.elapsed; });
    if (!current())
        co_return stoppedWhileStarting();
    if (!bonded) {
        _launch.reset();
        _overlayRun.reset();
        _ladder.reset();
        _emit(failedStatus(QStringLiteral("Couldn't reach the Beamup relay. Check your internet and try again.")));
        co_return Err::of(QStringLiteral("Couldn't reach the Beamup relay."),
                          {.detail = QStringLiteral("bonding sender did not start")});
    }

    _liveSince.reset();
    delete _tick;
    _tick = _clock.createTimer(this);
    connect(_tick, &ClockTimer::timeout, this, &LiveEngine::_everySecond);
    _tick->start(1s, true);
    co_return _spawn();
}

Result<void> LiveEngine::_spawn(bool again)
{
    // Every encoder starts at the ladder's bitrate, so a lowered one always shows as lowered.
    if (_ladder)
        _launch->bitrateKbps = _ladder->startEncoder();
    const Launch &launch = *_launch;
    const std::optional<int> bondingPort = _bonds.localPort();
    QList<StreamTarget> outputs;
    for (const StreamTarget &target : launch.targets)
        outputs << BroadcastCommand::forFfmpeg(target, bondingPort);
    const BroadcastCommand command{.bitrateKbps = launch.bitrateKbps, .camera = launch.camera,
                                   .encoder = launch.encoder, .fps = launch.fps, .maxHeight = launch.maxHeight,
                                   .mic = launch.mic, .mode = launch.mode,
                                   .plan = _overlayRun ? std::optional(_overlayRun->plan()) : std::nullopt,
                                   .previewPort = launch.previewPort, .recordPath = launch.recordPath,
                                   .targets = outputs};
    Log::i(kTag, _describe(again));

    LiveProcess *process = _services.process(this);
    const Result<void> started = process->start(command.buildArgs(), _overlayRun ? _overlayRun->dir() : QString(), command.senders());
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
            _finish(failedStatus(problem));
        } else {
            delete _tick;
            _tick = nullptr;
            _launch.reset();
            _overlayRun.reset();
            _ladder.reset();
            _bonds.end();
            _emit(failedStatus(problem));
        }
        return Err::of(problem, {.detail = QStringLiteral("Process.start failed: ") + started.error().message});
    }

    _process = process;
    OrphanGuard::write(OrphanGuard::file(kPidFileName), process->pid());
    if (!_liveSince)
        _liveSince = _now();
    _spawnedAt = _now();
    _recording = launch.recordPath;
    _speeds.clear();
    _progress.clear();
    _lastProgress.reset();
    _wire(process);
    _services.keepAwake->hold();

    if (again) {
        _emit(_status.copyWith({.phase = LivePhase::live}));
    } else {
        LiveStatus status = freshStatus(LivePhase::live);
        if (launch.recordPath)
            status.recordingTo = QStringLiteral("your Videos folder");
        _emit(status);
    }
    const auto [width, height] = command.pictureSize();
    detach(_feed.fromBroadcast(launch.previewPort, width, height), kTag, QStringLiteral("preview of the broadcast"));
    if (_muted)
        setMicrophoneMuted(true);
    return Ok();
}

QString LiveEngine::_describe(bool again) const
{
    const Launch &launch = *_launch;
    QStringList outputs;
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

void LiveEngine::_wire(LiveProcess *process)
{
    // The targets as they stand now: what this process's lines are redacted against.
    const QList<StreamTarget> targets = _launch ? _launch->targets : QList<StreamTarget>();
    _tail.clear();
    connect(process, &LiveProcess::outputLine, this, &LiveEngine::_onProgressLine);
    connect(process, &LiveProcess::errorLine, this,
            [this, targets](const QString &line) { _onErrorLine(line, targets); });
    connect(process, &LiveProcess::exited, this, &LiveEngine::_onExit);
}

void LiveEngine::_onProgressLine(const QString &line)
{
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals <= 0)
        return;
    const QString key = line.left(equals).trimmed();
    const QString value = line.mid(equals + 1).trimmed();

    if (key == QLatin1String("out_time_us")) {
        bool ok = false;
        const qint64 mediaUs = value.toLongLong(&ok);
        if (!ok)
            return;
        if (_progress.isEmpty() || mediaUs > _progress.last().mediaUs)
            _lastProgress = _now();
        _progress.append({_now(), mediaUs});
        if (_episode.active() && !_restarting && mediaUs > kRecoveredMediaUs && _launch) {
            Log::i(kTag, QStringLiteral("reconnected"));
            _episode.end();
            const quint64 generation = _generation;
            const qsizetype outputs = _launch->targets.size();
            for (int i = 0; i < outputs && _generation == generation; ++i)
                emit targetRecovered(i);
        }
    } else if (key == QLatin1String("lavfi.astats.Overall.RMS_level")) {
        if (const std::optional<double> db = MicMeter::parseDb(value))
            _setMicLevel(MicMeter::levelFromDb(*db));
    } else if (key == QLatin1String("fps")) {
        if (const std::optional<double> fps = numberOf(value))
            _emit(_status.copyWith({.fps = fps}));
    } else if (key == QLatin1String("bitrate")) {
        // Through tee FFmpeg reports no bitrate ("N/A"); the launch's own rate stands in then.
        std::optional<double> kbps = numberOf(QString(value).remove(QStringLiteral("kbits/s")));
        if (!kbps && _launch)
            kbps = _launch->bitrateKbps + kAudioKbps;
        if (!kbps)
            return;
        _emit(_status.copyWith(
            {.bitrate = value != QLatin1String("N/A") ? value : QStringLiteral("%1kbits/s").arg(*kbps)}));
        _setUpload(*kbps);
    } else if (key == QLatin1String("speed")) {
        const std::optional<double> speed = numberOf(QString(value).remove(QLatin1Char('x')));
        if (!speed)
            return;
        _speeds.append(*speed);
        while (_speeds.size() > kSpeedSamples)
            _speeds.removeFirst();
        const bool struggling = !(_launch && _launch->camera.url) && BroadcastWatch::isStruggling(_speeds, _status.elapsed);
        if (struggling == _status.struggling)
            return;
        if (struggling) {
            QStringList recent;
            for (double s : std::as_const(_speeds))
                recent << QString::number(s);
            Log::w(kTag, QStringLiteral("falling behind real time: ") + recent.join(QStringLiteral(", ")));
        }
        _emit(_status.copyWith({.struggling = struggling}));
    }
}

void LiveEngine::_onErrorLine(const QString &raw, const QList<StreamTarget> &targets)
{
    if (raw.trimmed().isEmpty())
        return;
    const QString line = BroadcastWatch::redactKeys(raw, targets);
    if (BroadcastWatch::isCommandChatter(line)) {
        Log::i(kTag, QStringLiteral("ffmpeg: ") + line);
        return;
    }
    Log::w(kTag, QStringLiteral("ffmpeg: ") + line);
    _tail.append(line);
    while (_tail.size() > kTailLines)
        _tail.removeFirst();
    const std::optional<int> index = BroadcastWatch::failedTargetIndex(line);
    if (!index)
        return;
    // A relay upload that drops never ends FFmpeg (the preview copy keeps it going): the encoder is
    // replaced, and the reconnect waits pace the attempts while the relay stays out of reach.
    if (_launch && _relayed() && *index < _launch->targets.size()) {
        _restart(*_launch, kUploadDroppedReason);
        return;
    }
    emit targetFailed(*index);
}

void LiveEngine::_onExit(int exitCode)
{
    if (_process)
        _process->deleteLater();
    _process = nullptr;
    _partKept = _reportRecording(std::exchange(_recording, std::nullopt));
    const std::chrono::milliseconds ranFor = _spawnedAt ? _now() - *_spawnedAt : 0ms;
    _clearPid();
    const QStringList tail = std::exchange(_tail, {});
    const auto exited = qScopeGuard([this] { emit processExited(); });

    if (_status.phase == LivePhase::stopping || _status.phase == LivePhase::idle) {
        Log::i(kTag, QStringLiteral("stopped cleanly (exit %1)").arg(exitCode));
        _finish(LiveStatus::idle());
        return;
    }
    if (_restarting) {
        _restarting = false;
        if (std::exchange(_uploadDropped, false))
            _reconnect();
        else
            detach(_respawn(), kTag, QStringLiteral("restart"));
        return;
    }
    if (_launch && _launch->mode && ranFor < kModeRefusalWithin
        && tail.join(QLatin1Char('\n')).toLower().contains(QLatin1String("could not set video options"))) {
        Log::w(kTag, QStringLiteral("camera refused ") + _launch->mode->toString() + QStringLiteral("; retrying at its default"));
        // A part of its own, so that nothing done to the refused part touches the retry's file.
        Launch retry = _launch->nextPart();
        retry.mode.reset();
        _launch = retry;
        (void)_spawn(true);
        return;
    }
    const std::optional<QString> cameraName = _launch ? std::optional<QString>(_launch->camera.name) : std::nullopt;
    const bool networkCamera = _launch && _launch->camera.url;
    const QString sentence = BroadcastWatch::explain(tail, cameraName, networkCamera);
    if (_launch && _relayed() && _status.phase == LivePhase::live && BroadcastWatch::isNetworkTrouble(sentence)) {
        Log::w(kTag, QStringLiteral("ffmpeg exited (%1): ").arg(exitCode) + tail.mid(0, 3).join(QStringLiteral(" | ")));
        _reconnect();
        return;
    }
    Log::e(kTag, QStringLiteral("ffmpeg exited unexpectedly (%1): ").arg(exitCode) + tail.join(QStringLiteral(" | ")));
    _finish(failedStatus(sentence));
}

void LiveEngine::_everySecond()
{
    if (!_liveSince || _status.phase != LivePhase::live)
        return;
    // A restart for a stalled camera has just been asked for: nothing more to judge this second.
    if (_cameraStalled())
        return;
    // The ladder judges only a running encoder: between encoders there is no upload to judge.
    std::optional<int> kbps;
    if (_ladder && _process && !_restarting) {
        const bool backedUp = !_episode.active()
                           && (BroadcastWatch::isBackedUp(_progress, _now(), _spawnedAt)
                               || _bonds.backedUp());
        kbps = _ladder->tick(backedUp);
    }
    _emit(_status.copyWith({.elapsed = _now() - *_liveSince, .qualityLowered = _ladder && _ladder->lowered()}));
    if (!kbps || !_launch || _restartRefused(kQualityReason))
        return;
    Log::w(kTag, (*kbps < _launch->bitrateKbps ? QStringLiteral("upload backing up: lowering video to %1k")
                                               : QStringLiteral("upload calm: raising video to %1k"))
                     .arg(*kbps));
    Launch next = *_launch;
    next.bitrateKbps = *kbps;
    _restart(next, kQualityReason);
}

bool LiveEngine::_cameraStalled()
{
    if (!_launch || !_launch->camera.url || _restartRefused(kCameraStalledReason))
        return false;
    // Right after a spawn the camera gets longer to deliver its first picture.
    const std::optional<std::chrono::milliseconds> since = _lastProgress ? _lastProgress : _spawnedAt;
    if (!since)
        return false;
    const std::chrono::milliseconds limit = _lastProgress ? kStallAfterProgress : kStallAfterSpawn;
    const std::chrono::milliseconds quiet = _now() - *since;
    if (quiet < limit)
        return false;
    Log::w(kTag, QStringLiteral("no picture from ") + _launch->camera.name + QStringLiteral(" for ")
                     + QString::number(std::chrono::duration_cast<std::chrono::seconds>(quiet).count())
                     + QStringLiteral(" s: reconnecting"));
    _lastProgress.reset();
    _restart(*_launch, kCameraStalledReason);
    return true;
}

bool LiveEngine::_relayed() const
{
    return _launch && !_launch->targets.isEmpty()
        && std::ranges::all_of(_launch->targets, [](const StreamTarget &t) { return t.platformId == kRelayPlatform; });
}

bool LiveEngine::_restartRefused(const QString &reason) const
{
    if (!_process || _restarting || !_relayed() || _status.phase != LivePhase::live)
        return true;
    return reason == kQualityReason && _spawnedAt && _now() - *_spawnedAt < kQualityRestartAfter;
}

void LiveEngine::_restart(const Launch &launch, const QString &reason)
{
    if (_restartRefused(reason))
        return;
    _restarting = true;
    _uploadDropped = reason == kUploadDroppedReason;
    _cameraChanged = launch.camera.id() != _launch->camera.id();
    _launch = launch;
    Log::i(kTag, QStringLiteral("restarting (") + reason + QStringLiteral(")"));
    QPointer<LiveProcess> process = _process;
    process->write(QByteArrayLiteral("q"));
    if (!process)
        return;
    ClockTimer *grace = _clock.createTimer(process);
    connect(grace, &ClockTimer::timeout, process, [process] { process->kill(); });
    grace->start(kStopGrace, false);
}

QCoro::Task<> LiveEngine::_respawn()
{
    if (!_launch || _status.phase != LivePhase::live)
        co_return;
    _nextPart();
    if (std::exchange(_cameraChanged, false) && _overlay) {
        // The pictures are sized to the camera's mode.
        _overlayRun.reset();
        const quint64 generation = _generation;
        QPointer<LiveEngine> self(this);
        std::unique_ptr<OverlayRun> run =
            co_await OverlayRun::prepare(_overlay, _launch->targets, _launch->mode, _launch->maxHeight, _clock);
        if (!self || _generation != generation || !_launch || _process || _status.phase != LivePhase::live)
            co_return;
        _overlayRun = std::move(run);
    }
    (void)_spawn(true);
}

void LiveEngine::_reconnect()
{
    if (!_launch)
        return;
    const quint64 generation = _generation;
    if (_episode.begin(_now())) {
        Log::w(kTag, QStringLiteral("connection lost; reconnecting"));
        const qsizetype outputs = _launch->targets.size();
        for (int i = 0; i < outputs && _generation == generation; ++i)
            emit targetReconnecting(i);
        if (_generation != generation)
            return;
    }
    const std::optional<std::chrono::milliseconds> wait = _episode.nextWait(_now());
    if (!wait) {
        Log::e(kTag, QStringLiteral("gave up reconnecting after 3 min"));
        _finish(failedStatus(BroadcastWatch::kLostConnection));
        return;
    }
    _nextPart();
    delete _reconnectTimer;
    _reconnectTimer = _clock.createTimer(this);
    connect(_reconnectTimer, &ClockTimer::timeout, this, [this, generation] {
        std::exchange(_reconnectTimer, nullptr)->deleteLater();
        if (_generation == generation && _launch && _status.phase == LivePhase::live && !_process)
            (void)_spawn(true);
    });
    _reconnectTimer->start(*wait, false);
}

void LiveEngine::_nextPart()
{
    if (std::exchange(_partKept, false))
        _launch = _launch->nextPart();
}

void LiveEngine::setOverlay(OverlaySource *source)
{
    _overlay = source;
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

    delete std::exchange(_reconnectTimer, nullptr);
    QPointer<LiveProcess> process = _process;
    _emit(_status.copyWith({.phase = LivePhase::stopping}));
    Log::i(kTag, QStringLiteral("stopping"));
    process->write(QByteArrayLiteral("q"));
    if (!process || process != _process)
        co_return;

    ClockTimer *grace = _clock.createTimer(process);
    connect(grace, &ClockTimer::timeout, process, [process] {
        Log::w(kTag, QStringLiteral("did not exit in 5s; killing"));
        process->kill();
    });
    grace->start(kStopGrace, false);
    co_await qCoro(this, &LiveEngine::processExited);
    co_await _bonds.settled();
}

void LiveEngine::setMicrophoneMuted(bool muted)
{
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
    return QStringLiteral("cvolume@mic -1 volume %1\n").arg(muted ? 0 : 1);
}

QString LiveEngine::recordingsDir()
{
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
    _bonds.end();
    _services.keepAwake->release();
    _setMicLevel(std::nullopt);
    _emit(status);
    detach(_restorePreview(), kTag, QStringLiteral("camera preview"));
}

void LiveEngine::_emit(const LiveStatus &status)
{
    _status = status;
    emit statusChanged(_status);
}

void LiveEngine::_setMicLevel(std::optional<double> level)
{
    if (_micLevel == level)
        return;
    _micLevel = level;
    emit micLevelChanged();
}

void LiveEngine::_setUpload(double kbpsPerOutput)
{
    _bonds.setUpload(kbpsPerOutput, _launch ? _launch->targets.size() : 1);
}

void LiveEngine::_clearPid()
{
    OrphanGuard::clear(OrphanGuard::file(kPidFileName));
}

bool LiveEngine::_reportRecording(const std::optional<QString> &path)
{
    if (!path || !QFileInfo::exists(*path))
        return false;
    const QFileInfo file(*path);
    if (file.size() < 1024) {
        if (!QFile::remove(*path))
            Log::w(kTag, QStringLiteral("recording check failed: could not remove ") + file.fileName());
        else
            Log::w(kTag, QStringLiteral("recording was empty; removed"));
        return false;
    }
    Log::i(kTag, QStringLiteral("recording saved: ") + file.fileName());
    emit recordingsSaved(file.fileName());
    return true;
}

} // namespace beamup
