/*
 * Holds the device side of the application state: listing cameras and microphones, probing the
 * chosen camera, finding moved network cameras, and storing the user's choices. The constructor
 * connects the engine's signals to handlers. `init` prepares the engine, makes the stream-key
 * connectors, restores every connector, loads the stored choices and then lists devices.
 * `refreshDevices` merges the engine's cameras with the saved network cameras and picks a camera
 * and a microphone. It then starts a probe, and each probe fills the per-camera maps `_modes`,
 * `_noVideo` and `_problems`, which are keyed by device id. Coroutines check a `QPointer` to
 * themselves after each await, and generation counters drop answers that a newer call has
 * overtaken; previews, metering, reprobes and relocations run only while `_idleForDevices` holds.
 */
#include "state/app_controller.h"

#include "core/detach.h"
#include "core/log.h"
#include "core/task_group.h"
#include "services/bonding/bonding.h"
#include "services/ffmpeg/device_enumerator.h"
#include "services/ffmpeg/network_input.h"
#include "services/platforms/custom_rtmp_connector.h"
#include "services/relay/stream_engine.h"
#include "services/store/secure_store.h"
#include "services/store/settings_store.h"
#include "state/completer.h"

#include <QScopeGuard>

#include <algorithm>

// Every argument of an awaited call here is a named value, never a temporary: g++ 12 destroys the
// temporaries of a co_await expression twice.

