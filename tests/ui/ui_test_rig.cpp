#include "ui_test_rig.h"

#include "account_rig.h"
#include "bonding_rig.h"
#include "fake_views.h"
#include "graphics_rig.h"
#include "ui/graphics/overlay_view.h"

#include "prompt_connector.h"
#include "scripted_camera_services.h"
#include "platform/key_file_provider.h"
#include "services/platforms/custom_rtmp_connector.h"
#include "services/store/secure_store.h"
#include "ui/destinations/clipboard_fill.h"
#include "ui/destinations/sign_in_prompt.h"
#include "ui/window/screen_style.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <QCoroTask>

namespace beamup::test {

UiTestRig::~UiTestRig() = default;

void UiTestRig::prepareApplication()
{
    ScreenStyle::use();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Drawn by the CPU, so tests and screenshots need no graphics card.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

void UiTestRig::registerWith(QQmlEngine *engine)
{
    // The module's QML files live in the resources under its name.
    engine->addImportPath(QStringLiteral("qrc:/"));
    auto *rig = new UiTestRig(engine);
    qmlRegisterSingletonInstance("BeamupTest", 1, 0, "Rig", rig);
    registerFakeViews();
}

QObject *UiTestRig::graphics(const QVariantMap &style, const QStringList &ports, const QString &source)
{
    // Later, so pages still showing the old graphics go first.
    if (_graphics)
        _graphics->deleteLater();
    _graphics = new GraphicsRig(_clock, style, ports, source, this);
    // The rig owns the view, not the script that asked for it.
    QQmlEngine::setObjectOwnership(_graphics->view(), QQmlEngine::CppOwnership);
    return _graphics->view();
}

void UiTestRig::graphicsMove(double lat, double lon)
{
    if (_graphics)
        _graphics->move(lat, lon);
}

QVariantMap UiTestRig::graphicsStored() const { return _graphics ? _graphics->stored() : QVariantMap(); }

int UiTestRig::graphicsPortListings() const { return _graphics ? _graphics->portListings() : 0; }

QObject *UiTestRig::connector(const QString &kind, const QString &displayName)
{
    return new PromptConnector(kind, displayName, this);
}

void UiTestRig::showDeviceCode(QObject *connector, const QString &code, const QUrl &page, int secondsLeft,
                               const QStringList &tips)
{
    if (auto *fake = qobject_cast<PromptConnector *>(connector))
        fake->setPrompt(DeviceCodePrompt{.tips = tips,
                                         .userCode = code,
                                         .verificationUri = page,
                                         .expiresAt = _clock.now().addSecs(secondsLeft)});
}

void UiTestRig::showBrowser(QObject *connector, const QUrl &page, const QStringList &tips, bool opened)
{
    if (auto *fake = qobject_cast<PromptConnector *>(connector))
        fake->setPrompt(BrowserPrompt{.tips = tips, .page = page, .opened = opened});
}

void UiTestRig::clearPrompt(QObject *connector)
{
    if (auto *fake = qobject_cast<PromptConnector *>(connector))
        fake->setPrompt(std::nullopt);
}

QObject *UiTestRig::account(bool apple)
{
    auto *rig = new AccountRig(apple, this);
    QQmlEngine::setObjectOwnership(rig, QQmlEngine::CppOwnership);
    return rig;
}

QObject *UiTestRig::bonding(bool supported)
{
    return new BondingRig(supported, this);
}

QObject *UiTestRig::streamKeyDestination(const QString &kind, const QString &label)
{
    if (!_store) {
        _storeFolder = std::make_unique<QTemporaryDir>();
        std::vector<std::unique_ptr<SecretKeyProvider>> providers;
        providers.push_back(std::make_unique<KeyFileProvider>(_storeFolder->filePath(QStringLiteral("secrets.key"))));
        _store = new SecureStore(_storeFolder->path(), std::move(providers), this);
    }
    static int made = 0;
    auto *connector = new CustomRtmpConnector(QStringLiteral("rtmp_%1").arg(++made), DestinationPreset::byKind(kind),
                                              *_store, _clock, this);
    if (!label.isEmpty())
        QCoro::waitFor(connector->save(QStringLiteral("live_0123456789abcdef"), label,
                                       QStringLiteral("rtmp://127.0.0.1/live/")));
    return connector;
}

void UiTestRig::useClock(QObject *item)
{
    if (auto *prompt = qobject_cast<SignInPrompt *>(item))
        prompt->setClock(_clock);
    if (auto *fill = qobject_cast<ClipboardFill *>(item))
        fill->setClock(_clock);
}

void UiTestRig::advance(int milliseconds)
{
    _clock.advance(std::chrono::milliseconds(milliseconds));
}

QImage UiTestRig::frame(int width, int height, const QColor &color) const
{
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(color);
    return image;
}

QString UiTestRig::clipboardText() const
{
    return QGuiApplication::clipboard()->text();
}

void UiTestRig::setClipboardText(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
}

QObject *UiTestRig::cameraForm(const QVariantList &found, bool holdSearch)
{
    delete _cameraServices;
    _cameraServices = new ScriptedCameraServices(this);
    for (const QVariant &entry : found) {
        const QVariantMap camera = entry.toMap();
        const QString address = camera.value(QStringLiteral("address")).toString();
        _cameraServices->found.append(
            {.address = address,
             .name = camera.value(QStringLiteral("name")).toString(),
             .brand = CameraBrand::byId(camera.value(QStringLiteral("brand"), QStringLiteral("other")).toString()),
             .xaddr = camera.value(QStringLiteral("onvif")).toBool()
                          ? std::optional(QUrl(QStringLiteral("http://%1/onvif/device_service").arg(address)))
                          : std::nullopt});
    }
    _cameraServices->holdSearch = holdSearch;
    auto *form = new AddNetworkCamera(_cameraServices->services(), _cameraServices);
    form->look();
    return form;
}

void UiTestRig::releaseCameraSearch()
{
    if (_cameraServices)
        _cameraServices->releaseSearch();
}

void UiTestRig::scriptCameraCheck(const QVariantMap &answer, bool hold)
{
    if (!_cameraServices)
        return;
    CameraProbe probe;
    if (answer.contains(QStringLiteral("problem"))) {
        probe.noVideo = true;
        probe.problem = answer.value(QStringLiteral("problem")).toString();
    } else {
        probe.modes = {CameraMode{.codec = QStringLiteral("h264"),
                                  .pixelFormat = {},
                                  .width = answer.value(QStringLiteral("width")).toInt(),
                                  .height = answer.value(QStringLiteral("height")).toInt()}};
        probe.hasAudio = answer.value(QStringLiteral("audio")).toBool();
    }
    _cameraServices->probe = probe;
    _cameraServices->holdCheck = hold;
}

void UiTestRig::releaseCameraCheck()
{
    if (_cameraServices)
        _cameraServices->releaseCheck();
}

QStringList UiTestRig::cameraCalls() const
{
    return _cameraServices ? _cameraServices->calls : QStringList();
}

} // namespace beamup::test
