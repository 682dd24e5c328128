// The destinations, the readiness rules and their sentences, the quality texts, the recording name
// and the diagnostics of AppController.
#include "state/app_controller.h"

#include "core/app_config.h"
#include "core/log.h"
#include "services/bonding/bonding.h"
#include "services/ffmpeg/broadcast_watch.h"
#include "services/platforms/custom_rtmp_connector.h"
#include "services/relay/stream_engine.h"
#include "services/store/settings_store.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace beamup {

namespace {

const QString kTag = QStringLiteral("app");

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Which destinations are shown and ready

void AppController::_follow(PlatformConnector *connector)
{
    // Each change in a connector's name, account label, attention message or status is passed on
    // as the controller's one changed signal, so every text built from connectors is worked out
    // again.
    QObject::connect(connector, &PlatformConnector::displayNameChanged, this, &AppController::changed);
    QObject::connect(connector, &PlatformConnector::accountLabelChanged, this, &AppController::changed);
    QObject::connect(connector, &PlatformConnector::attentionMessageChanged, this, &AppController::changed);
    QObject::connect(connector, &PlatformConnector::statusChanged, this, &AppController::changed);
}

// True when some available built-in connector has this kind; connectors() then hides custom
// connectors of that kind, because the built-in one stands in for them.
bool AppController::_automatic(const QString &kind) const
{
    return std::ranges::any_of(_builtInConnectors, [&](const PlatformConnector *connector) {
        return connector->isAvailable() && connector->kind() == kind;
    });
}

QList<PlatformConnector *> AppController::connectors() const
{
    // The shown list has the available built-in connectors first, then each custom connector whose
    // kind no available built-in covers. Hidden custom connectors stay in _customConnectors, so
    // they are still stored and still count against the limit.
    QList<PlatformConnector *> shown;
    for (PlatformConnector *connector : _builtInConnectors) {
        if (connector->isAvailable())
            shown.append(connector);
    }
    for (CustomRtmpConnector *connector : _customConnectors) {
        if (!_automatic(connector->kind()))
            shown.append(connector);
    }
    return shown;
}

PlatformConnector *AppController::connectorWithId(const QString &id) const
{
    // Only shown connectors are searched, so the id of a hidden custom connector gives nullptr; if
    // two shown connectors share an id, the first in connectors() order is returned.
    const QList<PlatformConnector *> shown = connectors();
    const auto found =
        std::ranges::find_if(shown, [&](const PlatformConnector *connector) { return connector->id() == id; });
    return found == shown.end() ? nullptr : *found;
}

QList<CustomRtmpConnector *> AppController::customConnectors() const
{
    // Every custom connector is returned, including those hidden by an available built-in of the
    // same kind.
    return _customConnectors;
}

QList<DestinationPreset> AppController::offeredPresets() const
{
    // The offer depends on whether Facebook and Twitch are already covered by a built-in
    // connector.
    return DestinationPreset::offered(hasAutomaticFacebook(), hasAutomaticTwitch());
}

QList<PlatformConnector *> AppController::_ready() const
{
    // A connector is ready when it is shown, its id is in _enabled and it is connected. One that
    // is switched on but signed out or needing reconnect is left out here; blockedReason reports
    // that case separately.
    QList<PlatformConnector *> ready;
    for (PlatformConnector *connector : connectors()) {
        if (_enabled.contains(connector->id()) && connector->status() == ConnectionStatus::connected)
            ready.append(connector);
    }
    return ready;
}

QList<CustomRtmpConnector *> AppController::needingFreshKey() const
{
    // During a private test no destination is asked for a fresh key.
    if (_privateTest)
        return {};
    QList<CustomRtmpConnector *> needing;
    for (PlatformConnector *connector : _ready()) {
        // qobject_cast gives null for built-in connectors, so only ready custom destinations are
        // checked.
        auto *custom = qobject_cast<CustomRtmpConnector *>(connector);
        if (custom && custom->needsFreshKey())
            needing.append(custom);
    }
    return needing;
}

// ---------------------------------------------------------------------------------------------
// Readiness

std::optional<QString> AppController::blockedReason() const
{
    // An empty string, not nullopt, means blocked with nothing to tell the user: while loading or
    // starting, and in any live phase other than idle or failed. canBeamup treats any value as
    // blocked.
    if (_loading || _starting)
        return QString();
    if (_status.phase != LivePhase::idle && _status.phase != LivePhase::failed)
        return QString();
    // The checks run in a fixed order and the first that fails gives the sentence, so the user
    // meets one problem at a time: camera, its picture, microphone, reconnects, ready
    // destinations, test run, then title.
    if (!_camera)
        return QStringLiteral("Connect a camera to get started.");
    // A camera with a url supplies its own problem text when it sends no video; the general
    // sentence is used only when it has none.
    if (_camera->url && cameraNoVideo())
        return cameraProblem().value_or(QStringLiteral("The camera isn't sending a picture yet."));
    // The OBS hint is checked before the general no-video sentence, since both cases have no
    // video.
    if (cameraNoVideo() && _cameraIsObs())
        return QStringLiteral("The OBS Virtual Camera isn't switched on. In OBS, click Start Virtual Camera — this "
                              "will update by itself.");
    if (cameraNoVideo())
        return QStringLiteral(
            "Your camera isn't sending any video. Check it's plugged in and not being used by another app.");
    if (!_microphone)
        return QStringLiteral("Connect a microphone to get started.");
    // An enabled destination that needs a reconnect blocks even when others are ready; only the
    // first one in connectors() order is named.
    for (PlatformConnector *connector : connectors()) {
        if (_enabled.contains(connector->id()) && connector->status() == ConnectionStatus::needsReconnect)
            return connector->displayName() +
                   QStringLiteral(" needs you to sign in again — tap Reconnect, or switch it off.");
    }
    const QList<PlatformConnector *> ready = _ready();
    if (ready.isEmpty())
        return QStringLiteral("Choose at least one place to go live.");
    // A test run needs at least one ready destination that supports a private test; when none
    // does, _testRunBlocked picks the advice.
    if (_privateTest &&
        std::ranges::none_of(ready, [](const PlatformConnector *connector) { return connector->supportsPrivateTest(); }))
        return _testRunBlocked();
    // A title of only spaces counts as empty.
    if (_title.trimmed().isEmpty())
        return QStringLiteral("Give your stream a title.");
    return std::nullopt;
}

// What to do about a test run that nothing ready can carry: switch YouTube on where it is
// connected, connect it where it is offered, else turn the test run off.
QString AppController::_testRunBlocked() const
{
    const QList<PlatformConnector *> shown = connectors();
    // Only the first shown connector of kind "youtube" is looked at: none shown gives the turn-off
    // advice, connected gives switch-on, any other status gives connect.
    const auto youTube = std::ranges::find_if(shown, [](const PlatformConnector *connector) {
        return connector->kind() == QLatin1String("youtube");
    });
    const QString why = QStringLiteral("A test run only works with YouTube. ");
    if (youTube == shown.end())
        return why + QStringLiteral("Turn off the test run to go live.");
    if ((*youTube)->status() == ConnectionStatus::connected)
        return why + QStringLiteral("Switch YouTube on, or turn off the test run.");
    return why + QStringLiteral("Connect YouTube, or turn off the test run.");
}

bool AppController::canBeamup() const
{
    // Blocked whenever blockedReason holds any value, even an empty string, and also while loading
    // or after a fatal error.
    return !blockedReason() && !_loading && !_fatalError;
}

// ---------------------------------------------------------------------------------------------
// Quality texts

QList<PlatformConnector *> AppController::_counted() const
{
    // Before a start, the texts count what is ready now; from the start until live they count the
    // connectors actually started, so later switches on the screen don't change the shown rate or
    // upload.
    if (!_starting && _status.phase != LivePhase::live && _status.phase != LivePhase::starting)
        return _ready();
    QList<PlatformConnector *> started;
    // _started holds guarded pointers; a connector deleted since the start reads as null and is
    // skipped.
    for (const QPointer<PlatformConnector> &connector : _started) {
        if (connector)
            started.append(connector);
    }
    return started;
}

StreamQuality::Bitrate AppController::encodeBitrate() const
{
    QStringList kinds;
    // Each counted connector adds its kind, duplicates included; StreamQuality::bitrateFor chooses
    // the rate for the chosen quality across these kinds and may name the kind that limits it.
    for (const PlatformConnector *connector : _counted())
        kinds.append(connector->kind());
    return StreamQuality::bitrateFor(quality(), kinds);
}

QString AppController::bitrateNote() const
{
    // The sentence covers the ready destinations, but the rate and upload count come from
    // _counted, which after a start are the started connectors.
    return _bitrateNote(readyCount(), _uploadCount());
}

QString AppController::bitrateNoteWithUpload() const
{
    const int ready = readyCount();
    // With fewer than two ready, the note is written as if two were, so the upload part still
    // shows. Without the relay that is two uploads; with it, the present upload count but at least
    // one. For example, with the relay and nothing ready, _uploadCount gives 0 and the note uses
    // 1.
    if (ready >= 2)
        return bitrateNote();
    return _bitrateNote(2, AppConfig::current().hasRelay() ? std::max(_uploadCount(), 1) : 2);
}

QString AppController::_bitrateNote(int ready, int uploads) const
{
    // The rate comes from the counted connectors, not from the ready count passed in.
    const StreamQuality::Bitrate bitrate = encodeBitrate();
    QString note = QStringLiteral("About ") + StreamQuality::mbps(bitrate.kbps) + QStringLiteral(" to each destination");
    if (bitrate.limitedBy) {
        // limitedBy holds a kind; the sentence uses the display name of the first shown connector
        // of that kind, or the kind itself when none is shown.
        QString name = *bitrate.limitedBy;
        for (const PlatformConnector *connector : connectors()) {
            if (connector->kind() == *bitrate.limitedBy) {
                name = connector->displayName();
                break;
            }
        }
        note += QStringLiteral(" (") + name + QStringLiteral("'s limit)");
    }
    // How the upload is made: one upload per destination, or through the relay one per picture
    // shape; each at the rate, a fifth more for the ups and downs of the connection, and the sum
    // rounded up to a half megabit.
    if (ready >= 2) {
        note += QStringLiteral(". %1 destinations need about ").arg(ready) +
                StreamQuality::uploadNeeded(bitrate.kbps, uploads) + QStringLiteral(" of upload (%1 × ").arg(uploads) +
                StreamQuality::mbps(bitrate.kbps) +
                (AppConfig::current().hasRelay() ? QStringLiteral(" through the relay") : QString()) +
                QStringLiteral(", a fifth more to spare, rounded up)");
    }
    return note;
}

int AppController::_uploadCount() const
{
    // Without the relay, each counted destination is its own upload. With it, there is one upload
    // per picture shape: one if any counted custom destination has an upright preset, and one if
    // any counted destination is not upright, built-in ones included. For example, two wide and
    // one upright give 2, three wide give 1, and none counted gives 0.
    const QList<PlatformConnector *> counted = _counted();
    if (!AppConfig::current().hasRelay())
        return int(counted.size());
    const auto upright = [](const PlatformConnector *connector) {
        const auto *custom = qobject_cast<const CustomRtmpConnector *>(connector);
        return custom && custom->preset().upright;
    };
    const bool anyUpright = std::ranges::any_of(counted, upright);
    const bool anyWide = !std::ranges::all_of(counted, upright);
    return int(anyUpright) + int(anyWide);
}

QString AppController::qualityShown() const
{
    // Shows the preset's label unless the camera falls short of the preset's height or frame rate,
    // and then shows what will really be streamed. With no known camera mode the label is shown.
    const StreamQuality preset = quality();
    const std::optional<CameraMode> mode = cameraMode();
    if (!mode)
        return preset.label;
    const Streamed streamed = _streamed(*mode);
    // For example, a 1080p 30 fps preset on a camera giving 720 lines at 30 fps shows "720p, 30
    // fps (the camera's most)".
    if (streamed.height >= preset.height && streamed.fps >= preset.fps)
        return preset.label;
    return QStringLiteral("%1p, %2 fps (the camera's most)").arg(streamed.height).arg(streamed.fps);
}

QList<StreamQuality> AppController::qualityOptions() const
{
    // The options come from StreamQuality alone and do not depend on the camera.
    return StreamQuality::offeredFor();
}

std::optional<QString> AppController::streamQuality() const
{
    const std::optional<CameraMode> mode = cameraMode();
    // There is no text until the current camera's mode is known.
    if (!mode)
        return std::nullopt;
    return _streamText(*mode);
}

AppController::Streamed AppController::_streamed(const CameraMode &mode) const
{
    const StreamQuality preset = quality();
    // The size is the mode's output size under heightCap().
    const auto [width, height] = mode.outputSize(heightCap());
    // The preset's frame rate is kept when the camera reaches it within half a frame, otherwise
    // the camera's rate rounded. For example, with a 30 fps preset, 29.97 is at least 29.5 and
    // gives 30, while 24.2 gives 24.
    const long fps = mode.maxFps >= preset.fps - 0.5 ? preset.fps : std::lround(mode.maxFps);
    return {.width = width, .height = height, .fps = int(fps)};
}

QString AppController::_streamText(const CameraMode &mode) const
{
    const Streamed streamed = _streamed(mode);
    return QStringLiteral("%1×%2, %3 fps").arg(streamed.width).arg(streamed.height).arg(streamed.fps);
}

// ---------------------------------------------------------------------------------------------
// Camera getters

bool AppController::usingTestPicture() const
{
    return _camera && _camera->isTest();
}

bool AppController::cameraModeKnown() const
{
    // The mode is known once _modes has an entry for the current camera's id.
    return _camera && _modes.contains(_camera->id());
}

bool AppController::cameraNoVideo() const
{
    if (!_camera)
        return false;
    // A camera with no entry has not been reported as silent, so it counts as sending video.
    const auto noVideo = _noVideo.find(_camera->id());
    return noVideo != _noVideo.end() && noVideo->second;
}

std::optional<QString> AppController::cameraProblem() const
{
    if (!_camera)
        return std::nullopt;
    const auto problem = _problems.find(_camera->id());
    // A camera with no entry in _problems has no problem text.
    return problem == _problems.end() ? std::nullopt : problem->second;
}

bool AppController::_cameraIsObs() const
{
    // Decided from the camera's name alone.
    return _camera && BroadcastWatch::isObsVirtualCamera(_camera->name);
}

// ---------------------------------------------------------------------------------------------
// Switching, signing in, adding and removing destinations

QCoro::Task<Result<void>> AppController::toggleDestination(QString id, bool on, RefusalLog refusals)
{
    // Adding only when absent keeps _enabled free of duplicates; removing takes out every copy.
    if (on && !_enabled.contains(id))
        _enabled.append(id);
    if (!on)
        _enabled.removeAll(id);
    // The controller can be destroyed while the store is awaited; self guards the signal, and the
    // store's result is returned either way.
    QPointer<AppController> self(this);
    const Result<void> stored = co_await _storeEnabled(refusals);
    if (self)
        emit changed();
    co_return Result<void>(stored);
}

QCoro::Task<Result<void>> AppController::connect(PlatformConnector *connector)
{
    QPointer<AppController> self(this);
    // Both the controller and the connector may be destroyed during sign-in; then the sign-in
    // result is returned and nothing is switched on.
    QPointer<PlatformConnector> signingIn(connector);
    // Emitted before the await, so views can redraw while the sign-in runs.
    emit changed();
    Result<void> result = co_await connector->connect();
    if (!self || !signingIn)
        co_return result;
    const QString id = signingIn->id();
    // On success the destination is switched on and stored; the store's own result is not
    // returned, only the sign-in result.
    if (result)
        co_await toggleDestination(id, true);
    if (self)
        emit changed();
    co_return result;
}

void AppController::cancelConnect(PlatformConnector *connector)
{
    connector->cancelConnect();
}

QCoro::Task<> AppController::disconnect(PlatformConnector *connector)
{
    QPointer<AppController> self(this);
    // The id is read before the await; after it, only the controller is checked before the
    // destination is switched off and stored.
    const QString id = connector->id();
    co_await connector->disconnect();
    if (self)
        co_await toggleDestination(id, false);
}

std::unique_ptr<CustomRtmpConnector> AppController::draftDestination(const DestinationPreset &preset)
{
    // Named after the time, but never after a destination that is kept, shown or not: its
    // secrets would be written over.
    const auto taken = [this](const QString &id) {
        return std::ranges::any_of(_customConnectors, [&](const CustomRtmpConnector *c) { return c->id() == id; })
               || std::ranges::any_of(_unshownDestinations, [&](const SavedDestination &d) { return d.id == id; });
    };
    // The id comes from the clock in microseconds. On a clash the time moves on one microsecond at
    // a time until the id is free among both kept and unshown destinations. The new connector
    // belongs to the caller until it is committed.
    std::chrono::microseconds at = _clock.sinceEpoch();
    QString id = CustomRtmpConnector::newId(at);
    while (taken(id))
        id = CustomRtmpConnector::newId(++at);
    return std::make_unique<CustomRtmpConnector>(id, preset, _secure, _clock);
}

Result<void> AppController::roomForDestination() const
{
    // Every custom connector counts, shown or hidden; unshown saved destinations do not.
    if (_customConnectors.size() >= kMaxCustomDestinations)
        return Err::of(kNoRoomForDestination);
    return Ok();
}

QCoro::Task<Result<void>> AppController::commitDestination(CustomRtmpConnector *connector)
{
    // The name is read before the await, because _commit may schedule the connector for deletion
    // or hand it back to the caller.
    const QString named = connector->namedInLog();
    const Result<void> committed = co_await _commit(connector);
    // The log says which destination was refused and why, in this one line: the settings store
    // leaves it to us.
    if (!committed)
        Log::w(kTag, named + QStringLiteral(" not added: ") + committed.error().toString());
    co_return Result<void>(committed);
}

QCoro::Task<Result<void>> AppController::_commit(CustomRtmpConnector *connector)
{
    const QString id = connector->id();
    // If the id is already listed, the listed connector is just switched on and stored; a
    // different object carrying the same id is scheduled for deletion, since the listed one stays.
    const auto listed =
        std::ranges::find_if(_customConnectors, [&](const CustomRtmpConnector *other) { return other->id() == id; });
    QPointer<AppController> self(this);
    if (listed != _customConnectors.end()) {
        if (*listed != connector)
            connector->deleteLater();
        co_return co_await toggleDestination(id, true, RefusalLog::byCaller);
    }
    // A full list refuses before any change of owner, so the caller still owns the connector.
    if (const Result<void> room = roomForDestination(); !room)
        co_return room;
    // From here the controller owns the connector, follows its changes and lists it as switched
    // on, before both lists are written together.
    connector->setParent(this);
    _customConnectors.append(connector);
    _follow(connector);
    if (!_enabled.contains(id))
        _enabled.append(id);
    const Result<void> stored = co_await _storeDestinations(RefusalLog::byCaller);
    if (!self)
        co_return Result<void>(stored);
    if (!stored) {
        // Not in the file, so gone at the next start: the caller keeps it, and no later write
        // may store it either.
        _customConnectors.removeAll(connector);
        _enabled.removeAll(id);
        QObject::disconnect(connector, nullptr, this, nullptr);
        connector->setParent(nullptr);
        // The lists are written again without the connector, so the file matches memory; this
        // second write logs its own refusals, while the first write's refusal is returned to the
        // caller.
        co_await _storeDestinations(RefusalLog::byStore);
        if (self)
            emit changed();
        // The error returned is the first write's, not the second's.
        co_return errorOf(stored);
    }
    emit changed();
    co_return Ok();
}

QCoro::Task<> AppController::removeDestination(CustomRtmpConnector *connector)
{
    QPointer<AppController> self(this);
    // The connector is disconnected first; then every listed connector with this id is scheduled
    // for deletion and removed, the custom list is rewritten, and the id is switched off, which
    // rewrites the enabled list.
    const QString id = connector->id();
    co_await connector->disconnect();
    if (!self)
        co_return;
    // std::as_const keeps the loop from detaching the Qt list.
    for (CustomRtmpConnector *listed : std::as_const(_customConnectors)) {
        if (listed->id() == id)
            listed->deleteLater();
    }
    _customConnectors.removeIf([&](const CustomRtmpConnector *listed) { return listed->id() == id; });
    co_await _storeCustom(RefusalLog::byStore);
    if (self)
        co_await toggleDestination(id, false);
}

QCoro::Task<Result<void>> AppController::_storeDestinations(RefusalLog refusals)
{
    // Both begun before either is awaited: they go to the file together.
    QCoro::Task<Result<void>> custom = _storeCustom(refusals);
    QCoro::Task<Result<void>> enabled = _storeEnabled(refusals);
    const Result<void> customStored = co_await std::move(custom);
    const Result<void> enabledStored = co_await std::move(enabled);
    // When both writes fail, the custom list's error is the one returned.
    co_return customStored ? enabledStored : customStored;
}

QCoro::Task<Result<void>> AppController::_storeCustom(RefusalLog refusals)
{
    QList<SavedDestination> saved;
    // Shown and hidden custom connectors are saved by id and kind, followed by the unshown saved
    // destinations, so those are never dropped by a write.
    for (const CustomRtmpConnector *connector : _customConnectors)
        saved.append({connector->id(), connector->kind()});
    saved.append(_unshownDestinations);
    co_return co_await _settings.setCustomDestinations(saved, refusals);
}

QCoro::Task<Result<void>> AppController::_storeEnabled(RefusalLog refusals)
{
    // Switches for unshown destinations are added back, so writing the enabled list never loses
    // them; the set also drops duplicates.
    const QSet<QString> stored = QSet<QString>(_enabled.begin(), _enabled.end()) | _unshownEnabled;
    co_return co_await _settings.setEnabledDestinations(stored, refusals);
}

// ---------------------------------------------------------------------------------------------
// The recording's name

QString AppController::recordingName(const QString &title, const QDateTime &time)
{
    // Control characters and the characters not allowed in Windows file names become spaces;
    // simplified() then joins runs of spaces and trims both ends.
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    QString cleaned = title;
    for (QChar &c : cleaned) {
        if (c.unicode() < 32 || forbidden.contains(c))
            c = QLatin1Char(' ');
    }
    cleaned = cleaned.simplified();
    if (cleaned.size() > kTitleCut) {
        // Never keep half of a character written as two code units.
        const qsizetype cut = cleaned.at(kTitleCut - 1).isHighSurrogate() ? kTitleCut - 1 : kTitleCut;
        // trimmed() drops a space that the cut may leave at the end.
        cleaned = cleaned.left(cut).trimmed();
    }
    // Month, day, hour and minute are padded to two digits, and the time uses a hyphen, because a
    // colon is not allowed in a file name.
    const QString stamp = QStringLiteral("%1-%2-%3 %4-%5")
                              .arg(time.date().year())
                              .arg(time.date().month(), 2, 10, QLatin1Char('0'))
                              .arg(time.date().day(), 2, 10, QLatin1Char('0'))
                              .arg(time.time().hour(), 2, 10, QLatin1Char('0'))
                              .arg(time.time().minute(), 2, 10, QLatin1Char('0'));
    // A title that cleans down to nothing, such as "?/", is replaced by "Beamup" before the stamp.
    if (cleaned.isEmpty())
        return QStringLiteral("Beamup ") + stamp;
    return cleaned + QLatin1Char(' ') + stamp;
}

QString AppController::freeRecordingName(const QString &folder, const QString &name)
{
    const QDir dir(folder);
    // Only .mp4 files in the folder are looked at. A candidate is taken by "candidate.mp4" or by
    // "candidate part N.mp4" with N made only of digits.
    const QStringList recordings = dir.entryList({QStringLiteral("*.mp4")}, QDir::Files);
    const auto taken = [&](const QString &candidate) {
        const QString partPrefix = candidate + QStringLiteral(" part ");
        return std::ranges::any_of(recordings, [&](const QString &file) {
            if (file == candidate + QStringLiteral(".mp4"))
                return true;
            if (!file.startsWith(partPrefix))
                return false;
            // chopped(4) drops ".mp4"; the file filter above guarantees that ending, and
            // "candidate part .mp4" leaves an empty number and does not count.
            const QString number = file.mid(partPrefix.size()).chopped(4);
            return !number.isEmpty() && std::ranges::all_of(number, [](QChar c) { return c.isDigit(); });
        });
    };
    QString candidate = name;
    // Tries the name, then "name (2)", "name (3)" and so on. For example, with "Show.mp4" and
    // "Show (2) part 1.mp4" present, "Show" and "Show (2)" are taken and "Show (3)" is returned.
    for (int n = 2; taken(candidate); ++n)
        candidate = name + QStringLiteral(" (%1)").arg(n);
    return candidate;
}

// ---------------------------------------------------------------------------------------------
// Diagnostics

QString AppController::diagnostics() const
{
    // One line per setting, then the shown destinations indented, the live phase and the log,
    // joined by newlines and ending with one.
    const AppConfig &config = AppConfig::current();
    const std::optional<CameraMode> mode = cameraMode();
    QStringList lines;
    lines << QStringLiteral("Beamup diagnostics");
    lines << QStringLiteral("time: ") + _clock.now().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    lines << QStringLiteral("youtube configured: ") + boolText(config.youTubeOn());
    lines << QStringLiteral("facebook automatic: ") + boolText(config.hasFacebook());
    // "null" marks a missing camera, and "default" marks a camera mode that is not known yet.
    lines << QStringLiteral("camera: ") + (_camera ? _camera->name : QStringLiteral("null")) + QStringLiteral(" mode: ") +
                 (mode ? mode->toString() : QStringLiteral("default"));
    lines << QStringLiteral("quality: ") + quality().name + QStringLiteral(" -> ") +
                 streamQuality().value_or(QStringLiteral("?")) + QStringLiteral(", %1k").arg(encodeBitrate().kbps);
    lines << QStringLiteral("microphone: ") + (_microphone ? _microphone->name : QStringLiteral("null")) +
                 (_micMuted ? QStringLiteral(" (muted)") : QString());
    lines << QStringLiteral("recording: ") + boolText(_recordEnabled);
    lines << QStringLiteral("bonding: ") + boolText(_bonding.bondingActive());
    lines << QStringLiteral("destinations:");
    // Only shown connectors are listed, so custom destinations hidden by a built-in one do not
    // appear.
    for (const PlatformConnector *connector : connectors())
        lines << QStringLiteral("  ") + connector->kind() + QLatin1Char(' ') + connectionStatusName(connector->status()) +
                     QStringLiteral(" enabled=") + boolText(_enabled.contains(connector->id()));
    lines << QStringLiteral("status: ") + livePhaseName(_status.phase);
    lines << QStringLiteral("--- log ---");
    lines << Log::dump();
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace beamup