namespace beamup {

namespace {

// Tag for this file's log lines and for the tasks it detaches.
const QString kTag = QStringLiteral("app");

} // namespace

AppController::CameraSearch AppController::CameraSearch::onNetwork(Clock &clock)
{
    // The clock is captured by address, so it must outlive the returned `CameraSearch` and every
    // search it starts.
    Clock *time = &clock;
    return {
        .relocate = [time](NetworkCamera camera, std::optional<QString> password, Probe probe, QObject *owner) {
            // Builds a fresh system finder on the captured clock for each search; the owner lets a
            // search end early when the controller goes.
            return CameraFinder::relocate(std::move(camera), std::move(password), std::move(probe),
                                          CameraFinder::system(*time), owner);
        },
        .macOf = &CameraFinder::macOf,
    };
}

// Stores references only: the engine, bonding, stores and clock must outlive the controller. The
// status starts idle until the engine reports.
AppController::AppController(QList<PlatformConnector *> builtInConnectors, StreamEngine &engine, Bonding &bonding,
                             UrlOpener openUrl, SecureStore &secure, SettingsStore &settings, CameraSearch cameraSearch,
                             Clock &clock, QObject *parent)
    : QObject(parent), _settings(settings), _secure(secure), _engine(engine), _bonding(bonding),
      _builtInConnectors(std::move(builtInConnectors)), _openUrl(std::move(openUrl)), _clock(clock),
      _cameraSearch(std::move(cameraSearch)), _status(LiveStatus::idle())
{

    // Destination events are handled as they are sent, in the same turn, so none falls between the
    // engine's start and the live destinations it refers to.
    QObject::connect(&_engine, &StreamEngine::statusChanged, this, &AppController::_onEngineStatus);
    // Each per-destination engine event has its own handler, which identifies the destination by
    // its index.
    QObject::connect(&_engine, &StreamEngine::targetFailed, this, &AppController::_onTargetFailed);
    QObject::connect(&_engine, &StreamEngine::targetReconnecting, this, &AppController::_onTargetReconnecting);
    QObject::connect(&_engine, &StreamEngine::targetHeldUp, this, &AppController::_onTargetHeldUp);
    QObject::connect(&_engine, &StreamEngine::targetRecovered, this, &AppController::_onTargetRecovered);
    QObject::connect(&_engine, &StreamEngine::targetMissed, this, &AppController::_onTargetMissed);
    QObject::connect(&_engine, &StreamEngine::targetSenderEnded, this, &AppController::_onTargetSenderEnded);
    QObject::connect(&_engine, &StreamEngine::targetRefused, this, &AppController::_onTargetRefused);
    // The engine reports slowness as one boolean signal, which is split here into the
    // falling-behind and keeping-up handlers.
    QObject::connect(&_engine, &StreamEngine::targetTooSlow, this, [this](int index, bool tooSlow) {
        if (tooSlow)
            _onTargetTooSlow(index);
        else
            _onTargetKeepsUp(index);
    });
    QObject::connect(&_engine, &StreamEngine::targetReached, this, &AppController::_onTargetReached);
    QObject::connect(&_engine, &StreamEngine::recordingsSaved, this, &AppController::_onRecordingSaved);
    QObject::connect(&_engine, &StreamEngine::previewChanged, this, &AppController::_onPreviewChanged);
    // Forwarded signal to signal; screens read the level itself through `micLevel`, which asks the
    // engine.
    QObject::connect(&_engine, &StreamEngine::micLevelChanged, this, &AppController::micLevelChanged);
    // Only the built-in connectors are followed here; the stream-key ones exist only after `init`
    // and are followed once restored.
    for (PlatformConnector *connector : _builtInConnectors)
        _follow(connector);
}

AppController::~AppController() = default;

std::optional<PreviewInfo> AppController::preview() const
{
    return _engine.preview();
}

std::optional<double> AppController::micLevel() const
{
    return _engine.micLevel();
}

bool AppController::bondingEnabled() const
{
    return _bonding.enabled();
}

StreamQuality AppController::quality() const
{
    // A missing stored id, or one no preset has, falls back to the engine's default quality.
    return StreamQuality::byId(_settings.qualityId()).value_or(StreamEngine::defaultQuality());
}

int AppController::heightCap() const
{
    // The lower of the two wins: a preset taller than the engine's cap is probed and previewed at
    // the cap.
    return std::min(quality().height, StreamEngine::kHeightCap);
}

std::optional<CameraMode> AppController::cameraMode() const
{
    // No chosen camera means no mode.
    if (!_camera)
        return std::nullopt;
    const auto it = _modes.find(_camera->id());
    // A camera never probed and one probed to its default mode both read as none here.
    return it == _modes.end() ? std::nullopt : it->second;
}

// Every preview change is passed on to the screens, but camera controls are only reconsidered when
// the preview info differs from the last one seen.
void AppController::_onPreviewChanged()
{
    const std::optional<PreviewInfo> preview = _engine.preview();
    emit previewChanged();
    if (preview == _lastPreview)
        return;
    _lastPreview = preview;
    // Losing the preview drops any camera controls; the signal goes out only when there were some
    // to drop.
    if (!preview) {
        if (_cameraControls) {
            _cameraControls.reset();
            emit cameraControlsChanged();
        }
        return;
    }
    detach(refreshCameraControls(), kTag, QStringLiteral("refreshCameraControls"));
}

// ---------------------------------------------------------------------------------------------
// Start-up

QCoro::Task<> AppController::init()
{
    QPointer<AppController> self(this);
    // Raised before the first await so the screens show loading while the engine prepares.
    _loading = true;
    emit changed();

    const Result<void> prepared = co_await _engine.prepare();
    if (!self)
        co_return;
    // A failed prepare is final: loading ends with `fatalError` set and nothing else is loaded, so
    // no connector is made or restored.
    if (!prepared) {
        Log::e(kTag, QStringLiteral("engine not ready: ") + prepared.error().toString());
        _fatalError = prepared.error();
        _loading = false;
        emit changed();
        co_return;
    }

    const QList<SavedDestination> saved = _settings.customDestinations();
    // At most `kMaxCustomDestinations` connectors are made: with 103 saved, the first 100 get
    // connectors and the last 3 go to `_unshownDestinations`.
    for (const SavedDestination &destination : saved.first(std::min<qsizetype>(saved.size(), kMaxCustomDestinations))) {
        _customConnectors.append(
            new CustomRtmpConnector(destination.id, DestinationPreset::byKind(destination.kind), _secure, _clock, this));
    }
    // Starts after as many as were made, so the shown and unshown lists never overlap.
    _unshownDestinations = saved.mid(_customConnectors.size());
    if (!_unshownDestinations.isEmpty())
        Log::w(kTag, QStringLiteral("%1 saved destinations beyond the first %2 are kept but not shown")
                         .arg(_unshownDestinations.size())
                         .arg(kMaxCustomDestinations));
    {
        // Every connector's restore is added to the group and awaited together; the block ends the
        // group before the stored choices are read.
        TaskGroup restores(kTag);
        for (PlatformConnector *connector : connectors())
            restores.add(connector->restore(), connector->id() + QStringLiteral(" restore"));
        co_await restores.wait();
        if (!self)
            co_return;
    }
    // Followed once restored: what each restore changed shows with the one change below.
    for (CustomRtmpConnector *connector : std::as_const(_customConnectors))
        _follow(connector);

    _title = _settings.lastTitle();
    _privateTest = _settings.privateTest();
    _recordEnabled = _settings.recordEnabled();
    _bonding.setEnabled(_settings.bondingEnabled());
    // `_enabled` is rebuilt in the order of `connectors()`, keeping only ids that a shown
    // destination has.
    const QSet<QString> stored = _settings.enabledDestinations();
    _enabled.clear();
    for (PlatformConnector *connector : connectors()) {
        if (stored.contains(connector->id()))
            _enabled.append(connector->id());
    }
    _unshownEnabled.clear();
    // The unshown destinations' switches are kept apart so that writing the lists back does not
    // lose them.
    for (const SavedDestination &destination : std::as_const(_unshownDestinations)) {
        if (stored.contains(destination.id))
            _unshownEnabled.insert(destination.id);
    }

    // Devices are listed after the stored choices are loaded, because picking the camera and
    // microphone reads stored ids.
    co_await refreshDevices();
    if (!self)
        co_return;
    // Loading ends only once devices are listed, even though the choices are ready before.
    _loading = false;
    emit changed();
}

// ---------------------------------------------------------------------------------------------
// Devices

QCoro::Task<> AppController::refreshDevices()
{
    QPointer<AppController> self(this);
    // A newer call raises the counter, so an older call resuming from either await sees a mismatch
    // and stops: call A takes 1, call B takes 2, and A's answers are dropped.
    const quint64 generation = ++_devicesGeneration;
    // Clearing the caches makes every camera be probed again, not just the new ones.
    _modes.clear();
    _noVideo.clear();

    const Result<QList<CaptureDevice>> listed = co_await _engine.listDevices();
    if (!self || generation != _devicesGeneration)
        co_return;
    // Saved network cameras are read even when the engine's listing failed, though only a
    // successful listing uses them.
    const QList<CaptureDevice> networkDevices = co_await _networkDevices();
    if (!self || generation != _devicesGeneration)
        co_return;

    // On failure both lists and both picks are emptied, and the engine's message becomes the
    // notice.
    if (!listed) {
        const AppError &error = listed.error();
        Log::w(kTag, QStringLiteral("device enumeration failed: ") + error.detail.value_or(error.message));
        _cameras.clear();
        _listedMicrophones.clear();
        _camera.reset();
        _microphone.reset();
        _notice = error.message;
    } else {
        QList<CaptureDevice> cameras = CaptureDeviceList::cameras(*listed);
        // The engine's test device is dropped only when at least one network camera is saved.
        if (!networkDevices.isEmpty())
            cameras.removeIf([](const CaptureDevice &device) { return device.isTest(); });
        cameras.append(networkDevices);
        _cameras = cameras;
        _listedMicrophones = CaptureDeviceList::microphones(*listed);
        // The current camera is kept if still listed, otherwise the stored one, otherwise the
        // first.
        _camera = _pick(_cameras, _settings.cameraId(), _camera);
        _pickMicrophone();
    }
    emit changed();

    // The probe is not awaited: the preview and the meter start at once with the picks just made.
    detach(_probeCamera(), kTag, QStringLiteral("_probeCamera"));
    _showPreview();
    _meterMicrophone();
}

QCoro::Task<QList<CaptureDevice>> AppController::_networkDevices()
{
    // Passwords are read one camera at a time; if the controller goes mid-way, an empty list is
    // returned.
    QPointer<AppController> self(this);
    QList<CaptureDevice> devices;
    for (const NetworkCamera &camera : _settings.networkCameras()) {
        const QString key = camera.passwordKey();
        const std::optional<QString> password = co_await _secure.read(key);
        if (!self)
            co_return {};
        devices.append(camera.toDevice(password));
    }
    co_return devices;
}

std::optional<CaptureDevice> AppController::_pick(const QList<CaptureDevice> &devices,
                                                  const std::optional<QString> &storedId,
                                                  const std::optional<CaptureDevice> &current)
{
    // An empty list gives none even when an id is stored.
    if (devices.isEmpty())
        return std::nullopt;
    // The current device is tried before the stored id: with devices [A, B], current C and stored
    // B, C is not found, so B is returned; with neither found, A is.
    const std::optional<QString> candidates[] = {current ? std::optional(current->id()) : std::nullopt, storedId};
    for (const std::optional<QString> &candidate : candidates) {
        if (!candidate)
            continue;
        for (const CaptureDevice &device : devices) {
            if (device.id() == *candidate)
                return device;
        }
    }
    return devices.first();
}

QList<CaptureDevice> AppController::microphones() const
{
    // Without a chosen camera, or with a local one, the PC's microphones are offered.
    if (!_camera || !_camera->url)
        return _listedMicrophones;
    QList<CaptureDevice> offered;
    // A network camera offers its own sound only when it has audio, then always silence.
    if (_camera->hasAudio)
        offered.append(CaptureDevice::cameraSound());
    offered.append(CaptureDevice::silence());
    return offered;
}

void AppController::_pickMicrophone()
{
    // The current microphone is kept only if the new offer still contains it, so switching between
    // local and network cameras drops a choice that no longer applies.
    const QList<CaptureDevice> candidates = microphones();
    std::optional<CaptureDevice> current;
    if (_microphone) {
        const QString id = _microphone->id();
        if (std::ranges::any_of(candidates, [&](const CaptureDevice &device) { return device.id() == id; }))
            current = _microphone;
    }
    const bool network = _camera && _camera->url;
    // Local and network cameras keep separate stored microphone ids, so each kind gets back its
    // own choice.
    _microphone = _pick(candidates, network ? _settings.netMicId() : _settings.micId(), current);
}

QCoro::Task<std::optional<CameraMode>> AppController::_probeCamera(bool force, bool quiet)
{
    if (!_camera)
        co_return std::nullopt;
    // Copied because `_camera` may change while the probe runs; results are filed under this
    // camera's id either way.
    const CaptureDevice camera = *_camera;
    const QString id = camera.id();
    // Without `force`, an earlier result for this camera is returned with no probe.
    if (!force) {
        // Copied: a task moves from what it is handed to return.
        if (const auto cached = _modes.find(id); cached != _modes.end())
            co_return std::optional<CameraMode>(cached->second);
    }
    // The flag the screens see belongs to the newest probe that raised it: an older one that
    // ends while a newer one runs leaves it up.
    const quint64 generation = quiet ? _probeGeneration : ++_probeGeneration;
    if (!quiet) {
        _probing = true;
        emit changed();
    }

    QPointer<AppController> self(this);
    // However the probe ends, also by throwing, the screens hear of it.
    const auto ended = qScopeGuard([this, self, quiet, generation] {
        if (!self)
            return;
        if (!quiet && generation == _probeGeneration)
            _probing = false;
        emit changed();
    });
    const CameraProbe probe = co_await _engine.probeCamera(camera);
    if (!self)
        co_return std::nullopt;

    const StreamQuality preset = quality();
    // Chooses the camera's mode against the height cap and the preset's frame rate; none means the
    // camera's default.
    const std::optional<CameraMode> mode = CameraModes::pick(probe.modes, heightCap(), preset.fps);
    _modes[id] = mode;
    _noVideo[id] = probe.noVideo;

    // While a search for this camera runs or has failed, its note replaces the plain unreachable
    // text as the camera's problem.
    const bool unreachable = probe.problem == NetworkInput::kUnreachable;
    if (unreachable) {
        const auto note = _searchNotes.find(id);
        _problems[id] = note != _searchNotes.end() ? note->second : NetworkInput::kUnreachable;
    } else {
        _problems[id] = probe.problem;
    }
    // A camera that sends video has its search note cleared, and its audio and MAC are checked
    // against the saved record.
    if (!probe.noVideo) {
        _searchNotes.erase(id);
        detach(_noteCamera(camera, probe), kTag, QStringLiteral("_noteCamera"));
    }
    // Each unreachable probe asks for a search; `_relocate` itself limits how often one starts.
    if (unreachable)
        detach(_relocate(camera), kTag, QStringLiteral("_relocate"));

    if (probe.noVideo)
        Log::i(kTag, camera.name + QStringLiteral(" is not producing video"));
    else
        // What goes out, at the quality's rate; the camera's mode may run faster.
        Log::i(kTag, camera.name + QStringLiteral(" will stream at ") +
                         (mode ? _streamText(*mode) + QStringLiteral(" from its ") + mode->toString() +
                                     QStringLiteral(" mode")
                               : QStringLiteral("its default")));
    // A camera sending no video is probed again after `kReprobeDelay`, and each probe that still
    // sees none schedules another.
    if (probe.noVideo)
        _scheduleReprobe(camera);
    co_return mode;
}

void AppController::_scheduleReprobe(const CaptureDevice &camera)
{
    // Only one reprobe waits at a time: a pending one is stopped and replaced.
    if (_reprobeTimer) {
        _reprobeTimer->stop();
        _reprobeTimer->deleteLater();
    }
    ClockTimer *timer = _clock.createTimer(this);
    _reprobeTimer = timer;
    const QString id = camera.id();
    QObject::connect(timer, &ClockTimer::timeout, this, [this, timer, id] {
        // The timer deletes itself. It clears `_reprobeTimer` only if no newer timer has taken its
        // place.
        if (_reprobeTimer == timer)
            _reprobeTimer = nullptr;
        timer->deleteLater();
        // Nothing is probed if the user chose another camera, a broadcast holds the devices, or
        // the camera has meanwhile sent video.
        if (!_camera || _camera->id() != id || !_idleForDevices())
            return;
        const auto noVideo = _noVideo.find(id);
        if (noVideo == _noVideo.end() || !noVideo->second)
            return;
        detach(_probeCamera(true, true), kTag, QStringLiteral("_probeCamera"));
    });
    timer->start(kReprobeDelay, false);
}

std::optional<NetworkCamera> AppController::_savedCamera(const QString &deviceId) const
{
    for (const NetworkCamera &camera : _settings.networkCameras()) {
        // A network camera's device id is its saved id behind the network-camera prefix.
        if (CaptureDevice::kNetworkCameraPrefix + camera.id == deviceId)
            return camera;
    }
    return std::nullopt;
}

QCoro::Task<> AppController::_relocate(CaptureDevice camera)
{
    const QString id = camera.id();
    const std::chrono::milliseconds now = _clock.elapsed();
    // At most one search per camera per `kRelocateSpacing` (60000 ms). The time is recorded before
    // the checks below, so a skipped attempt also counts: tries at 10 s and 40 s give one search,
    // and the next may begin at 70 s.
    if (const auto last = _lastRelocation.find(id); last != _lastRelocation.end() && now - last->second < kRelocateSpacing)
        co_return;
    _lastRelocation[id] = now;

    const std::optional<NetworkCamera> saved = _savedCamera(id);
    if (!saved || !_idleForDevices())
        co_return;
    const QString name = camera.name;
    // The note shows as the camera's problem while the search runs.
    _searchNotes[id] = QStringLiteral("Looking for ") + name + QStringLiteral(" on your network…");
    _problems[id] = _searchNotes[id];
    emit changed();

    QPointer<AppController> self(this);
    const QString key = saved->passwordKey();
    const std::optional<QString> password = co_await _secure.read(key);
    if (!self)
        co_return;
    StreamEngine *engine = &_engine;
    // The search probes candidate addresses through the engine, just as the chosen camera is
    // probed.
    const CameraSearch::Probe probe = [engine](CaptureDevice device) { return engine->probeCamera(std::move(device)); };
    const std::optional<NetworkCamera> found = co_await _cameraSearch.relocate(*saved, password, probe, this);
    if (!self)
        co_return;

    // The failure note stays in `_searchNotes`, and later unreachable probes show it, until a
    // probe sees video again.
    if (!found) {
        _searchNotes[id] = QStringLiteral("Couldn't find ") + name +
                           QStringLiteral(" anywhere on this network. Check it's switched on and on the same Wi-Fi "
                                          "as this PC.");
        _problems[id] = _searchNotes[id];
        emit changed();
        co_return;
    }

    const NetworkCamera moved = *found;
    // The found record replaces the saved one as it stands.
    const std::function<NetworkCamera(const NetworkCamera &)> toMoved = [moved](const NetworkCamera &) { return moved; };
    co_await _updateSaved(camera, toMoved);
    if (!self)
        co_return;
    _info = QStringLiteral("Found ") + name + QStringLiteral(" at its new address.");
    _noVideo.erase(id);
    _problems.erase(id);
    _searchNotes.erase(id);
    emit changed();
    // A broadcast that began during the search keeps the camera to itself.
    if (_camera && _camera->id() == id && _idleForDevices()) {
        detach(_probeCamera(true), kTag, QStringLiteral("_probeCamera"));
        _showPreview();
    }
}

QCoro::Task<> AppController::_noteCamera(CaptureDevice device, CameraProbe probe)
{
    // Only network cameras that are saved are noted.
    if (!device.url)
        co_return;
    const std::optional<NetworkCamera> saved = _savedCamera(device.id());
    if (!saved)
        co_return;
    QPointer<AppController> self(this);
    std::optional<QString> mac = saved->mac;
    // The MAC is looked up only when the saved record has none; the lookup may itself find none.
    if (!mac) {
        mac = co_await _cameraSearch.macOf(saved->host);
        if (!self)
            co_return;
    }
    // Settings are written only when the audio flag or the MAC changed, not on every probe.
    if (device.hasAudio == probe.hasAudio && mac == saved->mac)
        co_return;
    const bool hasAudio = probe.hasAudio;
    const std::function<NetworkCamera(const NetworkCamera &)> noted = [hasAudio, mac](const NetworkCamera &camera) {
        NetworkCamera changed = camera.copyWith({.hasAudio = hasAudio});
        changed.mac = mac;
        return changed;
    };
    co_await _updateSaved(device, noted);
}

QCoro::Task<std::optional<NetworkCamera>> AppController::_updateSaved(
    CaptureDevice device, std::function<NetworkCamera(const NetworkCamera &)> change)
{
    if (!device.url)
        co_return std::nullopt;
    // Strips the network-camera prefix to get the saved id.
    const QString savedId = device.id().mid(CaptureDevice::kNetworkCameraPrefix.size());
    QList<NetworkCamera> saved = _settings.networkCameras();
    const auto at = std::ranges::find_if(saved, [&](const NetworkCamera &camera) { return camera.id == savedId; });
    if (at == saved.end())
        co_return std::nullopt;
    // The change is applied to the stored record, not to the device, and the whole list is written
    // back with it.
    const NetworkCamera updated = change(*at);
    *at = updated;

    QPointer<AppController> self(this);
    co_await _settings.setNetworkCameras(saved);
    if (!self)
        co_return std::nullopt;
    // The password is read again for the updated record, so the rebuilt device carries it.
    const QString key = updated.passwordKey();
    const std::optional<QString> password = co_await _secure.read(key);
    if (!self)
        co_return std::nullopt;

    const CaptureDevice rebuilt = updated.toDevice(password);
    // Every listed copy and the chosen camera are replaced, so the screens and the next probe use
    // the new record.
    for (CaptureDevice &camera : _cameras) {
        if (camera.id() == rebuilt.id())
            camera = rebuilt;
    }
    if (_camera && _camera->id() == rebuilt.id())
        _camera = rebuilt;
    // A change of audio can change what `microphones` offers, so the microphone is picked again.
    _pickMicrophone();
    emit changed();
    co_return updated;
}

bool AppController::_idleForDevices() const
{
    // Any start under way, or an engine that is live or starting, keeps preview, metering,
    // reprobes and searches off the devices.
    return !_starting && _status.phase != LivePhase::live && _status.phase != LivePhase::starting;
}

void AppController::_showPreview()
{
    // Nothing is shown without a chosen camera or while a broadcast holds the devices.
    if (!_camera || !_idleForDevices())
        return;
    detach(_engine.showPreview(*_camera, quality().fps, heightCap()), kTag, QStringLiteral("showPreview"));
}

void AppController::setPreviewWatched(bool watched)
{
    detach(_engine.setPreviewWatched(watched), kTag, QStringLiteral("setPreviewWatched"));
}

void AppController::_meterMicrophone()
{
    if (!_idleForDevices())
        return;
    // The optional microphone is handed on as it is, so no microphone is also handed on.
    detach(_engine.meterMicrophone(_microphone), kTag, QStringLiteral("meterMicrophone"));
}

// ---------------------------------------------------------------------------------------------
// Setters

QCoro::Task<> AppController::setCamera(std::optional<CaptureDevice> device)
{
    QPointer<AppController> self(this);
    // A pending reprobe belongs to the previous camera, so it is dropped before the switch.
    if (_reprobeTimer) {
        _reprobeTimer->stop();
        _reprobeTimer->deleteLater();
        _reprobeTimer = nullptr;
    }
    // Set before the stored id is written, though the screens only hear of it after the write.
    _camera = device;
    const std::optional<QString> id = device ? std::optional(device->id()) : std::nullopt;
    co_await _settings.setCameraId(id);
    if (!self)
        co_return;
    _pickMicrophone();
    emit changed();
    _meterMicrophone();
    // A camera last known to send no video is probed again instead of being answered from the
    // cache.
    bool force = false;
    if (device) {
        const auto noVideo = _noVideo.find(device->id());
        force = noVideo != _noVideo.end() && noVideo->second;
    }
    detach(_probeCamera(force), kTag, QStringLiteral("_probeCamera"));
    _showPreview();
}

QCoro::Task<> AppController::setMicrophone(std::optional<CaptureDevice> device)
{
    QPointer<AppController> self(this);
    _microphone = device;
    const std::optional<QString> id = device ? std::optional(device->id()) : std::nullopt;
    // The choice is stored under the network or the local key, matching where `_pickMicrophone`
    // reads it back.
    if (_camera && _camera->url)
        co_await _settings.setNetMicId(id);
    else
        co_await _settings.setMicId(id);
    if (!self)
        co_return;
    emit changed();
    _meterMicrophone();
}

QCoro::Task<> AppController::setQuality(StreamQuality preset)
{
    // Choosing the current preset changes nothing and probes nothing.
    if (preset == quality())
        co_return;
    QPointer<AppController> self(this);
    co_await _settings.setQualityId(preset.name);
    if (!self)
        co_return;
    // Modes are picked against the quality's height and rate, so every cached mode is dropped and
    // the camera is probed again.
    _modes.clear();
    emit changed();
    detach(_probeCamera(), kTag, QStringLiteral("_probeCamera"));
    _showPreview();
}

QCoro::Task<> AppController::setTitle(QString title)
{
    QPointer<AppController> self(this);
    // Each of these setters keeps the value at once and signals after the write, and only if the
    // controller still exists.
    _title = title;
    co_await _settings.setLastTitle(title);
    if (self)
        emit changed();
}

QCoro::Task<> AppController::setPrivateTest(bool on)
{
    QPointer<AppController> self(this);
    _privateTest = on;
    co_await _settings.setPrivateTest(on);
    if (self)
        emit changed();
}

QCoro::Task<> AppController::setRecordEnabled(bool on)
{
    QPointer<AppController> self(this);
    _recordEnabled = on;
    co_await _settings.setRecordEnabled(on);
    if (self)
        emit changed();
}

QCoro::Task<> AppController::setBondingEnabled(bool on)
{
    QPointer<AppController> self(this);
    // Bonding takes effect immediately; the stored value is only for the next start.
    _bonding.setEnabled(on);
    co_await _settings.setBondingEnabled(on);
    if (self)
        emit changed();
}

// Muting is not stored; a repeat of the current state does nothing.
QCoro::Task<> AppController::setMicMuted(bool muted)
{
    if (muted == _micMuted)
        co_return;
    _micMuted = muted;
    emit changed();
    _engine.setMicrophoneMuted(muted);
}

// ---------------------------------------------------------------------------------------------
// Network cameras

QCoro::Task<Result<void>> AppController::addNetworkCamera(NetworkCamera camera, std::optional<QString> password)
{
    QPointer<AppController> self(this);
    std::optional<QString> mac = camera.mac;
    // A camera handed in without a MAC gets one looked up from its host, if any is found.
    if (!mac) {
        mac = co_await _cameraSearch.macOf(camera.host);
        if (!self)
            co_return Err::of(kCameraNotAdded);
    }
    camera.mac = mac;

    // The password before the camera: a camera saved without the password it was checked with
    // would be refused at the next start, so nothing is saved when the store can't keep it. A
    // camera saved before may have a password to forget; a new one has none.
    const QString key = camera.passwordKey();
    // Cameras are the same when their ids are equal; a matching one is replaced.
    const auto same = [&](const NetworkCamera &other) { return other.id == camera.id; };
    const bool savedBefore = std::ranges::any_of(_settings.networkCameras(), same);
    // An empty password counts as none.
    const bool withPassword = password && !password->isEmpty();
    Result<void> kept = Ok();
    if (withPassword) {
        const QString value = *password;
        kept = co_await _secure.write(key, value);
    } else if (savedBefore) {
        kept = co_await _secure.remove(key);
    }
    if (!self)
        co_return Err::of(kCameraNotAdded);
    // A failure of the store ends the call before the settings are touched, so nothing is saved.
    if (!kept)
        co_return errorOf(kept);

    const QList<NetworkCamera> before = _settings.networkCameras();
    QList<NetworkCamera> saved = before;
    saved.removeIf(same);
    // The camera goes to the end of the list, also when it replaces an earlier record.
    saved.append(camera);
    const Result<void> listed = co_await _settings.setNetworkCameras(saved);
    if (!self)
        co_return Result<void>(listed);
    // The earlier list is written back. The password is removed only if this call wrote it and no
    // earlier save of the camera needs it.
    if (!listed) {
        // Not in the file, so gone at the next start: no later write may store it, and its
        // password goes too unless an earlier save of the camera still needs it.
        co_await _settings.setNetworkCameras(before);
        if (withPassword && !savedBefore && self)
            co_await _secure.remove(key);
        co_return errorOf(listed);
    }
    Log::i(kTag, QStringLiteral("added Wi-Fi camera ") + camera.name + QStringLiteral(" (") + camera.brand().label +
                     QStringLiteral(")"));
    const std::optional<QString> cameraBefore = _settings.cameraId();
    const Result<void> chosen = co_await _settings.setCameraId(camera.toDevice().id());
    if (!self)
        co_return Result<void>(chosen);
    // Saved, but not chosen at the next start: not chosen now either.
    if (!chosen)
        co_await _settings.setCameraId(cameraBefore);
    if (!self)
        co_return Result<void>(chosen);
    // Dropping the current camera lets `_pick` go by the stored id, which is now the new camera,
    // rather than keep the old one.
    _camera.reset();
    co_await refreshDevices();
    co_return Result<void>(chosen);
}

QCoro::Task<CameraProbe> AppController::testNetworkCamera(NetworkCamera camera, std::optional<QString> password)
{
    // The device is built with the password as given; nothing is stored or listed.
    const CaptureDevice device = camera.toDevice(password);
    co_return co_await _engine.probeCamera(device);
}

QCoro::Task<> AppController::removeNetworkCamera(QString id)
{
    QList<NetworkCamera> saved = _settings.networkCameras();
    const auto at = std::ranges::find_if(saved, [&](const NetworkCamera &camera) { return camera.id == id; });
    // An unknown id removes nothing and lists no devices.
    if (at == saved.end())
        co_return;
    const NetworkCamera removed = *at;
    saved.erase(at);

    QPointer<AppController> self(this);
    const QString key = removed.passwordKey();
    // The password is removed before the list is written.
    co_await _secure.remove(key);
    if (!self)
        co_return;
    co_await _settings.setNetworkCameras(saved);
    if (!self)
        co_return;
    Log::i(kTag, QStringLiteral("removed Wi-Fi camera ") + removed.name);
    // A removed chosen camera is dropped, so the listing picks the stored or the first one.
    if (_camera && _camera->id() == removed.toDevice().id())
        _camera.reset();
    co_await refreshDevices();
}

// ---------------------------------------------------------------------------------------------
// Switching cameras while live, and camera controls

QList<CaptureDevice> AppController::_flippable() const
{
    // Cameras of the same sort are those whose URL presence matches the chosen one's: network with
    // network, local with local.
    const bool network = _camera && _camera->url;
    QList<CaptureDevice> sameSort;
    for (const CaptureDevice &camera : _cameras) {
        if (camera.url.has_value() == network)
            sameSort.append(camera);
    }
    return sameSort;
}

bool AppController::canFlipCamera() const
{
    // Needs a live broadcast, an engine that can switch while live, and at least two cameras of
    // the same sort.
    return _status.phase == LivePhase::live && _engine.canSwitchCameraLive() && _flippable().size() > 1;
}

QCoro::Task<> AppController::flipCamera()
{
    if (!canFlipCamera())
        co_return;
    const QList<CaptureDevice> cameras = _flippable();
    qsizetype next = 0;
    if (_camera) {
        const QString id = _camera->id();
        const auto at = std::ranges::find_if(cameras, [&](const CaptureDevice &camera) { return camera.id() == id; });
        // Steps to the next camera, wrapping round: with [A, B, C] and C chosen, (2 + 1) % 3 = 0
        // gives A. A chosen camera not in the list gives the first.
        if (at != cameras.end())
            next = (std::distance(cameras.begin(), at) + 1) % cameras.size();
    }
    const CaptureDevice target = cameras.at(next);

    QPointer<AppController> self(this);
    const bool switched = co_await _engine.switchCamera(target);
    if (!self)
        co_return;
    // On failure the chosen camera stays as it was and the user is told.
    if (!switched) {
        _notice = QStringLiteral("Couldn't switch to ") + target.name + QStringLiteral(".");
        emit changed();
        co_return;
    }
    // The choice changes only once the engine has switched.
    _camera = target;
    const std::optional<QString> targetId = target.id();
    co_await _settings.setCameraId(targetId);
    if (!self)
        co_return;
    emit changed();
    co_await refreshCameraControls();
}

QCoro::Task<> AppController::refreshCameraControls()
{
    QPointer<AppController> self(this);
    const std::optional<CameraControls> controls = co_await _engine.cameraControls();
    if (!self)
        co_return;
    Q_UNUSED(controls); // this platform has none
    // Any controls held are dropped, and the signal goes out only when there were some.
    if (_cameraControls) {
        _cameraControls.reset();
        emit cameraControlsChanged();
    }
}

void AppController::focusAt(double, double) {}

void AppController::setZoom(double) {}

} // namespace beamup
