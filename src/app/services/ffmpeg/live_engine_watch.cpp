// While a broadcast runs: what its encoder prints, the judgement of every second, and the
// restarts and reconnects that keep a relayed broadcast going (the part of LiveEngine that
// follows the running encoder).
#include "services/ffmpeg/live_engine.h"

#include "core/log.h"
#include "core/next_signal.h"
#include "services/ffmpeg/broadcast_command.h"

#include "rtmp_url.h"

#include <QFileInfo>

#include <algorithm>

namespace beamup {

using namespace std::chrono_literals;

namespace {

const QString kRelayPlatform = QStringLiteral("relay");
const QString kQualityReason = QStringLiteral("quality");
const QString kUploadDroppedReason = QStringLiteral("connection lost");
const QString kCameraStalledReason = QStringLiteral("camera stalled");
const QString kCameraReason = QStringLiteral("camera");
const QString kCameraSoundReason = QStringLiteral("camera sound");
constexpr int kTailLines = 30;
constexpr int kSpeedSamples = 12;
// The sound's bitrate in kbit/s, added to the video's for the rate of one upload.
constexpr int kAudioKbps = 160;
// What a sender's ingest took is measured over this long.
constexpr std::chrono::milliseconds kTakenWindow{3000};

} // namespace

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
    const CameraProbe probe = co_await _devices.keptProbe(camera);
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
        co_await nextSignal(this, &LiveEngine::processExited, this);
    co_return bool(self);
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
    connect(process, &LiveProcess::senderConnected, this, &LiveEngine::targetReached);
    connect(process, &LiveProcess::senderHeldUp, this, [this](int output, bool heldUp) {
        if (heldUp)
            emit targetHeldUp(output);
        else
            emit targetRecovered(output);
    });
    connect(process, &LiveProcess::senderMissed, this, &LiveEngine::targetMissed);
    connect(process, &LiveProcess::senderTooSlow, this, &LiveEngine::targetTooSlow);
    connect(process, &LiveProcess::senderRefused, this, &LiveEngine::targetRefused);
    connect(process, &LiveProcess::senderTaken, this, [this](int output, qint64 bytes) {
        QList<std::pair<std::chrono::milliseconds, qint64>> &samples = _taken[output];
        samples.append({_now(), bytes});
        samples.removeIf([now = _now()](const auto &sample) { return sample.first < now - kTakenWindow; });
    });
    connect(process, &LiveProcess::senderLine, this, [targets](const QString &line) {
        const QString said = QStringLiteral("send queue: ") + BroadcastWatch::redactKeys(line, targets);
        if (EncoderOutput::isSenderNews(line))
            Log::i(kTag, said);
        else
            Log::w(kTag, said);
    });
    connect(process, &LiveProcess::senderClosed, this, [this, targets](int output, SenderEnd why) {
        // While a restart is under way the send queue ends with its encoder, and the next encoder
        // brings a new queue that tries every destination afresh: nothing is over for them yet.
        if (_restarting)
            return;
        // A relayed broadcast gets a new encoder, and a new send queue with it, when its queue ends;
        // a destination the queue gave up fails in the encoder too, which restarts it.
        if (_launch && _relayed()) {
            if (why == SenderEnd::fault)
                _restart(*_launch, kUploadDroppedReason);
            return;
        }
        if (_launch && output < _launch->targets.size())
            _droppedOutputs.insert(output);
        QString addressProblem;
        if (why == SenderEnd::address && output < targets.size()) {
            const auto read = RtmpUrl::read(targets.at(output).url.toStdString());
            if (!read)
                addressProblem = QString::fromStdString(read.error());
        }
        emit targetSenderEnded(output, why, addressProblem);
    });
    connect(process, &LiveProcess::senderBackedUp, this, [this](int output, bool backedUp) {
        if (backedUp)
            _backedUpOutputs.insert(output);
        else
            _backedUpOutputs.remove(output);
    });
}

