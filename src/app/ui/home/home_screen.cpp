#include "ui/home/home_screen.h"

#include "core/app_config.h"
#include "core/clock.h"
#include "core/detach.h"
#include "core/log.h"
#include "core/next_signal.h"
#include "core/task_group.h"
#include "models/destination_preset.h"
#include "services/account/windows_account.h"
#include "services/platforms/custom_rtmp_connector.h"
#include "services/store/settings_store.h"
#include "state/app_controller.h"
#include "ui/destinations/destinations_view.h"
#include "ui/destinations/stream_key_form.h"
#include "ui/home/dialog_request.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSet>

#include <algorithm>
#include <memory>

namespace beamup {

namespace {

const QString kTag = QStringLiteral("app");

const QString kCancel = QStringLiteral("cancel");
const QString kRemoved = QStringLiteral("removed");
const QString kSkip = QStringLiteral("skip");

// The yes button of a question; anything else, a dismissed question included, is no.
bool isYes(const QVariant &answer)
{
    return answer.typeId() == QMetaType::Bool && answer.toBool();
}

QVariant object(QObject *value)
{
    return QVariant::fromValue(value);
}

// Lets go of a stream-key destination the user never added: waits until no save is writing its
// values any more, removes whatever it stored, and only then destroys it.
QCoro::Task<> discardDraft(std::unique_ptr<CustomRtmpConnector> draft)
{
    while (draft->saving()) {
        auto ended = nextSignal(draft.get(), &CustomRtmpConnector::saveEnded);
        co_await ended;
    }
    co_await draft->disconnect();
}

} // namespace

HomeScreen::HomeScreen(AppController &controller, SettingsStore &settings, bool welcomeDue, Clock &clock,
                       std::optional<AddNetworkCamera::Services> cameraServices, QObject *parent)
    : QObject(parent), _controller(controller), _settings(settings), _clock(clock),
      _cameraServices(cameraServices ? std::move(*cameraServices) : AddNetworkCamera::Services::of(controller, clock)),
      _welcomeDue(welcomeDue)
{
}

HomeScreen::~HomeScreen() = default;

void HomeScreen::connectDestination(const QString &id) { detach(connectFlow(id), kTag, QStringLiteral("connectFlow")); }

void HomeScreen::addDestination() { detach(addDestinationFlow(), kTag, QStringLiteral("addDestinationFlow")); }

void HomeScreen::editDestination(const QString &id)
{
    detach(editDestinationFlow(id), kTag, QStringLiteral("editDestinationFlow"));
}

void HomeScreen::beamUp() { detach(beamUpFlow(), kTag, QStringLiteral("beamUpFlow")); }

void HomeScreen::endBroadcast() { detach(endBroadcastFlow(), kTag, QStringLiteral("endBroadcastFlow")); }

void HomeScreen::onWindowClose() { detach(windowCloseFlow(), kTag, QStringLiteral("windowCloseFlow")); }

void HomeScreen::onQuitRequested(const QString &why)
{
    detach(quitFlow(why), kTag, QStringLiteral("quitFlow"));
}

void HomeScreen::copyDiagnostics()
{
    QGuiApplication::clipboard()->setText(_controller.diagnostics());
    emit toast(QStringLiteral("Copied. Paste it into a message to ") + AppConfig::current().adminName +
               QStringLiteral("."));
}

void HomeScreen::welcome() { detach(welcomeFlow(), kTag, QStringLiteral("welcomeFlow")); }

void HomeScreen::expectAccount(WindowsAccount &account)
{
    _account = &account;
    _accountPending = true;
}

void HomeScreen::accountStarted()
{
    if (!_accountPending)
        return;
    _accountPending = false;
    _signedInAtStart = _account && _account->userId().has_value();
    emit accountKnown();
}

void HomeScreen::addNetworkCamera() { detach(showAddNetworkCamera(), kTag, QStringLiteral("showAddNetworkCamera")); }

QCoro::Task<> HomeScreen::connectFlow(QString id)
{
    const QPointer<PlatformConnector> connector = _controller.connectorWithId(id);
    if (!connector)
        co_return;
    const QPointer<HomeScreen> self(this);

    QPointer<DialogRequest> dialog =
        new DialogRequest(QStringLiteral("AuthDialog"), {{QStringLiteral("connector"), object(connector)}}, this);
    // The dialog's cancel stops the sign-in at once, while the connect operation is still running.
    auto cancelled = std::make_shared<bool>(false);
    QObject::connect(dialog, &DialogRequest::finished, dialog, [this, connector, cancelled](const QVariant &answer) {
        if (answer.toString() != kCancel || !connector)
            return;
        *cancelled = true;
        _controller.cancelConnect(connector);
    });

    QCoro::Task<Result<void>> connecting = _controller.connect(connector);
    emit dialogRequested(dialog);
    const Result<void> result = co_await connecting;
    if (!self)
        co_return;
    if (dialog) {
        if (!dialog->isAnswered())
            dialog->close();
        dialog->deleteLater();
    }
    if (result) {
        if (connector)
            emit toast(connector->displayName() + QStringLiteral(" connected."));
        co_return;
    }
    if (!*cancelled)
        emit toast(result.error().message);
}

QCoro::Task<> HomeScreen::addDestinationFlow()
{
    const QPointer<HomeScreen> self(this);
    const QPointer<AppController> controller(&_controller);
    if (const Result<void> room = _controller.roomForDestination(); !room) {
        emit toast(room.error().message);
        co_return;
    }
    QVariantList presets;
    for (const DestinationPreset &preset : _controller.offeredPresets())
        presets.append(DestinationsView::presetMap(preset));
    auto *picker = new DialogRequest(QStringLiteral("PresetPicker"), {{QStringLiteral("presets"), presets}}, this);
    const QVariant choice = co_await _ask(picker);
    if (!self || choice.toString().isEmpty())
        co_return;

    std::unique_ptr<CustomRtmpConnector> draft =
        _controller.draftDestination(DestinationPreset::byKind(choice.toString()));
    // Its save lists it: a refusal of either leaves the dialog open with the sentence.
    QCoro::Task<QVariant> setup =
        _askStreamKey(QStringLiteral("DestinationSetupDialog"), draft.get(), {{QStringLiteral("isNew"), true}},
                      [this](CustomRtmpConnector *saved) { return _listDraft(saved); });
    co_await std::move(setup);
    if (!controller || !controller->customConnectors().contains(draft.get())) {
        co_await discardDraft(std::move(draft));
        co_return;
    }
    // The controller holds it now.
    const QString name = draft->label().value_or(draft->preset().name);
    [[maybe_unused]] CustomRtmpConnector *const listed = draft.release();
    if (self)
        emit toast(name + QStringLiteral(" added."));
}

QCoro::Task<Result<void>> HomeScreen::_listDraft(CustomRtmpConnector *draft)
{
    const QPointer<CustomRtmpConnector> refused(draft);
    const Result<void> listed = co_await _controller.commitDestination(draft);
    if (!listed && refused)
        co_await refused->disconnect();
    co_return Result<void>(listed);
}

QCoro::Task<> HomeScreen::editDestinationFlow(QString id)
{
    const QList<CustomRtmpConnector *> saved = _controller.customConnectors();
    const auto found = std::ranges::find_if(saved, [&](const CustomRtmpConnector *c) { return c->id() == id; });
    if (found == saved.end())
        co_return;
    const QPointer<HomeScreen> self(this);
    const QPointer<CustomRtmpConnector> connector(*found);

    QCoro::Task<QVariant> setup =
        _askStreamKey(QStringLiteral("DestinationSetupDialog"), connector, {{QStringLiteral("isNew"), false}});
    const QVariant result = co_await std::move(setup);
    if (!self || !connector)
        co_return;
    if (result.toString() == kRemoved)
        co_await _controller.removeDestination(connector);
}

QCoro::Task<> HomeScreen::beamUpFlow()
{
    const QPointer<HomeScreen> self(this);
    QList<QPointer<CustomRtmpConnector>> needing;
    for (CustomRtmpConnector *connector : _controller.needingFreshKey())
        needing.append(connector);

    QSet<QString> skipped;
    for (const QPointer<CustomRtmpConnector> &connector : std::as_const(needing)) {
        if (!connector)
            continue;
        const QString id = connector->id();
        const bool canSkip = _controller.readyCount() - skipped.size() > 1;
        QCoro::Task<QVariant> freshKey =
            _askStreamKey(QStringLiteral("FreshKeyDialog"), connector, {{QStringLiteral("canSkip"), canSkip}});
        const QVariant result = co_await std::move(freshKey);
        if (!self || result.isNull())
            co_return;
        if (result.toString() == kSkip)
            skipped.insert(id);
    }
    co_await _controller.beamUp(skipped);
}

QCoro::Task<> HomeScreen::endBroadcastFlow()
{
    const QPointer<HomeScreen> self(this);
    if (_controller.status().phase == LivePhase::live && !_controller.starting()) {
        auto *question = DialogRequest::question(QStringLiteral("End the broadcast?"), _endQuestion(),
                                                 QStringLiteral("Keep streaming"), QStringLiteral("End broadcast"), this);
        const QVariant answer = co_await _ask(question);
        if (!self || !isYes(answer))
            co_return;
    }
    co_await _controller.stop();
}

QString HomeScreen::_endQuestion() const
{
    // Only the destinations that still receive the broadcast are ended by it; those that dropped
    // are named as gone already. When none receives it, the question says so, and that the
    // recording ends with it.
    if (_controller.reachesNobody()) {
        return QStringLiteral("Nobody is receiving it any more.")
             + (_controller.status().recordingTo ? QStringLiteral(" This ends the recording.") : QString());
    }
    QStringList receiving;
    QStringList dropped;
    for (const LiveDestination &destination : _controller.liveDestinations())
        (destination.phase == DestinationPhase::failed ? dropped : receiving).append(destination.label);
    if (dropped.isEmpty()) {
        return receiving.size() <= 1 ? QStringLiteral("This ends it for your viewers.")
                                     : QStringLiteral("This ends it on all %1 destinations.").arg(receiving.size());
    }
    return (receiving.size() == 1 ? QStringLiteral("This ends it on ") + receiving.first() + u'.'
                                  : QStringLiteral("This ends it on the other %1 destinations.").arg(receiving.size()))
         + u' ' + AppController::listed(dropped) + QStringLiteral(" already dropped.");
}

QCoro::Task<> HomeScreen::windowCloseFlow()
{
    if (_closing)
        co_return;
    const QPointer<HomeScreen> self(this);
    const LivePhase phase = _controller.status().phase;
    if (!_controller.starting() && phase != LivePhase::live && phase != LivePhase::starting) {
        // Nothing to ask; a broadcast that is ending still ends everywhere before the window goes.
        _closing = true;
        co_await _controller.stopsEnded();
        if (!self)
            co_return;
        _closing = false;
        _allowClose();
        co_return;
    }

    _closing = true;
    auto *question = DialogRequest::question(QStringLiteral("You're live"),
                                             QStringLiteral("Closing will end your broadcast everywhere."),
                                             QStringLiteral("Keep streaming"), QStringLiteral("End and close"), this);
    const QVariant answer = co_await _ask(question);
    if (!self)
        co_return;
    if (!isYes(answer)) {
        _closing = false;
        co_return;
    }
    co_await _controller.stop();
    if (!self)
        co_return;
    _closing = false;
    _allowClose();
}

QCoro::Task<> HomeScreen::quitFlow(QString why)
{
    if (_quitting)
        co_return;
    _quitting = true;
    // A close question still open is answered by this end.
    _closing = true;
    const QPointer<HomeScreen> self(this);
    const LivePhase phase = _controller.status().phase;
    const bool running = _controller.starting() || phase == LivePhase::live || phase == LivePhase::starting;
    Log::i(kTag, why + (running ? QStringLiteral(": ending the broadcast, then quitting") : QStringLiteral(": quitting")));

    TaskGroup ending(kTag);
    if (running)
        ending.add(_controller.stop(), QStringLiteral("ending before quitting"));
    else
        ending.add(_controller.stopsEnded(), QStringLiteral("ending before quitting"));
    ClockTimer *limit = _clock.createTimer(&ending);
    bool late = false;
    connect(limit, &ClockTimer::timeout, &ending, [&ending, &late] {
        late = true;
        ending.release();
    });
    limit->start(kQuitWait, false);
    co_await ending.wait();
    if (!self)
        co_return;
    if (late)
        Log::w(kTag, QStringLiteral("the broadcast had not ended everywhere after %1 s; quitting anyway")
                         .arg(kQuitWait.count() / 1000));
    _allowClose();
}

QCoro::Task<> HomeScreen::welcomeFlow()
{
    if (!_welcomeDue || _welcomed)
        co_return;
    _welcomed = true;
    const QPointer<HomeScreen> self(this);
    if (_accountPending) {
        auto known = nextSignal(this, &HomeScreen::accountKnown, this);
        co_await known;
        if (!self)
            co_return;
    }
    // A user who is signed in has been here before.
    if (_signedInAtStart)
        co_return;
    // Without FFmpeg nothing works: the main screen's sentence about it is all this run shows.
    // Known before the page shows, the welcome stays due for a run that has FFmpeg.
    if (_controller.fatalError())
        co_return;
    // Stored before the page shows, so it is never offered again, even when the program is
    // closed while it is open.
    co_await _settings.setWelcomeSeen();
    if (!self || _controller.fatalError())
        co_return;
    // The page shows while FFmpeg is still being checked; when the check finds it missing, the
    // page goes and the sentence about it shows. A welcome taken away so was not seen: it is due
    // again for a run that has FFmpeg.
    auto *page = new DialogRequest(QStringLiteral("WelcomePage"), {}, this);
    auto takenAway = std::make_shared<bool>(false);
    connect(&_controller, &AppController::changed, page, [this, page, takenAway] {
        if (!_controller.fatalError() || page->isAnswered())
            return;
        *takenAway = true;
        page->close();
    });
    co_await _ask(page);
    if (self && *takenAway)
        co_await _settings.setWelcomeSeen(false);
}

QCoro::Task<> HomeScreen::showAddNetworkCamera()
{
    const QPointer<HomeScreen> self(this);
    // The form goes with the dialog: a search or a check still running then changes nothing.
    const QPointer<AddNetworkCamera> form(new AddNetworkCamera(_cameraServices, this));
    auto *dialog =
        new DialogRequest(QStringLiteral("NetworkCameraDialog"), {{QStringLiteral("form"), object(form)}}, this);
    form->look();
    const QVariant confirmation = co_await _ask(dialog);
    if (form)
        form->deleteLater();
    if (!self)
        co_return;
    if (!confirmation.toString().isEmpty())
        emit toast(confirmation.toString());
}

QCoro::Task<QVariant> HomeScreen::_ask(DialogRequest *request)
{
    const QPointer<DialogRequest> asked(request);
    emit dialogRequested(request);
    const QVariant answer = co_await request->answered();
    if (asked)
        asked->deleteLater();
    co_return answer;
}

QCoro::Task<QVariant> HomeScreen::_askStreamKey(QString dialog, CustomRtmpConnector *connector, QVariantMap properties,
                                                StreamKeyForm::Keep keep)
{
    // The form goes with the dialog: a save still running then answers nothing, unless it lists
    // its destination already, which it finishes first.
    const QPointer<StreamKeyForm> form(new StreamKeyForm(this));
    form->setConnector(connector);
    form->setKeep(std::move(keep));
    properties.insert(QStringLiteral("form"), object(form));
    auto *request = new DialogRequest(std::move(dialog), std::move(properties), this);
    const QVariant answer = co_await _ask(request);
    if (form)
        co_await form->settled();
    if (form)
        form->deleteLater();
    co_return answer;
}

void HomeScreen::_allowClose()
{
    if (!_closeAllowed) {
        _closeAllowed = true;
        emit closeAllowedChanged();
    }
    emit closeWindow();
}

} // namespace beamup
