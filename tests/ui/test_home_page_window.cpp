// The main screen in a real window over a real controller and its flows: closing the window while
// live asks on the page, and the answer given on the page decides whether the window goes.

#include "controller_fixture.h"
#include "ui/home/controller_views.h"
#include "ui/home/home_screen.h"
#include "ui_test_rig.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>

Q_IMPORT_QML_PLUGIN(BeamupPlugin)

using namespace beamup;
using namespace beamup::test;

namespace {

// The page as the program shows it: the first page of a stack filling a window.
const QByteArray kScene = R"(
import QtQuick
import QtQuick.Controls
import Beamup

Window {
    id: window

    property var homeViews
    property var homeScreen

    width: 620
    height: 900

    StackView {
        anchors.fill: parent
        initialItem: HomePage {
            objectName: "home"
            home: window.homeViews.home
            devices: window.homeViews.devices
            preview: window.homeViews.preview
            choices: window.homeViews.choices
            destinations: window.homeViews.destinations
            broadcast: window.homeViews.broadcast
            screen: window.homeScreen
        }
    }
}
)";

} // namespace

class TestHomePageWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { UiTestRig::prepareApplication(); }

    void closing_data()
    {
        QTest::addColumn<bool>("live");
        // The button pressed in the question; empty when none is asked.
        QTest::addColumn<QString>("press");
        QTest::addColumn<bool>("closes");

        QTest::newRow("idle closes at once") << false << "" << true;
        QTest::newRow("live, keep streaming") << true << "no" << false;
        QTest::newRow("live, end and close") << true << "yes" << true;
    }

    void closing()
    {
        QFETCH(bool, live);
        QFETCH(QString, press);
        QFETCH(bool, closes);

        ControllerFixture f;
        if (live) {
            AppController &c = f.readyToGo({&f.builtIn(QStringLiteral("tw"), QStringLiteral("twitch"),
                                                        QStringLiteral("Twitch"))});
            ControllerFixture::wait(c.beamUp());
            ControllerFixture::settle();
            QCOMPARE(c.status().phase, LivePhase::live);
        } else {
            f.ready();
        }
        ControllerViews views(*f.controller);
        HomeScreen screen(*f.controller, *f.settings, false);

        QQmlEngine engine;
        UiTestRig::registerWith(&engine);
        QQmlComponent component(&engine);
        component.setData(kScene, QUrl::fromLocalFile(f.folder.filePath(QStringLiteral("home_window.qml"))));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        std::unique_ptr<QObject> root(component.createWithInitialProperties(
            {{QStringLiteral("homeViews"), views.properties()},
             {QStringLiteral("homeScreen"), QVariant::fromValue<QObject *>(&screen)}}));
        QVERIFY2(root, qPrintable(component.errorString()));
        auto *window = qobject_cast<QQuickWindow *>(root.get());
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QObject *page = window->findChild<QObject *>(QStringLiteral("home"));
        QVERIFY(page);

        window->close();
        ControllerFixture::settle();
        QObject *dialog = page->findChild<QObject *>(QStringLiteral("questionDialog"));
        QCOMPARE(dialog != nullptr, !press.isEmpty());
        if (dialog) {
            QVERIFY(window->isVisible());
            QTRY_VERIFY(dialog->property("opened").toBool());
            QCOMPARE(dialog->property("title").toString(), QStringLiteral("You're live"));
            auto *content = dialog->property("contentItem").value<QQuickItem *>();
            QVERIFY(content);
            auto *button = content->findChild<QQuickItem *>(press);
            QVERIFY(button);
            const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
            QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
            QTRY_VERIFY(!page->findChild<QObject *>(QStringLiteral("questionDialog")));
        }

        QTRY_COMPARE(window->isVisible(), !closes);
        QCOMPARE(screen.closeAllowed(), closes);
        if (live)
            QCOMPARE(f.controller->status().phase, closes ? LivePhase::idle : LivePhase::live);
    }
};

QTEST_MAIN(TestHomePageWindow)

#include "test_home_page_window.moc"
