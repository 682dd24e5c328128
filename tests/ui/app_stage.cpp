/*
 * Builds the program's whole root view in a real window over a ControllerFixture's controller, and
 * drives it into each named dialog the way a user would. `prepare` puts the fixture into the state
 * a dialog needs: live, a saved destination, an aged key or found cameras. `show` then makes the
 * controller views and the home screen and creates the QML scene with them as initial properties.
 * `openDialog` clicks, or calls into the screen, to raise the dialog. `showDialog` runs these
 * steps in that order and stops at the first failure; the accessors walk QML properties down from
 * the root, so they need a successful `show` first.
 */
#include "app_stage.h"

#include "ui_test_rig.h"
#include "user_click.h"
#include "visible_item.h"
#include "window_looks.h"

#include "models/auth_prompt.h"
#include "models/destination_preset.h"
#include "services/platforms/custom_rtmp_connector.h"
#include "ui/home/dialog_request.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace beamup::test {

namespace {

// The program's root view, with the account and graphics pages of the test rig, and settings
// whose trouble the test sets.
const QByteArray kScene = R"(
import QtQuick
import QtQuick.Controls
import Beamup
import BeamupTest

Window {
    id: window

    property var views
    property var homeScreen
    property var accountRig: Rig.account(false)
    property var graphics: Rig.graphics()
    property alias app: app
    property QtObject storage: QtObject {
        property string problem: ""
        property string notice: ""
        function dismissNotice() { notice = "" }
    }

    // Opens one of the pages over the main screen.
    function open(page) {
        const home = app.stack.currentItem
        if (page === "account")
            home._openAccount()
        else if (page === "graphics")
            home._openGraphics()
        else if (page === "cameraView")
            home._openCameraView()
        else if (page === "welcome")
            app.stack.push(welcomeComponent)
    }

    BeamupApp {
        id: app
        anchors.fill: parent
        home: window.views.home
        devices: window.views.devices
        preview: window.views.preview
        choices: window.views.choices
        destinations: window.views.destinations
        broadcast: window.views.broadcast
        screen: window.homeScreen
        storage: window.storage
        account: window.accountRig.page
        graphics: window.graphics
    }

    Component {
        id: welcomeComponent
        WelcomePage {
            reducedMotion: true
        }
    }
}
)";

// A stream-key destination of this preset, saved with a key and switched on.
CustomRtmpConnector *addSaved(AppController &controller, const QString &kind, const QString &label)
{
    // The draft stays owned here until its key is saved; if saving fails, qFatal ends the whole
    // run, because every later step relies on a saved destination.
    std::unique_ptr<CustomRtmpConnector> draft = controller.draftDestination(DestinationPreset::byKind(kind));
    const Result<void> saved = ControllerFixture::wait(
        draft->save(QStringLiteral("live_1234567890"), label, QStringLiteral("rtmp://127.0.0.1:1935/live")));
    if (!saved)
        qFatal("the key wasn't saved");
    // The draft is released before the commit, so the raw pointer handed to commitDestination is
    // no longer deleted by this function.
    CustomRtmpConnector *connector = draft.release();
    ControllerFixture::wait(controller.commitDestination(connector));
    return connector;
}

} // namespace

// Every name here has a branch in openDialog; a name without one reaches openDialog's last branch
// and fails the test.
const QStringList AppStage::kDialogs{
    QStringLiteral("preset picker"), QStringLiteral("set-up of Other"), QStringLiteral("set-up of Instagram"),
    QStringLiteral("set-up of a saved destination"), QStringLiteral("this stream's key"), QStringLiteral("sign-in"),
    QStringLiteral("add a Wi-Fi camera"), QStringLiteral("end the broadcast"), QStringLiteral("close while live"),
    QStringLiteral("main menu"), QStringLiteral("destination menu"), QStringLiteral("sign-in sheet"),
    QStringLiteral("delete the account"), QStringLiteral("password"), QStringLiteral("colour"),
    QStringLiteral("start over")};

// The start is awaited and queued events are settled, so the controller's phase has already
// reached live when it is compared; a mismatch fails the test and returns from here.
void AppStage::goLive(ControllerFixture &f, const QList<FakeConnector *> &destinations)
{
    AppController &c = f.readyToGo(destinations);
    ControllerFixture::wait(c.beamUp());
    ControllerFixture::settle();
    QCOMPARE(c.status().phase, LivePhase::live);
}