void LiveEngine::_onProgressLine(const QString &line)
{
    const std::optional<ProgressReport> report = EncoderOutput::readProgress(line);
    if (!report)
        return;
    if (const auto *media = std::get_if<progress::MediaTime>(&*report)) {
        if (_progress.isEmpty() || media->us > _progress.last().mediaUs)
            _lastProgress = _now();
        // The camera's pace is judged by the media from the outputs' first report on.
        if (_progress.isEmpty())
            _cameraPace.clear();
        _progress.append({_now(), media->us});
        _onCameraPace(_progress.last());
        const quint64 generation = _generation;
        for (const int output : std::exchange(_unreachedDirect, {})) {
            if (_generation == generation)
                emit targetReached(output);
        }
        if (_episode.active() && !_restarting && media->us > kRecoveredMediaUs && _launch) {
            Log::i(kTag, QStringLiteral("reconnected"));
            _episode.end();
            const quint64 generation = _generation;
            const qsizetype outputs = _launch->targets.size();
            for (int i = 0; i < outputs && _generation == generation; ++i)
                emit targetRecovered(i);
        }
    } else if (const auto *mic = std::get_if<progress::MicLevel>(&*report)) {
        _levelAt = _now();
        _setMicLevel(mic->level);
    } else if (const auto *frames = std::get_if<progress::Frames>(&*report)) {
        _frames.append({_now(), frames->count});
        if (const std::optional<double> rate = _launch ? BroadcastWatch::frameRate(_frames, _now(), _launch->fps)
                                                       : std::nullopt)
            _emit(_status.copyWith({.fps = *rate}));
    } else if (const auto *bitrate = std::get_if<progress::Bitrate>(&*report)) {
        // Through tee FFmpeg reports no bitrate ("N/A"); the launch's own rate stands in then.
        std::optional<double> kbps = bitrate->kbps;
        if (!kbps && _launch)
            kbps = _launch->bitrateKbps + kAudioKbps;
        if (!kbps)
            return;
        _emit(_status.copyWith({.bitrate = bitrate->text.value_or(QStringLiteral("%1kbits/s").arg(*kbps))}));
        // FFmpeg goes on reporting while the camera sends nothing, but nothing goes out then.
        _setUpload(_status.cameraQuietFor ? 0 : *kbps);
    } else if (const auto *speed = std::get_if<progress::Speed>(&*report)) {
        _onSpeed(speed->factor);
    }
}

void LiveEngine::_onSpeed(double speed)
{
    // FFmpeg's speed is its media over its whole run: a network camera's spells without a picture
    // weigh in it for minutes. Its encoder is judged by its pace instead (`_onCameraPace`).
    if (_launch && _launch->camera.url)
        return;
    _speeds.append(speed);
    while (_speeds.size() > kSpeedSamples)
        _speeds.removeFirst();
    QStringList recent;
    for (double s : std::as_const(_speeds))
        recent << QString::number(s);
    _setStruggling(BroadcastWatch::isStruggling(_speeds, _status.elapsed), recent.join(QStringLiteral(", ")));
}

void LiveEngine::_onCameraPace(const ProgressSample &sample)
{
    if (!_launch || !_launch->camera.url)
        return;
    _cameraPace.append(sample);
    const std::optional<bool> behind = BroadcastWatch::fallsBehindCamera(_cameraPace);
    if (!behind || _status.elapsed < 10s)
        return;
    const ProgressSample &first = _cameraPace.first();
    const auto span = std::chrono::duration_cast<std::chrono::duration<double>>(sample.arrival - first.arrival);
    _setStruggling(*behind, QStringLiteral("%1 s of %2's stream in %3 s")
                                .arg(double(sample.mediaUs - first.mediaUs) / 1e6, 0, 'f', 1)
                                .arg(_launch->camera.name)
                                .arg(span.count(), 0, 'f', 1));
}

void LiveEngine::_setStruggling(bool struggling, const QString &why)
{
    if (struggling == _status.struggling)
        return;
    if (struggling)
        Log::w(kTag, QStringLiteral("falling behind real time: ") + why);
    _emit(_withCameraSpells(_status.copyWith({.struggling = struggling})));
}

void LiveEngine::_onErrorLine(const QString &raw, const QList<StreamTarget> &targets)
{
    const ErrorLine line = EncoderOutput::readError(raw, targets);
    if (line.kind == ErrorLine::Kind::blank)
        return;
    if (line.kind == ErrorLine::Kind::chatter) {
        Log::i(kTag, QStringLiteral("ffmpeg: ") + line.text);
        return;
    }
    Log::w(kTag, QStringLiteral("ffmpeg: ") + line.text);
    _tail.append(line.text);
    while (_tail.size() > kTailLines)
        _tail.removeFirst();
    if (!line.failedOutput)
        return;
    // A relay upload that drops never ends FFmpeg (its last, empty output keeps it going): the
    // encoder is replaced, and the reconnect waits pace the attempts while the relay stays out of
    // reach.
    if (_launch && _relayed() && *line.failedOutput < _launch->targets.size()) {
        _restart(*_launch, kUploadDroppedReason);
        return;
    }
    // A destination that dropped is sent nothing more.
    if (_launch && *line.failedOutput < _launch->targets.size())
        _droppedOutputs.insert(*line.failedOutput);
    emit targetFailed(*line.failedOutput);
}

