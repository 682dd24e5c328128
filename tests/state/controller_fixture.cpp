#include "controller_fixture.h"

#include "core/app_config.h"
#include "core/log.h"
#include "platform/key_file_provider.h"

#include <QCoreApplication>
#include <QDir>

#include <QCoroSignal>

namespace beamup::test {

// ---------------------------------------------------------------------------------------------

QCoro::Task<> Gate::pass()
{
    // An open gate returns at once; a shut one counts its waiter until opened fires.
    if (!shut)
        co_return;
    ++waiting;
    co_await qCoro(this, &Gate::opened);
    --waiting;
}

void Gate::open()
{
    // shut is cleared before emitting, so every coroutine waiting resumes on the one signal and
    // any later caller passes straight through.
    shut = false;
    emit opened();
}

// ---------------------------------------------------------------------------------------------

void FakeEngine::report(LivePhase phase, std::optional<QString> problem)
{
    // Each report starts again from idle, so fields from an earlier status never carry over.
    LiveStatus status = LiveStatus::idle();
    status.phase = phase;
    status.problem = std::move(problem);
    // Like the real engine, a live broadcast that records says where to.
    if (phase == LivePhase::live && !starts.isEmpty() && starts.last().recordingName)
        status.recordingTo = QStringLiteral("Videos/Beamup");
    _status = status;
    emit statusChanged(status);
}

QStringList FakeEngine::callsStartingWith(const QString &prefix) const
{
    QStringList matching;
    for (const QString &call : calls) {
        if (call.startsWith(prefix))
            matching.append(call);
    }
    return matching;
}

QCoro::Task<Result<void>> FakeEngine::prepare()
{
    calls.append(QStringLiteral("prepare"));
    co_await prepareGate.pass();
    co_return Result<void>(prepared);
}

QCoro::Task<Result<QList<CaptureDevice>>> FakeEngine::listDevices()
{
    calls.append(QStringLiteral("list"));
    co_return Result<QList<CaptureDevice>>(devices);
}

QCoro::Task<CameraProbe> FakeEngine::probeCamera(CaptureDevice camera)
{
    calls.append(QStringLiteral("probe ") + camera.id());
    co_await probeGate.pass();
    // Answers in order: a probe scripted for the camera's id, the test picture, the custom prober
    // when the camera has an address, and otherwise one mjpeg mode of 1280x720 at 5 to 30 fps.
    if (const auto scripted = probes.find(camera.id()); scripted != probes.end())
        co_return CameraProbe(scripted->second);
    if (camera.isTest())
        co_return CameraProbe::testPicture();
    if (prober && camera.url) {
        QCoro::Task<CameraProbe> probing = prober(camera);
        co_return co_await probing;
    }
    CameraProbe probe;
    probe.modes.append(CameraMode{.codec = QStringLiteral("mjpeg"), .pixelFormat = std::nullopt, .width = 1280, .height = 720, .maxFps = 30, .minFps = 5});
    co_return probe;
}

QCoro::Task<> FakeEngine::showPreview(CaptureDevice camera, int, int)
{
    calls.append(QStringLiteral("preview ") + camera.id());
    co_return;
}

QCoro::Task<> FakeEngine::setPreviewWatched(bool watched)
{
    calls.append(watched ? QStringLiteral("preview watched") : QStringLiteral("preview unwatched"));
    co_return;
}

QCoro::Task<> FakeEngine::meterMicrophone(std::optional<CaptureDevice> mic)
{
    calls.append(QStringLiteral("meter ") + (mic ? mic->id() : QStringLiteral("none")));
    co_return;
}

QCoro::Task<std::optional<CameraControls>> FakeEngine::cameraControls()
{
    co_return std::nullopt;
}

QCoro::Task<Result<void>> FakeEngine::start(int bitrateKbps, CaptureDevice camera, int fps, int maxHeight,
                                            CaptureDevice mic, std::optional<CameraMode> mode,
                                            std::optional<QString> recordingName, QList<StreamTarget> targets)
{
    calls.append(QStringLiteral("start"));
    starts.append({bitrateKbps, camera, fps, maxHeight, mic, mode, recordingName, targets});
    // Counting stops before waiting lets start notice a stop made while it was held at startGate,
    // and fail with "Stopped while starting." without reporting failed or live.
    const int stopsBefore = count(QStringLiteral("stop"));
    report(LivePhase::starting);
    co_await startGate.pass();
    if (count(QStringLiteral("stop")) != stopsBefore)
        co_return Err::of(QStringLiteral("Stopped while starting."));
    if (!startResult) {
        report(LivePhase::failed, startResult.error().message);
        co_return Result<void>(startResult);
    }
    calls.append(QStringLiteral("encoder running"));
    report(LivePhase::live);
    // As the real one does, for outputs without a sender; a test holds back the others.
    for (int i = 0; i < targets.size(); ++i) {
        if (!unreached.contains(i))
            emit targetReached(i);
    }
    if (duringStart)
        duringStart();
    co_return Ok();
}

QCoro::Task<> FakeEngine::stop()
{
    calls.append(QStringLiteral("stop"));
    // Every stop is recorded, but only an engine that isn't idle reports stopping and then idle.
    if (_status.phase == LivePhase::idle)
        co_return;
    report(LivePhase::stopping);
    report(LivePhase::idle);
}

QCoro::Task<bool> FakeEngine::switchCamera(CaptureDevice camera)
{
    calls.append(QStringLiteral("switch ") + camera.id());
    co_return bool(switchAnswer);
}

// ---------------------------------------------------------------------------------------------

FakeConnector::FakeConnector(QString id, QString kind, QString name, QStringList &journal)
    : _id(std::move(id)), _kind(std::move(kind)), _name(std::move(name)), _journal(journal)
{
}

StreamTarget FakeConnector::target(const QString &label) const
{
    return StreamTarget(_id, label, QStringLiteral("rtmp://127.0.0.1:1935/live/%1-stream-key").arg(_id));
}

QCoro::Task<Result<void>> FakeConnector::connect()
{
    _journal.append(QStringLiteral("connect ") + _id);
    // Only a successful connect marks the connector connected; the scripted answer is returned
    // either way.
    if (connectAnswer)
        state = ConnectionStatus::connected;
    co_return Result<void>(connectAnswer);
}

QCoro::Task<> FakeConnector::restore()
{
    _journal.append(QStringLiteral("restore ") + _id);
    if (restoresTo)
        state = *restoresTo;
    co_return;
}

QCoro::Task<> FakeConnector::disconnect()
{
    _journal.append(QStringLiteral("disconnect ") + _id);
    state = ConnectionStatus::disconnected;
    co_return;
}

QCoro::Task<Result<BroadcastStart>> FakeConnector::beginBroadcast(BroadcastInfo info)
{
    _journal.append(QStringLiteral("begin ") + _id);
    // lastInfo keeps what the controller passed; "begun" is logged after the gate, so the journal
    // shows whether the call got through. Without a scripted begin, one target is labelled with
    // the connector's name.
    lastInfo = info;
    co_await beginGate.pass();
    _journal.append(QStringLiteral("begun ") + _id);
    if (begin)
        co_return Result<BroadcastStart>(*begin);
    BroadcastStart start;
    start.targets.append(target(_name));
    co_return start;
}

QCoro::Task<Result<void>> FakeConnector::confirmLive()
{
    _journal.append(QStringLiteral("confirm ") + _id);
    co_await confirmGate.pass();
    co_return Result<void>(confirmed);
}

QCoro::Task<> FakeConnector::endBroadcast()
{
    _journal.append(QStringLiteral("end ") + _id);
    co_await endGate.pass();
    _journal.append(QStringLiteral("ended ") + _id);
}

// ---------------------------------------------------------------------------------------------

ControllerFixture::ControllerFixture() : _home(qgetenv("HOME"))
{
    // HOME is moved to a folder under the temporary one, so recordingsFolder's home/Videos/Beamup
    // lies there; the destructor puts the old HOME back.
    Log::resetForTests([] { return std::chrono::system_clock::now(); }, true);
    AppConfig::resetForTests();
    QDir(folder.path()).mkpath(QStringLiteral("home"));
    qputenv("HOME", QDir(folder.path()).filePath(QStringLiteral("home")).toUtf8());
    std::vector<std::unique_ptr<SecretKeyProvider>> providers;
    providers.push_back(std::make_unique<KeyFileProvider>(folder.filePath(QStringLiteral("secrets.key"))));
    secure = std::make_unique<SecureStore>(folder.path(), std::move(providers));
    // The settings store is opened synchronously, so it exists before any test calls make.
    settings = QCoro::waitFor(SettingsStore::open(folder.path()));
}

ControllerFixture::~ControllerFixture()
{
    // The controller goes first, then settle runs its deferred deletions, all before HOME is
    // restored.
    controller.reset();
    settle();
    qputenv("HOME", _home);
}

FakeConnector &ControllerFixture::builtIn(const QString &id, const QString &kind, const QString &name)
{
    // Connectors share the fixture's journal, so their calls interleave in one list; they must be
    // added before make, which reads the list once.
    connectors.push_back(std::make_unique<FakeConnector>(id, kind, name, journal));
    return *connectors.back();
}

AppController &ControllerFixture::make()
{
    QList<PlatformConnector *> builtIns;
    for (const auto &connector : connectors)
        builtIns.append(connector.get());
    auto opener = [this](QUrl url) -> QCoro::Task<bool> {
        opened.append(url);
        co_return true;
    };
    controller = std::make_unique<AppController>(builtIns, engine, bonding, opener, *secure, *settings, cameraSearch, clock);
    return *controller;
}

AppController &ControllerFixture::ready()
{
    // A controller is made only if none exists, so a test may call make, adjust things, then call
    // ready.
    if (!controller)
        make();
    wait(controller->init());
    settle();
    return *controller;
}

AppController &ControllerFixture::readyToGo(const QList<FakeConnector *> &enabled)
{
    ready();
    for (FakeConnector *connector : enabled)
        wait(controller->toggleDestination(connector->id(), true));
    wait(controller->setTitle(QStringLiteral("Storm chase")));
    settle();
    return *controller;
}

void ControllerFixture::settle()
{
    // Three rounds, because handling one batch of events can post more events or deletions.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

QString ControllerFixture::recordingsFolder() const
{
    return QDir(folder.path()).filePath(QStringLiteral("home/Videos/Beamup"));
}

} // namespace beamup::test