void AppStage::prepare(const QString &dialog)
{
    // Twitch is the built-in destination every dialog starts from; only the two dialogs that end
    // or close a live broadcast go live on it, the rest stay ready to go.
    FakeConnector &twitch = f.builtIn(QStringLiteral("tw"), QStringLiteral("twitch"), QStringLiteral("Twitch"));
    if (dialog == u"end the broadcast" || dialog == u"close while live")
        goLive(f, {&twitch});
    else
        f.readyToGo({&twitch});
    // Kept in `saved` so openDialog can ask the screen to edit this destination by its id.
    if (dialog == u"set-up of a saved destination")
        saved = addSaved(*f.controller, QStringLiteral("custom"), QStringLiteral("Chase cam"));
    if (dialog == u"this stream's key") {
        // Adds an Instagram stream-key destination whose key the next step ages by three hours,
        // and openDialog's beamUp then meets it.
        addSaved(*f.controller, QStringLiteral("instagram"), QStringLiteral("Storm reels"));
        // The key saved is no longer this stream's.
        f.clock.advance(3h);
    }
    if (dialog == u"add a Wi-Fi camera") {
        // Two cameras of different brands, which the add-camera dialog's search finds through
        // `cameras`.
        cameras.found = {{.address = QStringLiteral("10.0.0.5"), .name = QStringLiteral("Dash camera"),
                          .brand = CameraBrand::byId(QStringLiteral("tapo"))},
                         {.address = QStringLiteral("10.0.0.6"), .name = QStringLiteral("Roof camera"),
                          .brand = CameraBrand::byId(QStringLiteral("reolink"))}};
    }
}

void AppStage::showDialog(const QString &dialog, QSize size)
{
    prepare(dialog);
    show(size);
    // A failed check inside show only returns from show, so the failure flag is read here to stop
    // before opening anything.
    if (QTest::currentTestFailed())
        return;
    settle();
    openDialog(dialog);
    if (QTest::currentTestFailed())
        return;
    // First waits for any popup to exist, then for the last one, the newest, to report `opened`,
    // which is true once its opening transition has ended.
    QTRY_VERIFY(!openPopups(*window).isEmpty());
    QTRY_VERIFY(openPopups(*window).last()->property("opened").toBool());
    settle();
}

void AppStage::openDialog(const QString &dialog)
{
    if (dialog == u"preset picker" || dialog == u"set-up of Other" || dialog == u"set-up of Instagram") {
        QVERIFY(userClick(*window, item(QStringLiteral("addDestination"))));
        if (dialog != u"preset picker") {
            QObject *picker = nullptr;
            // The picker is found by object name; a preset in it is only clicked after the picker
            // reports `pastOpeningClick`.
            QTRY_VERIFY((picker = root->findChild<QObject *>(QStringLiteral("presetPicker"))) != nullptr);
            QTRY_VERIFY(picker->property("pastOpeningClick").toBool());
            settle();
            QVERIFY(userClick(*window, item(dialog == u"set-up of Other" ? QStringLiteral("preset_custom")
                                                                         : QStringLiteral("preset_instagram"))));
        }
    } else if (dialog == u"set-up of a saved destination") {
        // Goes straight through the screen with the destination saved in prepare, instead of
        // clicking its tile.
        screen->editDestination(saved->id());
    } else if (dialog == u"this stream's key") {
        screen->beamUp();
    } else if (dialog == u"sign-in") {
        // The prompt expires 600 seconds after the fixture's clock, so it is still valid for the
        // whole test.
        signingIn.setPrompt(DeviceCodePrompt{.tips = {QStringLiteral("Sign in with the account that owns the channel.")},
                                             .userCode = QStringLiteral("WXYZ-ABCD"),
                                             .verificationUri = QUrl(QStringLiteral("https://127.0.0.1/device")),
                                             .expiresAt = f.clock.now().addSecs(600)});
        // The request is parented to the screen, so Qt deletes it together with the screen.
        emit screen->dialogRequested(new DialogRequest(
            QStringLiteral("AuthDialog"), {{QStringLiteral("connector"), QVariant::fromValue<QObject *>(&signingIn)}},
            screen.get()));
    } else if (dialog == u"add a Wi-Fi camera") {
        screen->addNetworkCamera();
    } else if (dialog == u"end the broadcast") {
        screen->endBroadcast();
    } else if (dialog == u"close while live") {
        // Closing the window while live raises the close-while-live confirmation, which is why
        // prepare went live for this name.
        window->close();
    } else if (dialog == u"main menu") {
        QVERIFY(userClick(*window, item(QStringLiteral("more"))));
    } else if (dialog == u"destination menu") {
        QVERIFY(userClick(*window, item(QStringLiteral("optionsButton"))));
    } else if (dialog == u"sign-in sheet") {
        open(QStringLiteral("account"));
        QVERIFY(userClick(*window, item(QStringLiteral("signIn"))));
    } else if (dialog == u"delete the account" || dialog == u"password") {
        // Called through the meta-object because accountRig is reached as a plain QObject; restore
        // returns only once the account has read the session, so the page shows an email account
        // signed in before it is opened.
        QMetaObject::invokeMethod(accountRig(), "restore",
                                  Q_ARG(QVariantMap, (QVariantMap{{QStringLiteral("uid"), QStringLiteral("u1")},
                                                                  {QStringLiteral("email"), QStringLiteral("ann@example.com")},
                                                                  {QStringLiteral("name"), QStringLiteral("Ann")},
                                                                  {QStringLiteral("method"), QStringLiteral("email")}})));
        open(QStringLiteral("account"));
        // For "password", the confirmation's `yes` is awaited, settled and clicked, and then the
        // password dialog found by name must report itself opened.
        QVERIFY(userClick(*window, item(QStringLiteral("delete"))));
        if (dialog == u"password") {
            QTRY_VERIFY(item(QStringLiteral("yes")));
            settle();
            QVERIFY(userClick(*window, item(QStringLiteral("yes"))));
            QObject *password = nullptr;
            QTRY_VERIFY((password = root->findChild<QObject *>(QStringLiteral("passwordDialog"))));
            QTRY_VERIFY(password->property("opened").toBool());
        }
    } else if (dialog == u"colour" || dialog == u"start over") {
        open(QStringLiteral("graphics"));
        // The graphics page's colour panel and its start-over button each open their own dialog.
        QVERIFY(userClick(*window, item(dialog == u"colour" ? QStringLiteral("color_panel") : QStringLiteral("startOver"))));
    } else {
        // QFAIL returns from here, so an unknown name fails the test instead of leaving nothing
        // open.
        QFAIL(qPrintable(QStringLiteral("no such dialog: ") + dialog));
    }
}