void LiveEngine::_everySecond()
{
    if (!_liveSince || _status.phase != LivePhase::live)
        return;
    // A restart for a stalled camera, or for one without its sound, has just been asked for:
    // nothing more to judge this second.
    if (_cameraStalled() || _cameraSoundMissing())
        return;
    if (_levelAt && _now() - *_levelAt >= kLevelKept)
        _setMicLevel(std::nullopt);
    // The ladder judges only a running encoder: between encoders there is no upload to judge.
    std::optional<int> kbps;
    if (_ladder && _process && !_restarting) {
        const bool backedUp = !_episode.active()
                           && (BroadcastWatch::isBackedUp(_progress, _now(), _spawnedAt) || _bonds.backedUp()
                               || !_backedUpOutputs.isEmpty());
        kbps = _ladder->tick(backedUp);
    }
    const LiveStatus status = _withCameraSpells(
        _status.copyWith({.elapsed = _now() - *_liveSince, .qualityLowered = _ladder && _ladder->lowered()}));
    if (status.cameraQuietFor && !_status.cameraQuietFor)
        Log::w(kTag, _launch->camera.name + QStringLiteral(" has sent no picture for %1 s")
                         .arg(std::chrono::duration_cast<std::chrono::seconds>(*status.cameraQuietFor).count()));
    _emit(status);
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

bool LiveEngine::_cameraSoundMissing()
{
    // The wait counts the camera's stream from its first picture, as far as the encoder has read
    // it: a camera slow to answer and to start its picture is as slow to start its sound, and an
    // encoder slower than the camera reads the sound as late as the picture around it.
    constexpr int waitPictures = int(kCameraSoundWait.count() * PreviewFeed::kFps / 1000);
    if (!_launch || _pictures < waitPictures || _restartRefused(kCameraSoundReason))
        return false;
    const BroadcastCommand taken{.camera = _launch->camera, .mic = _launch->mic};
    if (!taken.isNetworkCamera() || taken.needsSilence())
        return false;
    Log::w(kTag, QStringLiteral("no sound in the first %1 s of %2's stream; going on with silence")
                     .arg(std::chrono::duration_cast<std::chrono::seconds>(kCameraSoundWait).count())
                     .arg(_launch->camera.name));
    Launch next = *_launch;
    next.mic = CaptureDevice::silence();
    _restart(next, kCameraSoundReason);
    _emit(_status.copyWith({.cameraSoundLeftOut = true}));
    return true;
}

bool LiveEngine::_soundHeard() const
{
    return _levelAt && _spawnedAt && *_levelAt >= *_spawnedAt;
}

void LiveEngine::_onPicture()
{
    if (!_process || _feed.frames()->image().isNull())
        return;
    const std::optional<std::chrono::milliseconds> before = std::exchange(_lastPicture, _now());
    ++_pictures;
    // Until the outputs begin, the pictures are all there is to tell how far the encoder has got.
    if (_progress.isEmpty())
        _onCameraPace({_now(), qint64(_pictures) * 1'000'000 / PreviewFeed::kFps});
    if (!_status.cameraQuietFor || !before || !_launch)
        return;
    const std::chrono::milliseconds lasted = *_lastPicture - *before;
    Log::i(kTag, _launch->camera.name + QStringLiteral(" sends pictures again after %1 s without any")
                     .arg(std::chrono::duration_cast<std::chrono::seconds>(lasted).count()));
    _cameraBackAt = _lastPicture;
    LiveStatus back = _status;
    back.cameraQuietFor.reset();
    back.cameraBackAfter = lasted;
    _emit(back);
}

LiveStatus LiveEngine::_withCameraSpells(LiveStatus status) const
{
    // Between two encoders the camera is judged as it was last.
    if (_launch && _launch->camera.url && _process && !_restarting && _lastPicture) {
        const std::chrono::milliseconds quiet = _now() - *_lastPicture;
        status.cameraQuietFor = quiet >= kCameraQuietAfter ? std::optional(quiet) : std::nullopt;
    }
    if (status.cameraQuietFor || !_cameraBackAt || _now() - *_cameraBackAt >= kCameraBackShown)
        status.cameraBackAfter.reset();
    if (status.struggling) {
        status.cameraQuietFor.reset();
        status.cameraBackAfter.reset();
    }
    return status;
}

bool LiveEngine::_relayed() const
{
    return _launch && !_launch->targets.isEmpty()
        && std::ranges::all_of(_launch->targets, [](const StreamTarget &t) { return t.platformId == kRelayPlatform; });
}

bool LiveEngine::_restartRefused(const QString &reason) const
{
    if (!_process || _restarting || _status.phase != LivePhase::live)
        return true;
    // Only while the encoder has neither heard the camera's sound nor written anything, so that
    // even a broadcast with an upload per destination loses nothing: FFmpeg writes its first
    // progress report once every output has begun, and the recording file is made as they begin,
    // a moment before that report is read.
    if (reason == kCameraSoundReason)
        return _soundHeard() || !_progress.isEmpty() || (_recording && QFileInfo::exists(*_recording));
    if (!_relayed())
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
    // An encoder still waiting for the camera's sound has written nothing. Told to quit, it would
    // first write what it holds, the picture without its sound, into every output: a publish at
    // each ingest that ends at once, and a recording of its own. Ended outright, it leaves nothing.
    if (reason == kCameraSoundReason) {
        process->kill();
        return;
    }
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
        _finish(_failed(BroadcastWatch::kLostConnection));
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

} // namespace beamup
