#pragma once

#include "fake_clock.h"

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

class QQmlEngine;

namespace beamup {
class SecureStore;
}

namespace beamup::test {

// What the screen tests and the screenshots drive the screens with: fake destinations with
// sign-in prompts, a virtual clock for countdowns, made-up camera pictures and the clipboard.
// Seen from QML as the singleton `Rig` of the module "BeamupTest".
class UiTestRig : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~UiTestRig() override;

    // Sets the style, the theme, the locale and the renderer the screens are drawn with. Call
    // before the first QML engine is made.
    static void prepareApplication();
    // Makes `Rig` known to QML.
    static void registerWith(QQmlEngine *engine);

    // A destination of `kind` named `displayName`, without a prompt.
    Q_INVOKABLE QObject *connector(const QString &kind, const QString &displayName);
    Q_INVOKABLE void showDeviceCode(QObject *connector, const QString &code, const QUrl &page, int secondsLeft,
                                    const QStringList &tips = {});
    Q_INVOKABLE void showBrowser(QObject *connector, const QUrl &page, const QStringList &tips = {}, bool opened = true);
    Q_INVOKABLE void clearPrompt(QObject *connector);
    // A stream-key destination of the preset of `kind` over a secure store of the rig's own,
    // saved under `label` with a made-up server and key unless `label` is empty.
    Q_INVOKABLE QObject *streamKeyDestination(const QString &kind, const QString &label = {});

    // Lets a SignInPrompt count down, or a ClipboardFill poll, on the rig's clock.
    Q_INVOKABLE void useClock(QObject *item);
    Q_INVOKABLE void advance(int milliseconds);
    // The rig's clock's time now.
    Q_INVOKABLE QDateTime now() const { return _clock.now(); }
    Q_INVOKABLE int activeTimers() const { return _clock.activeTimers(); }

    // A camera picture of one colour, in the feed's format.
    Q_INVOKABLE QImage frame(int width, int height, const QColor &color) const;

    // Broadcast graphics for the graphics page (GraphicsRig): the view, made afresh each time.
    Q_INVOKABLE QObject *graphics(const QVariantMap &style = {}, const QStringList &ports = {},
                                  const QString &source = {});
    // A position for the graphics last made, their style as stored, and how often their serial
    // ports were listed.
    Q_INVOKABLE void graphicsMove(double lat, double lon);
    Q_INVOKABLE QVariantMap graphicsStored() const;
    Q_INVOKABLE int graphicsPortListings() const;
    // An add-camera form whose search finds `found` ({address, name, brand, onvif}) at once, or
    // only at `releaseCameraSearch` when `holdSearch`; a form made before goes.
    Q_INVOKABLE QObject *cameraForm(const QVariantList &found, bool holdSearch = false);
    Q_INVOKABLE void releaseCameraSearch();
    // What the form's check answers: {width, height, audio} for a picture, {problem} for none;
    // held back until `releaseCameraCheck` when `hold`.
    Q_INVOKABLE void scriptCameraCheck(const QVariantMap &answer, bool hold = false);
    Q_INVOKABLE void releaseCameraCheck();
    // The form's calls: "find", "streams …", "test <address>", "add <address>".
    Q_INVOKABLE QStringList cameraCalls() const;

    // A bonding state of its own and its view (a BondingRig), bonding configured or not.
    Q_INVOKABLE QObject *bonding(bool supported = true);
    // An account of its own with the account page's model (an AccountRig), the Apple sign-in
    // offered or not.
    Q_INVOKABLE QObject *account(bool apple = true);

    Q_INVOKABLE QString clipboardText() const;
    Q_INVOKABLE void setClipboardText(const QString &text);

private:
    FakeClock _clock;
    std::unique_ptr<QTemporaryDir> _storeFolder;
    SecureStore *_store = nullptr;
    QPointer<class GraphicsRig> _graphics;
    class ScriptedCameraServices *_cameraServices = nullptr;
};

} // namespace beamup::test