void AppStage::show(QSize size)
{
    // Only makes the controller ready when prepare made none, so a fixture that prepare set up is
    // kept as it is.
    if (!f.controller)
        f.ready();
    // The views and the screen must exist before the scene is created, because they are handed to
    // it as initial properties that BeamupApp binds to.
    views = std::make_unique<ControllerViews>(*f.controller);
    screen = std::make_unique<HomeScreen>(*f.controller, *f.settings, false, f.clock, cameras.services());
    // Registers the test rig before compiling, so the scene's BeamupTest import and its `Rig`
    // resolve.
    UiTestRig::registerWith(&engine);
    QQmlComponent component(&engine);
    // The scene is compiled from memory and given a file URL in the fixture's folder as its
    // location.
    component.setData(kScene, QUrl::fromLocalFile(f.folder.filePath(QStringLiteral("app_stage.qml"))));
    QVERIFY2(component.isReady(), qPrintable(component.errorString()));
    // Initial properties are set before the scene's bindings first run, so BeamupApp never sees
    // `views` or `homeScreen` unset.
    root.reset(component.createWithInitialProperties(
        {{QStringLiteral("views"), views->properties()},
         {QStringLiteral("homeScreen"), QVariant::fromValue<QObject *>(screen.get())}}));
    QVERIFY2(root, qPrintable(component.errorString()));
    // Null when the root isn't a window; the next check then fails the test.
    window = qobject_cast<QQuickWindow *>(root.get());
    QVERIFY(window);
    window->resize(size);
    window->show();
    // Waits until the window is exposed, so later clicks and grabs reach a window that has been
    // drawn.
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

// Each accessor reads one property down the chain root, app, stack, page, scroller; a null link
// along the way is dereferenced by the next accessor.
QQuickItem *AppStage::app() const { return root->property("app").value<QQuickItem *>(); }

QQuickItem *AppStage::stack() const { return app()->property("stack").value<QQuickItem *>(); }

QQuickItem *AppStage::page() const { return stack()->property("currentItem").value<QQuickItem *>(); }

QQuickItem *AppStage::scroller() const { return page()->property("scroller").value<QQuickItem *>(); }

QObject *AppStage::storage() const { return root->property("storage").value<QObject *>(); }

QObject *AppStage::accountRig() const { return root->property("accountRig").value<QObject *>(); }

// Only visible items are found, whether they sit on the page or in a popup.
QQuickItem *AppStage::item(const QString &name) const { return visibleItem(window->contentItem(), name); }

void AppStage::open(const QString &name)
{
    // The name goes to the scene's `open`, which does nothing for a name it doesn't know.
    QMetaObject::invokeMethod(root.get(), "open", Q_ARG(QVariant, name));
    // The push's transition has ended.
    QTRY_VERIFY(!stack()->property("busy").toBool());
    settle();
}

// Three rounds of a 30 ms wait followed by processEvents give about 90 ms for queued events,
// bindings and short animations to run.
void AppStage::settle() const
{
    for (int i = 0; i < 3; ++i) {
        QTest::qWait(30);
        QCoreApplication::processEvents();
    }
}

} // namespace beamup::test
