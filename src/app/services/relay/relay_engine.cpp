/*
 * Puts the relay between the broadcast and its destinations. start splits the targets into two
 * groups by their upright flag and asks the relay for one session per group. It hands LiveEngine
 * one output per session, or each target as its own output when no session came. _outputMap ties
 * each LiveEngine output back to the destination indices it carries, so inner events are
 * re-emitted per destination through _report, which keeps _lastReports so each change is emitted
 * once and failed stays final. While live, a timer polls each session's destination states into
 * the same _report. _generation voids any start or poll overtaken by a stop or a newer start, and
 * _closing gathers the session closes that start and stop wait on.
 */
#include "services/relay/relay_engine.h"

#include "core/detach.h"
#include "core/log.h"
#include "services/ffmpeg/device_enumerator.h"
#include "services/ffmpeg/live_engine.h"
#include "services/relay/relay_api.h"

#include <QScopeGuard>
#include <QUrl>

#include <utility>

namespace beamup {

namespace {

const QString kTag = QStringLiteral("relay");

// Closes each session in turn while the relay client lives.
QCoro::Task<> closeEach(QPointer<RelayApi> relay, QStringList ids)
{
    for (const QString &id : ids) {
        // The relay client can be destroyed between closes; the remaining ids are then not closed.
        if (!relay)
            co_return;
        co_await relay->close(id);
    }
}

// The result of a start overtaken by a stop or a newer start.
Result<void> stoppedWhileStarting()
{
    return Err::of(QStringLiteral("The broadcast was stopped before it went live."),
                   {.detail = QStringLiteral("stopped while starting")});
}

} // namespace

RelayEngine::RelayEngine(std::unique_ptr<LiveEngine> live, RelayApi *relay, BondedUrlMaker makeBondedUrl,
                         std::function<bool()> wantBonding, std::function<void(bool)> setNotBonding,
                         std::function<void(bool)> setSeparateUploads, Clock &clock, QObject *parent)
    : StreamEngine(parent)
    , _live(std::move(live))
    , _relay(relay)
    , _makeBondedUrl(std::move(makeBondedUrl))
    , _wantBonding(std::move(wantBonding))
    , _setNotBonding(std::move(setNotBonding))
    , _setSeparateUploads(std::move(setSeparateUploads))
    , _clock(clock)
    , _poll(clock.createTimer(this))
{
    // These events go through _fromInner, which maps the output to its destinations and drops
    // repeats via _report.
    connect(_live.get(), &LiveEngine::targetFailed, this, [this](int output) { _fromInner(output, Report::failed); });
    connect(_live.get(), &LiveEngine::targetReconnecting, this,
            [this](int output) { _fromInner(output, Report::reconnecting); });
    connect(_live.get(), &LiveEngine::targetHeldUp, this, [this](int output) { _fromInner(output, Report::heldUp); });
    connect(_live.get(), &LiveEngine::targetRecovered, this, [this](int output) { _fromInner(output, Report::ok); });
    // Missed, too-slow and reached events bypass _report and reach each destination as often as
    // the live engine sends them.
    connect(_live.get(), &LiveEngine::targetMissed, this, [this](int output, qint64 ms) {
        for (const int destination : _outputMap.value(output))
            emit targetMissed(destination, ms);
    });
    connect(_live.get(), &LiveEngine::targetRefused, this, [this](int output) { _fromInner(output, Report::refused); });
    connect(_live.get(), &LiveEngine::targetSenderEnded, this,
            [this](int output, SenderEnd why, const QString &addressProblem) {
                for (const int destination : _outputMap.value(output)) {
                    // Failed is final: the broadcast's own report of the dropped output says nothing new.
                    _lastReports.insert(destination, Report::failed);
                    emit targetSenderEnded(destination, why, addressProblem);
                }
            });
    connect(_live.get(), &LiveEngine::targetTooSlow, this, [this](int output, bool tooSlow) {
        for (const int destination : _outputMap.value(output))
            emit targetTooSlow(destination, tooSlow);
    });
    connect(_live.get(), &LiveEngine::targetReached, this, [this](int output) {
        for (const int destination : _outputMap.value(output))
            emit targetReached(destination);
    });
    // Connected before statusChanged is forwarded, so on an idle or failed status the sessions are
    // already closing when listeners hear of it.
    connect(_live.get(), &LiveEngine::statusChanged, this, &RelayEngine::_onStatus);
    connect(_live.get(), &LiveEngine::statusChanged, this, &StreamEngine::statusChanged);
    connect(_live.get(), &LiveEngine::recordingsSaved, this, &StreamEngine::recordingsSaved);
    connect(_live.get(), &LiveEngine::micLevelChanged, this, &StreamEngine::micLevelChanged);
    connect(_live.get(), &LiveEngine::previewChanged, this, &StreamEngine::previewChanged);
    // Each tick starts a detached poll; _pollOnce returns at once while an earlier one is still
    // running.
    connect(_poll, &ClockTimer::timeout, this, [this] { detach(_pollOnce(), kTag, QStringLiteral("state poll")); });
}

RelayEngine::~RelayEngine()
{
    // The live engine goes first, while this one is still whole, and reads null meanwhile: a stop
    // waiting on it then ends at once, on finding it gone.
    _live.reset();
}

// Methods with no relay work pass straight to the live engine; only listDevices goes to
// DeviceEnumerator with the shared clock.
QCoro::Task<Result<void>> RelayEngine::prepare()
{
    return _live->prepare();
}

QCoro::Task<Result<QList<CaptureDevice>>> RelayEngine::listDevices()
{
    return DeviceEnumerator::list(_clock);
}

QCoro::Task<CameraProbe> RelayEngine::probeCamera(CaptureDevice camera)
{
    return _live->probeCamera(std::move(camera));
}

QCoro::Task<> RelayEngine::showPreview(CaptureDevice camera, int fps, int heightCap)
{
    return _live->showPreview(std::move(camera), fps, heightCap);
}

QCoro::Task<> RelayEngine::setPreviewWatched(bool watched)
{
    return _live->setPreviewWatched(watched);
}

QCoro::Task<> RelayEngine::meterMicrophone(std::optional<CaptureDevice> mic)
{
    return _live->meterMicrophone(std::move(mic));
}

QCoro::Task<std::optional<CameraControls>> RelayEngine::cameraControls()
{
    return _live->cameraControls();
}

void RelayEngine::setMicrophoneMuted(bool muted)
{
    _live->setMicrophoneMuted(muted);
}

QCoro::Task<bool> RelayEngine::switchCamera(CaptureDevice camera)
{
    return _live->switchCamera(std::move(camera));
}

bool RelayEngine::canSwitchCameraLive() const
{
    return _live->canSwitchCameraLive();
}

void RelayEngine::setOverlay(OverlaySource *source)
{
    _live->setOverlay(source);
}

QCoro::Task<> RelayEngine::refreshOverlay()
{
    return _live->refreshOverlay();
}

const LiveStatus &RelayEngine::status() const
{
    return _live->status();
}

std::optional<PreviewInfo> RelayEngine::preview() const
{
    return _live->preview();
}

std::optional<double> RelayEngine::micLevel() const
{
    return _live->micLevel();
}

bool RelayEngine::_broadcasting() const
{
    const LivePhase phase = _live->status().phase;
    // _starting covers the time spent creating sessions, before the live engine's own phase leaves
    // idle.
    return _starting || phase == LivePhase::starting || phase == LivePhase::live || phase == LivePhase::stopping;
}

QCoro::Task<Result<void>> RelayEngine::start(int bitrateKbps, CaptureDevice camera, int fps, int maxHeight,
                                             CaptureDevice mic, std::optional<CameraMode> mode,
                                             std::optional<QString> recordingName, QList<StreamTarget> targets)
{
    // Checked before anything else, so that the running broadcast keeps its sessions and its events.
    if (_broadcasting())
        co_return Err::of(QStringLiteral("You are already live."));

    _starting = true;
    // Every start and stop increments _generation. current() turns false once this object is gone
    // or another start or stop has incremented it since.
    const quint64 generation = ++_generation;
    QPointer<RelayEngine> self(this);
    const auto current = [&] { return self && _generation == generation; };
    // Clears _starting when the coroutine ends, but only while no later start or stop has taken
    // the flag over.
    const auto started = qScopeGuard([&] {
        if (current())
            _starting = false;
    });

    // Sessions left from a previous broadcast are closed and their closes awaited before new
    // sessions are asked for.
    _closeSessions();
    co_await _closing.wait(this);
    if (!current())
        co_return stoppedWhileStarting();
    // Reports and down outputs from the last broadcast would otherwise mute this one's first
    // events.
    _lastReports.clear();
    _downOutputs.clear();
    // Both flags start clear and are set below only when a session is not created.
    _setNotBonding(false);
    _setSeparateUploads(false);
    // Asked once, so that the session asked for and the address used agree.
    const bool bondingWanted = _makeBondedUrl && _wantBonding();

    QList<StreamTarget> outputs;
    QList<QList<int>> outputMap;
    // Targets with upright false come first, then those with upright true. For example, targets A,
    // B, C with only B upright give group [0, 2], then [1]. If both sessions are created, the
    // outputs are two relay targets and the map is [[0, 2], [1]].
    for (const bool upright : {false, true}) {
        QList<int> group;
        QList<StreamTarget> groupTargets;
        for (int i = 0; i < targets.size(); ++i) {
            if (targets[i].upright != upright)
                continue;
            group << i;
            groupTargets << targets[i];
        }
        if (group.isEmpty())
            continue;

        // Only the first session of a start can be bonded.
        const bool bonded = bondingWanted && _sessions.isEmpty();
        std::optional<RelaySession> session;
        // Held in a QPointer so that a relay destroyed during create is noticed before close.
        if (QPointer<RelayApi> relay = _relay) {
            session = co_await relay->create(groupTargets, bonded);
            if (!current()) {
                // Stopped meanwhile: this session is nobody's.
                if (session && relay)
                    co_await relay->close(session->session);
                co_return stoppedWhileStarting();
            }
        }

        // Without a session the group's targets go out directly, one output each, so the broadcast
        // still starts.
        if (!session) {
            if (bonded) {
                Log::w(kTag, QStringLiteral("relay refused or out of reach: not bonding"));
                _setNotBonding(true);
            }
            // Separate uploads are flagged only when a relay exists and gave no session, not when
            // there is no relay at all.
            if (_relay)
                _setSeparateUploads(true);
            for (const int index : std::as_const(group)) {
                outputs << targets[index];
                outputMap << QList<int>{index};
            }
            continue;
        }

        // The relay's ids "0", "1", … are positions in groupTargets, as create numbered them. This
        // maps them to indices in targets, e.g. {"0": 0, "1": 2} for group [0, 2].
        QMap<QString, int> destinations;
        for (int k = 0; k < group.size(); ++k)
            destinations.insert(QString::number(k), group[k]);
        _sessions.insert(session->session, destinations);
        // The session's output index is the position its relay target is about to take in outputs.
        _sessionOutputs.insert(session->session, int(outputs.size()));
        // Only a bonded session's publish address is rewritten by _makeBondedUrl.
        const QString address = bonded ? _makeBondedUrl(session->publishUrl) : session->publishUrl;
        outputs << StreamTarget(kRelayPlatformId, kRelayLabel, address, upright);
        outputMap << group;
        if (bonded)
            Log::i(kTag, QStringLiteral("session ") + session->session + QStringLiteral(": bonded"));
        QStringList labels;
        for (const StreamTarget &target : std::as_const(groupTargets))
            labels << target.label;
        Log::i(kTag, QStringLiteral("session ") + session->session + QStringLiteral(": one upload for ")
                         + labels.join(QStringLiteral(", ")));
    }

    // In place before the live engine starts, so that its events during the start map right.
    _outputMap = outputMap;
    const Result<void> result =
        co_await _live->start(bitrateKbps, camera, fps, maxHeight, mic, mode, recordingName, outputs);
    // Overtaken: the stop or start that overtook this one closes the sessions itself.
    if (!current())
        co_return result;
    if (!result) {
        // A failed live start leaves its sessions unused, so they are closed before the error is
        // returned.
        _closeSessions();
        co_await _closing.wait(this);
        co_return result;
    }
    // Polling runs only when at least one session exists; direct uploads have nothing to poll.
    if (!_sessions.isEmpty())
        _poll->start(kPollInterval, true);
    co_return result;
}

QCoro::Task<> RelayEngine::stop()
{
    // Voids a running start and any poll in flight before waiting on the live engine.
    ++_generation;
    _starting = false;
    QPointer<RelayEngine> self(this);
    co_await _live->stop();
    // The destructor resets _live, so a null _live here means this engine is being torn down.
    if (!self || !_live)
        co_return;
    // The sessions may already be closing, begun when the live engine went idle.
    _closeSessions();
    co_await _closing.wait(this);
}

QCoro::Task<> RelayEngine::endsSettled()
{
    // Waits on the same _closing set that start and stop await.
    return _closing.wait(this);
}

void RelayEngine::_fromInner(int output, Report report)
{
    // An index outside the current map matches no output this engine handed out, and is dropped.
    if (output < 0 || output >= _outputMap.size())
        return;
    // Only relay outputs are tracked as down, so _pollOnce can tell when the live engine's own
    // events speak for a session.
    if (std::ranges::find(_sessionOutputs, output) != _sessionOutputs.end()) {
        if (report == Report::ok)
            _downOutputs.remove(output);
        else
            _downOutputs.insert(output);
    }
    for (const int destination : _outputMap.at(output))
        _report(destination, report);
}

void RelayEngine::_report(int destination, Report report)
{
    // A destination with no report yet counts as ok, so a first ok emits nothing.
    const Report previous = _lastReports.value(destination, Report::ok);
    // Failed is final for the rest of the broadcast.
    if (report == previous || previous == Report::failed)
        return;
    // For example, reconnecting, reconnecting, ok, failed, ok emits targetReconnecting,
    // targetRecovered and targetFailed, and nothing for the repeat or the last ok.
    _lastReports.insert(destination, report);
    switch (report) {
    case Report::ok:
        emit targetRecovered(destination);
        break;
    case Report::reconnecting:
        emit targetReconnecting(destination);
        break;
    case Report::heldUp:
        emit targetHeldUp(destination);
        break;
    case Report::refused:
        emit targetRefused(destination);
        break;
    case Report::failed:
        emit targetFailed(destination);
        break;
    }
}

QCoro::Task<> RelayEngine::_pollOnce()
{
    // Polls only while live, with a relay, and with no poll under way.
    if (!_relay || _pollBusy || _live->status().phase != LivePhase::live)
        co_return;
    _pollBusy = true;
    const quint64 generation = _generation;
    QPointer<RelayEngine> self(this);
    QPointer<RelayApi> relay = _relay;
    // A copy, since _closeSessions may clear _sessions during the awaits below.
    const QMap<QString, QMap<QString, int>> sessions = _sessions;

    for (auto session = sessions.cbegin(); session != sessions.cend(); ++session) {
        const std::optional<QMap<QString, RelayDestState>> states = co_await relay->states(session.key());
        if (!self)
            co_return;
        // An answer that arrives after the broadcast ended speaks of nothing current.
        if (!relay || _generation != generation || _live->status().phase != LivePhase::live)
            break;
        // None means nothing was learnt this time; a session closed meanwhile is skipped.
        if (!states || !_sessions.contains(session.key()))
            continue;
        // While the live engine reports the upload down, its own events speak for these destinations.
        if (_downOutputs.contains(_sessionOutputs.value(session.key(), -1)))
            continue;
        for (auto destination = session->cbegin(); destination != session->cend(); ++destination) {
            // A destination the relay no longer lists counts as failed, so a 404's empty map fails
            // every destination of that session.
            if (!states->contains(destination.key())) {
                _report(destination.value(), Report::failed);
                continue;
            }
            switch (states->value(destination.key())) {
            case RelayDestState::live:
                _report(destination.value(), Report::ok);
                break;
            case RelayDestState::reconnecting:
                _report(destination.value(), Report::reconnecting);
                break;
            case RelayDestState::failed:
                _report(destination.value(), Report::failed);
                break;
            // Waiting, connecting and unknown leave the last report as it is.
            case RelayDestState::waiting:
            case RelayDestState::connecting:
            case RelayDestState::unknown:
                break;
            }
        }
    }
    // Reached when the loop ends or breaks; once this object is gone nothing is reset.
    _pollBusy = false;
}

void RelayEngine::_closeSessions()
{
    _poll->stop();
    // The maps are cleared before the closes begin, so a second call finds no ids and closes
    // nothing twice.
    const QStringList ids = _sessions.keys();
    _sessions.clear();
    _sessionOutputs.clear();
    // The closes run inside _closing, so start, stop and endsSettled can wait for them.
    if (_relay && !ids.isEmpty())
        _closing.add(closeEach(_relay, ids), QStringLiteral("closing sessions"));
}

void RelayEngine::_onStatus(const LiveStatus &status)
{
    // Idle and failed end the broadcast, so the sessions close without waiting for a stop.
    if (status.phase == LivePhase::idle || status.phase == LivePhase::failed)
        _closeSessions();
}

RelayEngine::BondedUrlMaker RelayEngine::bondedUrl(const QString &passphrase)
{
    // Encoded once here; both the raw and the encoded passphrase go to Log::addSecret.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(passphrase));
    Log::addSecret(passphrase);
    Log::addSecret(encoded);
    return [encoded](const QString &publishUrl) {
        const QUrl url(publishUrl);
        QString host = url.host(QUrl::FullyEncoded);
        // An IPv6 host contains colons and needs brackets before the port is appended.
        if (host.contains(QLatin1Char(':')))
            host = QLatin1Char('[') + host + QLatin1Char(']');
        // The path is decoded, stripped of its leading slash, then re-encoded keeping only "/"
        // unencoded. A path /live/abc thus gives streamid=publish:live/abc.
        QString path = url.path(QUrl::FullyDecoded);
        if (path.startsWith(QLatin1Char('/')))
            path.remove(0, 1);
        return QStringLiteral("srtla://") + host + QStringLiteral(":%1").arg(kBondedPort)
             + QStringLiteral("?streamid=publish:") + QString::fromLatin1(QUrl::toPercentEncoding(path, "/"))
             + QStringLiteral("&passphrase=") + encoded
             + QStringLiteral("&latency=%1").arg(kBondedLatencyMs);
    };
}

} // namespace beamup
