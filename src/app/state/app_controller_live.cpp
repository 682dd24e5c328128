// Going live, following the broadcast while it runs, and ending it: the part of AppController
// that drives the destinations and the engine through one broadcast.
#include "state/app_controller.h"

#include "core/clock.h"
#include "core/detach.h"
#include "core/log.h"
#include "core/task_group.h"
#include "services/ffmpeg/live_engine.h"
#include "services/platforms/custom_rtmp_connector.h"
#include "services/relay/stream_engine.h"
#include "state/completer.h"

#include <QScopeGuard>

#include <algorithm>
#include <exception>
#include <map>
#include <utility>

namespace beamup {

namespace {

const QString kTag = QStringLiteral("app");

// What a live destination says while its upload can't keep up with the broadcast.
QString tooSlowSentence(const QString &label)
{
    return QStringLiteral("Your upload can't keep up with ") + label
         + QStringLiteral(", so viewers there miss moments of the broadcast.");
}

QString reconnectingSentence(const QString &label)
{
    // Message for the reconnecting phase. It stays until _onTargetRecovered replaces it with the
    // missed-time sentence or clears it.
    return QStringLiteral("The connection to ") + label + QStringLiteral(" dropped. Reconnecting…");
}

// Nothing reconnects it: the connection it has may come back by itself, else it is dropped.
QString heldUpSentence(const QString &label)
{
    // Shown with the heldUp phase. The label appears twice because the sentence names the
    // destination both where it carries on and where it is dropped.
    return QStringLiteral("Nothing is getting through to ") + label
         + QStringLiteral(" right now. It carries on by itself once the connection is back; after a minute without it, ")
         + label + QStringLiteral(" is dropped.");
}

// An ingest that refuses the stream, and what to check.
QString refusedSentence(const QString &label)
{
    // The same wording is used by askedAgainSentence and by droppedBecause for SenderEnd::refused,
    // so it must read well both on its own and with more text after it.
    return label + QStringLiteral(" refused the stream. Check its stream key, and that it isn't already live from "
                                  "somewhere else.");
}

// The same while the ingest is asked again.
QString askedAgainSentence(const QString &label)
{
    // Used while the destination is only held up, not dropped. The refusal text comes first, then
    // the note that the ingest is asked again.
    return refusedSentence(label) + QStringLiteral(" Beamup keeps asking, so it goes live once ") + label
         + QStringLiteral(" takes it.");
}

// Why a destination was dropped, in one sentence: its connection, or what the sending part found.
QString droppedBecause(const LiveDestination &destination)
{
    const QString &label = destination.label;
    // No senderEnd means the drop came from _onTargetFailed, which gives no reason. In that case
    // only the lost connection can be named.
    if (!destination.senderEnd)
        return QStringLiteral("Lost the connection to ") + label + QStringLiteral(".");
    switch (*destination.senderEnd) {
    case SenderEnd::address:
        // addressProblem is whatever _onTargetSenderEnded stored with this reason. It is appended
        // as a second sentence.
        return QStringLiteral("Beamup can't send to ") + label + QStringLiteral(". ") + destination.addressProblem;
    case SenderEnd::unreachable:
        return QStringLiteral("Beamup couldn't reach the server of ") + label
             + QStringLiteral(", or it didn't answer as a streaming server does. Check its server address.");
    case SenderEnd::refused:
        return refusedSentence(label);
    case SenderEnd::gone:
        return QStringLiteral("Nothing got through to ") + label + QStringLiteral(" for a minute, so it was dropped.");
    // SenderEnd::fault, like any value outside the listed cases, falls through to the sentence
    // after the switch.
    case SenderEnd::fault:
        break;
    }
    return QStringLiteral("Beamup stopped sending to ") + label
         + QStringLiteral(" because of a fault of its own, not of your connection.");
}

// A dropped output is not taken up again during the broadcast: the user must know that waiting
// won't bring it back, and why it went.
QString lostSentence(const LiveDestination &destination, bool othersLive)
{
    // othersLive is computed by _tellWhoIsLost. Example: with two destinations, the first drop
    // gets "The others are still live."; when the second drops, both sentences are rewritten
    // without it.
    return droppedBecause(destination) + QStringLiteral(" It stays off until your next broadcast.")
         + (othersLive ? QStringLiteral(" The others are still live.") : QString());
}

// A destination back after nothing got through, until its next news.
QString backSentence(const QString &label, qint64 missedS)
{
    // missedS comes from _onTargetRecovered already rounded to whole seconds. It is only passed
    // here when it is above zero.
    return label + QStringLiteral(" is back. Viewers there missed %1 s of the broadcast.").arg(missedS);
}

// The camera's name for the sentences about it.
QString cameraName(const std::optional<CaptureDevice> &camera)
{
    // Fallback name used when no camera is chosen, so every camera sentence still starts with a
    // subject.
    return camera ? camera->name : QStringLiteral("The camera");
}

qint64 wholeSeconds(std::chrono::milliseconds duration)
{
    // duration_cast truncates toward zero. For example, 1999 ms gives 1 s and 999 ms gives 0 s.
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

} // namespace

// What the begin stage gathered, in begin order.
struct AppController::Begun {
    // Targets of all begun connectors, flattened. One connector may give several. A target's
    // position here becomes its LiveDestination::index, and the engine is started with this same
    // list.
    QList<StreamTarget> targets;
    // The connector of each target, at the target's position.
    QList<QPointer<PlatformConnector>> owners;
    // Connectors whose beginBroadcast succeeded, in begin order. They are ended again if the start
    // is abandoned; otherwise they become _started.
    QList<QPointer<PlatformConnector>> started;
    // Notes of the destinations and the lines of those that failed to begin.
    QStringList messages;
    // URLs to open once live. Duplicates across connectors are opened only once.
    QList<QUrl> toOpen;
    // Keyed by connector id. Every target of that connector starts in waitingOnYou with this
    // message.
    std::map<QString, QString> waiting;
    // The connector's own link, or failing that its first openAfterStart URL.
    std::map<QString, QUrl> links;
};

// Starts a new broadcast. It replaces the session and start completers, runs _beamUp, and tears
// everything down if the flow throws. It then hands camera and microphone back when nothing went
// live, and finally completes _startDone, which a cancelling stop() waits on.
QCoro::Task<> AppController::beamUp(QSet<QString> leftOut)
{
    if (!canBeamup())
        co_return;
    // The controller can be destroyed during any co_await, so every resume checks self before
    // touching members.
    QPointer<AppController> self(this);
    // Every in-flight _beamUp and _confirm compares its generation with this counter. A newer
    // beamUp makes their later results ignored.
    const quint64 generation = ++_broadcastGeneration;
    _starting = true;
    _cancelled = false;
    // The previous broadcast's completers are replaced. deleteLater defers their deletion until
    // control returns to the event loop.
    if (_session)
        _session->deleteLater();
    _session = new Completer(this);
    if (_startDone)
        _startDone->deleteLater();
    _startDone = new Completer(this);
    // What the screen said of the last broadcast ("Saved a recording: …") isn't news of this one.
    _notice.reset();
    _info.reset();
    _micMuted = false;
    emit changed();

    // _beamUp returns true once it has got as far as asking the engine to start. Only then do
    // preview and meter need restoring.
    bool askedEngine = false;
    bool crashed = false;
    // The exception is caught so that _starting is still cleared and _startDone still completed
    // after a throw.
    try {
        askedEngine = co_await _beamUp(std::move(leftOut), generation);
    } catch (const std::exception &error) {
        Log::e(kTag, QStringLiteral("beamUp crashed: ") + QString::fromUtf8(error.what()));
        crashed = true;
    }
    if (!self)
        co_return;
    // After a throw it is unknown how far the flow got. The engine is stopped and every connector
    // ended, and askedEngine is forced true so the preview and meter come back.
    if (crashed) {
        _notice = kStartCrashed;
        // Whatever the flow got as far as, nothing of it may go on running unseen.
        co_await _engine.stop();
        if (!self)
            co_return;
        co_await _endAll();
        if (!self)
            co_return;
        askedEngine = true;
    }

    // Cleared before the checks below. _onEngineStatus only restarts the microphone meter when no
    // start is under way.
    _starting = false;
    // _beamUp may have set the upright flag from presets or targets. With nothing live it no
    // longer applies.
    if (_liveDestinations.isEmpty())
        _uprightBroadcast = false;
    // A start that ended before going live gives the camera and the microphone back to the
    // preview and the meter, which the engine stopped for it.
    if (askedEngine && _liveDestinations.isEmpty()) {
        _showPreview();
        _meterMicrophone();
    }
    emit changed();
    // Completing this lets a stop() that cancelled this start finish.
    if (_startDone)
        _startDone->complete();
}

QCoro::Task<bool> AppController::_beamUp(QSet<QString> leftOut, quint64 generation)
{
    QPointer<AppController> self(this);
    // True only while the controller lives and no newer beamUp has begun. It is checked after each
    // await that can outlast a stop or a new start.
    const auto current = [&] { return self && generation == _broadcastGeneration; };

    const BroadcastInfo info{.title = _title.trimmed(), .description = QString(), .privateTest = _privateTest};
    QList<QPointer<PlatformConnector>> setAside;
    QList<QPointer<PlatformConnector>> candidates;
    // Connectors the user left out are skipped. In a private test, connectors that can't do one
    // are set aside and named in the notice later.
    for (PlatformConnector *connector : _ready()) {
        if (leftOut.contains(connector->id()))
            continue;
        if (_privateTest && !connector->supportsPrivateTest())
            setAside.append(connector);
        else
            candidates.append(connector);
    }
    // Until the destinations have begun, their presets say whether they want an upright picture.
    _setUprightBroadcast(!candidates.isEmpty() && std::ranges::all_of(candidates, [](const QPointer<PlatformConnector> &connector) {
        const auto *custom = qobject_cast<const CustomRtmpConnector *>(connector.data());
        return custom && custom->preset().upright;
    }));

    Begun begun;
    // Connectors are begun one after another, and a cancel is honoured before each one.
    for (const QPointer<PlatformConnector> &connector : candidates) {
        if (_cancelled)
            break;
        if (!connector)
            continue;
        // The connector can be destroyed while beginBroadcast runs, so the QPointer is checked
        // again after the await.
        const Result<BroadcastStart> start = co_await connector->beginBroadcast(info);
        if (!current())
            co_return false;
        if (!connector)
            continue;
        // The log gets the detail when there is one; the user line gets only the message. The
        // other connectors still go on.
        if (!start) {
            Log::w(kTag, connector->id() + QStringLiteral(" beginBroadcast: ") +
                             start.error().detail.value_or(start.error().message));
            begun.messages.append(connector->displayName() + QStringLiteral(": ") + start.error().message);
            continue;
        }
        // Each target is paired with its connector at the same position, so owners[i] owns
        // targets[i].
        for (const StreamTarget &target : start->targets) {
            begun.targets.append(target);
            begun.owners.append(connector);
        }
        begun.started.append(connector);
        begun.messages.append(start->notes);
        begun.toOpen.append(start->openAfterStart);
        if (start->waitingMessage)
            begun.waiting[connector->id()] = *start->waitingMessage;
        if (start->link)
            begun.links[connector->id()] = *start->link;
        else if (!start->openAfterStart.isEmpty())
            begun.links[connector->id()] = start->openAfterStart.first();
    }

    // A cancel during the begin stage ends, in order, only the connectors that did begin.
    if (_cancelled) {
        co_await _endOneByOne(begun.started);
        co_return false;
    }
    // With no target at all, the notice lists the failures and notes. If there are none,
    // kCouldNotStart is used.
    if (begun.targets.isEmpty()) {
        _notice = begun.messages.isEmpty() ? kCouldNotStart : begun.messages.join(QLatin1Char('\n'));
        co_return false;
    }

    const std::optional<CameraMode> mode = co_await _probeCamera();
    if (!current())
        co_return false;
    // A stop during the probe ends the start here: the encoder never starts after a cancel.
    if (_cancelled || !_camera || !_microphone) {
        if (!_cancelled)
            _notice = kCouldNotStart;
        co_await _endOneByOne(begun.started);
        co_return false;
    }

    // The real targets now decide: the broadcast is upright only when every target is.
    _setUprightBroadcast(std::ranges::all_of(begun.targets, &StreamTarget::upright));

    const StreamQuality preset = quality();
    QStringList kinds;
    for (const QPointer<PlatformConnector> &connector : begun.started) {
        if (connector)
            kinds.append(connector->kind());
    }
    // The bitrate comes from the quality preset and the kinds of begun connectors. limitedBy, when
    // set, names what capped it and is logged.
    const StreamQuality::Bitrate bitrate = StreamQuality::bitrateFor(preset, kinds);
    Log::i(kTag, QStringLiteral("quality %1, %2k").arg(preset.name).arg(bitrate.kbps) +
                     (bitrate.limitedBy ? QStringLiteral(" (capped by ") + *bitrate.limitedBy + QStringLiteral(")")
                                        : QString()));
    std::optional<QString> recording;
    // The recording name is built from the title and the current time, made unique in the
    // recordings folder, and only when recording is on.
    if (_recordEnabled)
        recording = freeRecordingName(LiveEngine::recordingsDir(), recordingName(_title, _clock.now()));

    // Per-broadcast sets are cleared before the engine starts, because its target events can
    // arrive during start().
    _reached.clear();
    _missedMs.clear();
    _confirmedConnectors.clear();
    // While this is engaged, every target handler except _onTargetMissed queues itself. The
    // destinations they look up are only built after start() returns.
    _heldEvents.emplace();
    const Result<void> started = co_await _engine.start(bitrate.kbps, *_camera, preset.fps, heightCap(),
                                                        *_microphone, mode, recording, begun.targets);
    if (!self)
        co_return true;
    // The held list is taken and _heldEvents reset before the generation check, so handlers act
    // directly again even in a superseded flow.
    const QList<std::function<void()>> held = _heldEvents.value_or(QList<std::function<void()>>());
    _heldEvents.reset();
    if (!current())
        co_return true;

    // The engine didn't start: the begun connectors are ended. A start the user cancelled shows no
    // notice.
    if (!started) {
        co_await _endOneByOne(begun.started);
        if (!current())
            co_return true;
        // A start the user stopped ends without a problem to show.
        if (!_cancelled)
            _notice = started.error().message;
        co_return true;
    }

    // Recorded first so that _endAll ends these connectors from here on.
    _started = begun.started;
    if (_cancelled) {
        co_await _engine.stop();
        if (!current())
            co_return true;
        co_await _endAll();
        co_return true;
    }
    // The session completes on an engine status of failed, idle or stopping. If that already
    // happened during start, the broadcast is over before any destination shows.
    if (_session && _session->isComplete()) {
        co_await _endAll();
        co_return true;
    }

    // One LiveDestination per target, keyed by its position. A connector destroyed meanwhile
    // leaves empty id and kind.
    for (qsizetype i = 0; i < begun.targets.size(); ++i) {
        const QPointer<PlatformConnector> &owner = begun.owners.at(i);
        LiveDestination destination;
        destination.index = static_cast<int>(i);
        destination.connectorId = owner ? owner->id() : QString();
        destination.kind = owner ? owner->kind() : QString();
        destination.label = begun.targets.at(i).label;
        if (const auto waiting = begun.waiting.find(destination.connectorId); waiting != begun.waiting.end()) {
            destination.phase = DestinationPhase::waitingOnYou;
            destination.message = waiting->second;
        }
        if (const auto link = begun.links.find(destination.connectorId); link != begun.links.end())
            destination.link = link->second;
        _liveDestinations.append(destination);
    }
    // Queued engine events are replayed in arrival order now that _destinationAt can find their
    // destinations.
    for (const std::function<void()> &event : held)
        event();
    _subscribe(begun.started);
    emit changed();

    QList<QUrl> opened;
    // URLs are opened without waiting for them, and a URL given by several connectors opens once.
    for (const QUrl &url : std::as_const(begun.toOpen)) {
        if (opened.contains(url))
            continue;
        opened.append(url);
        if (_openUrl)
            detach(_openUrl(url), kTag, QStringLiteral("openUrl"));
    }

    {
        // Confirmations run side by side. The group is released when the session completes, and at
        // once if it already has.
        TaskGroup confirmations(kTag);
        for (const QPointer<PlatformConnector> &connector : begun.started) {
            if (connector)
                confirmations.add(_confirm(connector, generation), connector->id() + QStringLiteral(" confirmLive"));
        }
        if (_session) {
            QObject::connect(_session, &Completer::completed, &confirmations, &TaskGroup::release);
            if (_session->isComplete())
                confirmations.release();
        }
        co_await confirmations.wait();
        if (!current())
            co_return true;
    }

    // While the session is still open the broadcast stays on. The notice collects the connectors
    // skipped by a private test and the begin notes.
    if (_session && !_session->isComplete()) {
        QStringList lines;
        if (!setAside.isEmpty())
            lines.append(QStringLiteral("Test run: skipped ") + _names(setAside) +
                         QStringLiteral(" — only YouTube can do a private test."));
        lines.append(begun.messages);
        if (!lines.isEmpty())
            _notice = lines.join(QLatin1Char('\n'));
        co_return true;
    }
    // The session completed while confirmations ran, so everything is ended.
    co_await _endAll();
    co_return true;
}

// Asks one connector to confirm it is live. The result is dropped if a newer broadcast began
// meanwhile.
QCoro::Task<> AppController::_confirm(QPointer<PlatformConnector> connector, quint64 generation)
{
    if (!connector)
        co_return;
    QPointer<AppController> self(this);
    const QString id = connector->id();
    const Result<void> confirmed = co_await connector->confirmLive();
    if (!self || generation != _broadcastGeneration)
        co_return;
    // A connector may own several destinations. Each one that isn't dropped gets the same outcome.
    for (LiveDestination &destination : _liveDestinations) {
        if (destination.connectorId != id || destination.phase == DestinationPhase::failed)
            continue;
        if (!confirmed) {
            destination.phase = DestinationPhase::attention;
            destination.message = confirmed.error().message;
        } else {
            // On success the connector is recorded as confirmed, so _onTargetReached can complete
            // the pair later if the engine hasn't reached the target yet.
            _confirmedConnectors.insert(id);
            _goLiveWhenReady(destination);
        }
    }
    emit changed();
}

void AppController::_goLiveWhenReady(LiveDestination &destination)
{
    // Going live needs two things: the engine has reached the target index, and the connector has
    // confirmed. Either may come first, so _confirm and _onTargetReached both call this. Only a
    // starting destination moves.
    if (destination.phase == DestinationPhase::starting && _reached.contains(destination.index)
        && _confirmedConnectors.contains(destination.connectorId))
        destination.phase = DestinationPhase::live;
}

void AppController::_subscribe(const QList<QPointer<PlatformConnector>> &started)
{
    // Chat and viewer lists from an earlier broadcast are cleared before new connections are made.
    _chat.clear();
    _chatInbox.clear();
    emit chatChanged();
    _viewers.clear();
    emit viewersChanged();
    for (const QPointer<PlatformConnector> &connector : started) {
        if (!connector)
            continue;
        const QString id = connector->id();
        const QString kind = connector->kind();
        // The connections are kept so that _endAll can disconnect them. The captured id routes
        // each notice to that connector's destinations.
        _noticeSubs.append(QObject::connect(connector, &PlatformConnector::liveNotice, this,
                                            [this, id](const LiveNotice &notice) { _onLiveNotice(id, notice); }));
        if (connector->hasChat())
            _chatSubs.append(QObject::connect(connector, &PlatformConnector::chatMessage, this, &AppController::_onChat));
        if (connector->hasViewers()) {
            // Each connector keeps one entry, replaced on each count or appended the first time.
            // The list is rebuilt and assigned before viewersChanged is emitted.
            _viewerSubs.append(QObject::connect(connector, &PlatformConnector::viewerCount, this, [this, id, kind](int count) {
                QList<ViewerCount> viewers = _viewers;
                const auto at = std::ranges::find_if(viewers, [&](const ViewerCount &entry) { return entry.connectorId == id; });
                if (at != viewers.end())
                    *at = ViewerCount{id, count, kind};
                else
                    viewers.append(ViewerCount{id, count, kind});
                _viewers = viewers;
                emit viewersChanged();
            }));
        }
    }
}

QCoro::Task<> AppController::_endOneByOne(QList<QPointer<PlatformConnector>> connectors)
{
    // Ends each connector in turn, waiting for one before the next. It is used where _started
    // isn't set yet.
    for (const QPointer<PlatformConnector> &connector : connectors) {
        if (connector)
            co_await connector->endBroadcast();
    }
}

QCoro::Task<> AppController::_endAll()
{
    // _started is taken and emptied, so a second call ends nothing twice.
    const QList<QPointer<PlatformConnector>> taken = std::exchange(_started, {});
    _liveDestinations.clear();
    _reached.clear();
    _confirmedConnectors.clear();
    _uprightBroadcast = false;
    // All three subscription lists are disconnected and emptied, so no connector event reaches the
    // controller after the broadcast.
    for (QList<QMetaObject::Connection> *subs : {&_noticeSubs, &_chatSubs, &_viewerSubs}) {
        for (const QMetaObject::Connection &sub : std::as_const(*subs))
            QObject::disconnect(sub);
        subs->clear();
    }
    if (!_viewers.isEmpty()) {
        _viewers.clear();
        emit viewersChanged();
    }
    // Ends are added to _ending rather than awaited one by one, so they run together.
    for (const QPointer<PlatformConnector> &connector : taken) {
        if (connector)
            _ending.add(connector->endBroadcast(), connector->id() + QStringLiteral(" endBroadcast"));
    }
    // Also the ends an earlier call began (a broadcast that failed while live ends without a wait).
    co_await _ending.wait(this);
}

QCoro::Task<> AppController::stop()
{
    QPointer<AppController> self(this);
    // Registered in _stops so that stopsEnded can wait for this stop.
    const QPointer<Completer> done = new Completer(this);
    _stops.append(done);
    // However this stop ends, it is no longer under way. A stop ended by the controller's end
    // leaves its completer to go with the controller, which lets the waits for it end at once.
    const auto ended = qScopeGuard([done, self] {
        if (done && self) {
            done->complete();
            done->deleteLater();
        }
    });
    QPointer<Completer> startDone;
    // Only a start under way is cancelled. _beamUp reads _cancelled at its checkpoints.
    if (_starting) {
        _cancelled = true;
        startDone = _startDone;
    }
    // The engine is stopped before the connectors are ended.
    co_await _engine.stop();
    if (!self)
        co_return;
    co_await _endAll();
    if (!self)
        co_return;
    // The start flow ends what it began itself; the stop is over only once it has.
    if (startDone) {
        co_await startDone->wait();
        if (!self)
            co_return;
    }
    emit changed();
}

QCoro::Task<> AppController::stopsEnded()
{
    // A snapshot is taken because _stops may change while waiting. Null entries are stops whose
    // completer is already gone.
    const QList<QPointer<Completer>> running = _stops;
    _stops.removeAll(nullptr);
    QPointer<AppController> self(this);
    for (const QPointer<Completer> &stop : running) {
        if (stop && !stop->isComplete())
            co_await stop->wait();
    }
    if (!self)
        co_return;
    // After the stops come the pending connector ends and then the engine's own settling.
    co_await _ending.wait(this);
    if (self)
        co_await _engine.endsSettled();
}

void AppController::markLive(const LiveDestination &destination)
{
    // A destination is matched by both index and connector id. Its message is cleared along with
    // the phase change.
    for (LiveDestination &live : _liveDestinations) {
        if (live.index == destination.index && live.connectorId == destination.connectorId) {
            live.phase = DestinationPhase::live;
            live.message.reset();
        }
    }
    // Marking one live can change whether the broadcast reaches anybody, so the dropped ones'
    // sentences are redone.
    _tellWhoIsLost();
    emit changed();
}

void AppController::clearNotice()
{
    _notice.reset();
    emit changed();
}

void AppController::clearInfo()
{
    _info.reset();
    emit changed();
}

// ---------------------------------------------------------------------------------------------
// Engine events

void AppController::_onEngineStatus(const LiveStatus &status)
{
    // The previous phase is kept to tell a fall from live apart from a failure during start.
    const LivePhase previous = _status.phase;
    _status = status;
    const LivePhase phase = status.phase;
    // This completion is what _beamUp checks to decide whether to keep the broadcast or end it.
    if ((phase == LivePhase::failed || phase == LivePhase::idle || phase == LivePhase::stopping) && _session)
        _session->complete();
    // Only a failure while live is torn down here, without waiting. A failure during start is
    // handled by the start flow.
    if (phase == LivePhase::failed && previous == LivePhase::live) {
        _notice = status.problem;
        detach(_endAll(), kTag, QStringLiteral("_endAll"));
    }
    // During a start, beamUp itself gives the microphone back to the meter.
    if ((phase == LivePhase::idle || phase == LivePhase::failed) && !_starting)
        _meterMicrophone();
    emit changed();
}

std::optional<QString> AppController::cameraNote() const
{
    // Only while live. A quiet camera is reported before a camera that came back. For example,
    // cameraQuietFor of 12500 ms reads "12 s".
    if (_status.phase != LivePhase::live)
        return std::nullopt;
    if (_status.cameraQuietFor) {
        return QStringLiteral("%1 has sent no picture for %2 s, so nothing reaches your viewers.")
            .arg(cameraName(_camera))
            .arg(wholeSeconds(*_status.cameraQuietFor));
    }
    if (_status.cameraBackAfter) {
        return QStringLiteral("%1 is sending again after %2 s without a picture.")
            .arg(cameraName(_camera))
            .arg(wholeSeconds(*_status.cameraBackAfter));
    }
    return std::nullopt;
}

bool AppController::cameraSendsNothing() const
{
    // True while live and the camera has sent no picture for some time.
    return _status.phase == LivePhase::live && _status.cameraQuietFor;
}

std::optional<QString> AppController::soundLeftOut() const
{
    // Only while live and only when the status reports the camera's sound left out.
    if (_status.phase != LivePhase::live || !_status.cameraSoundLeftOut)
        return std::nullopt;
    return cameraName(_camera) + QStringLiteral("'s sound didn't start, so it's left out and your stream is silent");
}

LiveDestination *AppController::_destinationAt(int index)
{
    // Linear search by index. It returns null once _endAll has cleared the destinations.
    for (LiveDestination &destination : _liveDestinations) {
        if (destination.index == index)
            return &destination;
    }
    return nullptr;
}

void AppController::_onTargetFailed(int index)
{
    if (_heldEvents) {
        _heldEvents->append([this, index] { _onTargetFailed(index); });
        return;
    }
    // Dropped already, it has nothing new to say.
    LiveDestination *destination = _destinationAt(index);
    if (!destination || destination->phase == DestinationPhase::failed)
        return;
    // Taken before the change so the log fires once, on the drop that leaves nobody. Example: of
    // two destinations one already dropped; this drop turns true into nobody.
    const bool reachedSomebody = !reachesNobody();
    destination->phase = DestinationPhase::failed;
    Log::w(kTag, QStringLiteral("destination ") + destination->label + QStringLiteral(" dropped"));
    _tellWhoIsLost();
    if (reachedSomebody && reachesNobody())
        Log::w(kTag, QStringLiteral("no destination receives the broadcast any more"));
    emit changed();
}

void AppController::_tellWhoIsLost()
{
    // A dropped destination's sentence says whether the broadcast still reaches anybody, so it
    // changes when the last one drops or one comes back.
    const bool othersLive = !reachesNobody();
    for (LiveDestination &destination : _liveDestinations) {
        if (destination.phase == DestinationPhase::failed)
            destination.message = lostSentence(destination, othersLive);
    }
}

int AppController::receivingCount() const
{
    // Every phase except failed counts, including starting, reconnecting and heldUp.
    return static_cast<int>(std::ranges::count_if(_liveDestinations, [](const LiveDestination &destination) {
        return destination.phase != DestinationPhase::failed;
    }));
}

void AppController::_setUprightBroadcast(bool upright)
{
    // Emits only on a real change.
    if (upright == _uprightBroadcast)
        return;
    _uprightBroadcast = upright;
    emit changed();
}

bool AppController::reachesNobody() const
{
    // An empty list is no broadcast, not one that reaches nobody, so it gives false.
    return !_liveDestinations.isEmpty() && receivingCount() == 0;
}

void AppController::_onTargetReconnecting(int index)
{
    if (_heldEvents) {
        _heldEvents->append([this, index] { _onTargetReconnecting(index); });
        return;
    }
    LiveDestination *destination = _destinationAt(index);
    if (!destination || destination->phase == DestinationPhase::failed)
        return;
    // Overwrites any phase except failed, including tooSlow and attention.
    destination->phase = DestinationPhase::reconnecting;
    destination->message = reconnectingSentence(destination->label);
    Log::w(kTag, QStringLiteral("destination ") + destination->label + QStringLiteral(" reconnecting"));
    emit changed();
}

void AppController::_onTargetHeldUp(int index)
{
    if (_heldEvents) {
        _heldEvents->append([this, index] { _onTargetHeldUp(index); });
        return;
    }
    LiveDestination *destination = _destinationAt(index);
    if (!destination || destination->phase == DestinationPhase::failed)
        return;
    // Nothing reconnects here; the message says the destination is dropped after a minute.
    destination->phase = DestinationPhase::heldUp;
    destination->message = heldUpSentence(destination->label);
    Log::w(kTag, QStringLiteral("destination ") + destination->label + QStringLiteral(" not getting through"));
    emit changed();
}

void AppController::_onTargetTooSlow(int index)
{
    if (_heldEvents) {
        _heldEvents->append([this, index] { _onTargetTooSlow(index); });
        return;
    }
    LiveDestination *destination = _destinationAt(index);
    // Only a live destination can become too slow. One that is reconnecting or held up keeps its
    // state.
    if (!destination || destination->phase != DestinationPhase::live)
        return;
    destination->phase = DestinationPhase::tooSlow;
    destination->message = tooSlowSentence(destination->label);
    Log::w(kTag, QStringLiteral("destination ") + destination->label + QStringLiteral(": the upload can't keep up"));
    emit changed();
}

void AppController::_onTargetKeepsUp(int index)
{
    if (_heldEvents) {
        _heldEvents->append([this, index] { _onTargetKeepsUp(index); });
        return;
    }
    LiveDestination *destination = _destinationAt(index);
    // Only tooSlow returns to live here.
    if (!destination || destination->phase != DestinationPhase::tooSlow)
        return;
    destination->phase = DestinationPhase::live;
    destination->message.reset();
    Log::i(kTag, QStringLiteral("destination ") + destination->label + QStringLiteral(": the upload keeps up again"));
    emit changed();
}

void AppController::_onTargetRecovered(int index)
{
    if (_heldEvents) {
        _heldEvents->append([this, index] { _onTargetRecovered(index); });
        return;
    }
    LiveDestination *destination = _destinationAt(index);
    // A dropped destination can come back too, so failed is accepted along with reconnecting and
    // heldUp.
    if (!destination
        || (destination->phase != DestinationPhase::reconnecting && destination->phase != DestinationPhase::heldUp
            && destination->phase != DestinationPhase::failed))
        return;
    destination->phase = DestinationPhase::live;
    destination->senderEnd.reset();
    // Its viewers are told what they missed until the destination's next news.
    const qint64 missedS = (_missedMs.take(index) + 500) / 1000;
    if (missedS > 0)
        destination->message = backSentence(destination->label, missedS);
    else
        destination->message.reset();
    Log::i(kTag, QStringLiteral("destination ") + destination->label + QStringLiteral(" back")
                     + (missedS > 0 ? QStringLiteral(", %1 s missed").arg(missedS) : QString()));
    // A dropped one coming back changes othersLive for the rest.
    _tellWhoIsLost();
    emit changed();
}

void AppController::_onTargetMissed(int index, qint64 ms)
{
    // Not held back: it only records the figure, and the last one per index wins until
    // _onTargetRecovered takes it.
    _missedMs[index] = ms;
}

void AppController::_onTargetRefused(int index)
{
    if (_heldEvents) {
        _heldEvents->append([this, index] { _onTargetRefused(index); });
        return;
    }
    LiveDestination *destination = _destinationAt(index);
    if (!destination || destination->phase == DestinationPhase::failed)
        return;
    // Nothing gets through while it refuses; it goes on by itself once the ingest takes the stream.
    destination->phase = DestinationPhase::heldUp;
    destination->message = askedAgainSentence(destination->label);
    Log::w(kTag, QStringLiteral("destination ") + destination->label + QStringLiteral(" refuses the stream"));
    emit changed();
}

void AppController::_onTargetSenderEnded(int index, SenderEnd why, const QString &addressProblem)
{
    if (_heldEvents) {
        _heldEvents->append([this, index, why, addressProblem] { _onTargetSenderEnded(index, why, addressProblem); });
        return;
    }
    LiveDestination *destination = _destinationAt(index);
    // A destination already dropped by _onTargetFailed has no senderEnd yet, so it is updated here
    // with the better reason. A second sender end is ignored.
    if (!destination || (destination->phase == DestinationPhase::failed && destination->senderEnd))
        return;
    // The output's own failure may have been told first: why the sending part gave it up says more.
    const bool reachedSomebody = !reachesNobody();
    destination->phase = DestinationPhase::failed;
    destination->senderEnd = why;
    destination->addressProblem = addressProblem;
    Log::w(kTag, QStringLiteral("destination ") + destination->label + QStringLiteral(" dropped: ")
                     + droppedBecause(*destination));
    _tellWhoIsLost();
    if (reachedSomebody && reachesNobody())
        Log::w(kTag, QStringLiteral("no destination receives the broadcast any more"));
    emit changed();
}

void AppController::_onTargetReached(int index)
{
    if (_heldEvents) {
        _heldEvents->append([this, index] { _onTargetReached(index); });
        return;
    }
    // Recorded even when no starting destination matches, so a later confirmation still finds it
    // reached.
    _reached.insert(index);
    LiveDestination *destination = _destinationAt(index);
    if (!destination || destination->phase != DestinationPhase::starting)
        return;
    _goLiveWhenReady(*destination);
    emit changed();
}

void AppController::_onRecordingSaved(const QString &fileName)
{
    _info = QStringLiteral("Saved a recording: ") + fileName;
    emit changed();
}

// ---------------------------------------------------------------------------------------------
// Connector events

void AppController::_onLiveNotice(const QString &connectorId, const LiveNotice &notice)
{
    // A notice applies to this connector's destinations, or only to the one whose label matches
    // onlyFor.
    for (LiveDestination &destination : _liveDestinations) {
        if (destination.connectorId != connectorId)
            continue;
        if (notice.onlyFor && destination.label != *notice.onlyFor)
            continue;
        // Engine news outranks the service's: dropped, reconnecting or held-up destinations ignore
        // its notices.
        if (destination.phase == DestinationPhase::failed || destination.phase == DestinationPhase::reconnecting
            || destination.phase == DestinationPhase::heldUp)
            continue;
        // The service saying it is live changes nothing about an upload that can't keep up.
        if (notice.kind == LiveNoticeKind::live && destination.phase == DestinationPhase::tooSlow)
            continue;
        if (notice.kind == LiveNoticeKind::live) {
            destination.phase = DestinationPhase::live;
            destination.message.reset();
        } else {
            destination.phase = DestinationPhase::attention;
            destination.message = notice.message;
            // A notice without a link keeps the destination's earlier link.
            if (notice.link)
                destination.link = notice.link;
        }
    }
    emit changed();
}

void AppController::_onChat(const ChatMessage &message)
{
    // The inbox holds at most kChatLimit messages, dropping the oldest.
    if (_chatInbox.size() == kChatLimit)
        _chatInbox.removeFirst();
    _chatInbox.append(message);
    if (!_chatSpacing) {
        // The spacing timer is created on the first message and then reused.
        _chatSpacing = _clock.createTimer(this);
        QObject::connect(_chatSpacing, &ClockTimer::timeout, this, &AppController::_showChat);
    }
    // A message arriving while the spacing runs waits in the inbox and is shown with the others on
    // the timeout.
    if (!_chatSpacing->isActive())
        _showChat();
}

void AppController::_showChat()
{
    // The spacing ends quietly: the next comment shows at once.
    if (_chatInbox.isEmpty())
        return;
    // Shown chat and inbox are merged, and only the newest kChatLimit are kept.
    QList<ChatMessage> chat = _chat + std::exchange(_chatInbox, {});
    if (chat.size() > kChatLimit)
        chat = chat.mid(chat.size() - kChatLimit);
    _chat = chat;
    // The spacing restarts only after something was shown. An empty timeout leaves it stopped, so
    // the next message shows at once.
    _chatSpacing->start(kChatSpacing, false);
    emit chatChanged();
}

QString AppController::_names(const QList<QPointer<PlatformConnector>> &connectors)
{
    QStringList names;
    for (const QPointer<PlatformConnector> &connector : connectors) {
        // Destroyed connectors are skipped.
        if (connector)
            names.append(connector->displayName());
    }
    return listed(std::move(names));
}

QString AppController::listed(QStringList names)
{
    // An empty list gives an empty string and one name gives itself. ["A", "B", "C"] gives "A, B
    // and C".
    if (names.size() < 2)
        return names.join(QString());
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

} // namespace beamup
