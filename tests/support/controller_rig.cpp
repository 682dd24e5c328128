/*
 * Builds and tears down an AppController over a RelayEngine that takes the real engine's parts,
 * for tests of a whole broadcast. start must come before build, since build hands the controller
 * the secure and settings stores that start opens, and prepare needs the controller that build
 * makes. finish stops any broadcast and drops the controller; the destructor then lets the engine,
 * the stores and the real engine go in that order and stops the ingest last.
 */
#include "controller_rig.h"

#include "models/capture_device.h"
#include "services/relay/relay_engine.h"
#include "services/store/secure_store.h"
#include "services/store/settings_store.h"
#include "state/app_controller.h"

#include "no_camera_search.h"
#include "task_await.h"
#include "test_secure_store.h"

#include <QDir>

namespace beamup::test {

ControllerRig::ControllerRig() : _real(std::make_unique<RealEngine>())
{
    // The relay engine gets what _real->release() gives, with an empty URL maker, a predicate that
    // always answers false and two callbacks that do nothing.
    _engine = std::make_unique<RelayEngine>(
        _real->release(), nullptr, RelayEngine::BondedUrlMaker{}, [] { return false; }, [](bool) {}, [](bool) {});
}

ControllerRig::~ControllerRig()
{
    // finish goes first, so the controller is gone before the engine and stores it was built on.
    finish();
    _engine.reset();
    _settings.reset();
    _secure.reset();
    _real.reset();
    _ingest.stop();
}

bool ControllerRig::start()
{
    if (!_ingest.start())
        return false;
    const QString stores = QDir(_real->home()).filePath(QStringLiteral("stores"));
    if (!QDir().mkpath(stores)) {
        qWarning("can't make the stores' folder %s", qPrintable(stores));
        return false;
    }
    _secure = makeSecureStore(stores);
    // Waits at most kStoreWait for the store; a null result means it could not be opened.
    _settings = await(SettingsStore::open(stores), kStoreWait);
    if (!_settings)
        qWarning("can't open the settings in %s", qPrintable(stores));
    return _settings != nullptr;
}

bool ControllerRig::build(QList<PlatformConnector *> connectors)
{
    auto opener = [](QUrl) -> QCoro::Task<bool> { co_return true; };
    _controller = std::make_unique<AppController>(std::move(connectors), *_engine, _real->bonding(), opener, *_secure, *_settings,
                                                  noCameraSearch());
    // The result of init is not looked at; a failure to start up shows in fatalError.
    await(_controller->init(), kStoreWait);
    if (_controller->fatalError())
        qWarning("the controller can't go on: %s", qPrintable(_controller->fatalError()->toString()));
    return !_controller->fatalError();
}

void ControllerRig::prepare(const QString &title)
{
    await(_controller->setCamera(CaptureDevice::testPicture()), kStoreWait);
    await(_controller->setMicrophone(CaptureDevice::silence()), kStoreWait);
    await(_controller->setTitle(title), kStoreWait);
    await(_controller->setRecordEnabled(false), kStoreWait);
}

void ControllerRig::finish()
{
    // Only a broadcast out of the idle phase is stopped, waiting at most 15 seconds.
    if (_controller && _controller->status().phase != LivePhase::idle)
        await(_controller->stop(), 15000);
    _controller.reset();
    // The engine's parts go with deferred deletes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace beamup::test
