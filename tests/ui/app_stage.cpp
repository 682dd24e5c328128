#include "app_stage.h"

#include "ui_test_rig.h"
#include "visible_item.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QTest>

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

} // namespace

void AppStage::show(QSize size)
{
    if (!f.controller)
        f.ready();
    views = std::make_unique<ControllerViews>(*f.controller);
    screen = std::make_unique<HomeScreen>(*f.controller, *f.settings, false, f.clock, cameras.services());
    UiTestRig::registerWith(&engine);
    QQmlComponent component(&engine);
    component.setData(kScene, QUrl::fromLocalFile(f.folder.filePath(QStringLiteral("app_stage.qml"))));
    QVERIFY2(component.isReady(), qPrintable(component.errorString()));
    root.reset(component.createWithInitialProperties(
        {{QStringLiteral("views"), views->properties()},
         {QStringLiteral("homeScreen"), QVariant::fromValue<QObject *>(screen.get())}}));
    QVERIFY2(root, qPrintable(component.errorString()));
    window = qobject_cast<QQuickWindow *>(root.get());
    QVERIFY(window);
    window->resize(size);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

QQuickItem *AppStage::app() const { return root->property("app").value<QQuickItem *>(); }

QQuickItem *AppStage::stack() const { return app()->property("stack").value<QQuickItem *>(); }

QQuickItem *AppStage::page() const { return stack()->property("currentItem").value<QQuickItem *>(); }

QQuickItem *AppStage::scroller() const { return page()->property("scroller").value<QQuickItem *>(); }

QObject *AppStage::storage() const { return root->property("storage").value<QObject *>(); }

QObject *AppStage::accountRig() const { return root->property("accountRig").value<QObject *>(); }

QQuickItem *AppStage::item(const QString &name) const { return visibleItem(window->contentItem(), name); }

void AppStage::open(const QString &name)
{
    QMetaObject::invokeMethod(root.get(), "open", Q_ARG(QVariant, name));
    // The push's transition has ended.
    QTRY_VERIFY(!stack()->property("busy").toBool());
    settle();
}

void AppStage::settle() const
{
    for (int i = 0; i < 3; ++i) {
        QTest::qWait(30);
        QCoreApplication::processEvents();
    }
}

} // namespace beamup::test
