// The program's window from the keyboard, in real windows on a display of the test's own, drawn
// by the scene graph's OpenGL renderer, or by its software renderer when BEAMUP_SCENE_GRAPH is
// "software" (a process draws with one of them only): Tab goes from control to control in order,
// each showing that it has the focus and scrolled into view; Return and Space press the focused
// button; Esc closes every dialog that has a Cancel, as its Cancel does.

#include "app_stage.h"
#include "drawing_test_main.h"
#include "window_looks.h"

#include "services/platforms/custom_rtmp_connector.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(BeamupPlugin)

using namespace beamup;
using namespace beamup::test;

namespace {

const QSize kSmallest(480, 640);

// Where the keys go: the main page in its setup view, the live panel, the welcome page, or a
// dialog of AppStage::kDialogs.
void showPlace(AppStage &stage, const QString &place, QSize size)
{
    if (place == u"live panel") {
        AppStage::goLive(stage.f, {&stage.f.builtIn(QStringLiteral("tw"), QStringLiteral("twitch"), QStringLiteral("Twitch")),
                                   &stage.f.builtIn(QStringLiteral("fb"), QStringLiteral("facebook"), QStringLiteral("Facebook"))});
    } else if (place == u"main page" || place == u"welcome") {
        stage.f.readyToGo({&stage.f.builtIn(QStringLiteral("tw"), QStringLiteral("twitch"), QStringLiteral("Twitch"))});
    } else {
        stage.prepare(place);
    }
    if (QTest::currentTestFailed())
        return;
    stage.show(size);
    if (QTest::currentTestFailed())
        return;
    // The keys go to the window the user works in.
    stage.window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(stage.window));
    stage.settle();
    if (place == u"welcome") {
        stage.open(QStringLiteral("welcome"));
    } else if (place != u"main page" && place != u"live panel") {
        stage.openDialog(place);
        QTRY_VERIFY(!openPopups(*stage.window).isEmpty());
        // The opening transition has ended.
        QTRY_VERIFY(openPopups(*stage.window).last()->property("opened").toBool());
    }
    stage.settle();
}

// Moves the keyboard's focus on with Tab, as the user does; the item that has it then.
QQuickItem *tab(const AppStage &stage)
{
    QTest::keyClick(stage.window, Qt::Key_Tab);
    stage.settle();
    return stage.window->activeFocusItem();
}

// Tabs until the control named `name` has the focus; null when the focus went round without it.
QQuickItem *tabTo(const AppStage &stage, const QString &name)
{
    QList<QQuickItem *> seen;
    for (;;) {
        QQuickItem *at = tab(stage);
        if (at && at->objectName() == name)
            return at;
        if (seen.contains(at))
            return nullptr;
        seen.append(at);
    }
}

// The window's picture around `item`, a few pixels beyond its edges, where a ring may show.
QImage around(const AppStage &stage, const QQuickItem *item)
{
    const QRect place = shownRect(item).adjusted(-6, -6, 6, 6).toAlignedRect() & QRect(QPoint(0, 0), stage.window->size());
    const QImage window = stage.window->grabWindow();
    const qreal scale = window.devicePixelRatio();
    return window.copy(QRect(place.topLeft() * scale, place.size() * scale)).convertToFormat(QImage::Format_RGB32);
}

// Types `text` into the control that has the focus.
void type(const AppStage &stage, const QString &text)
{
    for (const QChar character : text)
        QTest::keyClick(stage.window, character.toLatin1());
}

QString nameOf(const QQuickItem *item)
{
    return describe(item, shownRect(item));
}

} // namespace

class TestWindowKeyboard : public QObject {
    Q_OBJECT

public:
    explicit TestWindowKeyboard(QSGRendererInterface::GraphicsApi api) : _api(api) {}

private:
    QSGRendererInterface::GraphicsApi _api;

private slots:
    void drawsWithTheRendererAsked()
    {
        AppStage stage;
        stage.show(kSmallest);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(stage.window->rendererInterface()->graphicsApi(), _api);
    }

    // Tab goes round every control of a page or a dialog: each one that takes the focus lies
    // whole in view (the page or the dialog scrolls to it) and looks otherwise than without it.
    void tabShowsTheFocus_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QSize>("size");
        QTest::newRow("main page, 620x900") << "main page" << QSize(620, 900);
        QTest::newRow("main page, 480x640") << "main page" << kSmallest;
        QTest::newRow("live panel, 480x640") << "live panel" << kSmallest;
        QTest::newRow("welcome page") << "welcome" << kSmallest;
        for (const QString &dialog : AppStage::kDialogs) {
            // Menus go by the arrow keys.
            if (!dialog.endsWith(QLatin1String("menu")))
                QTest::newRow(qPrintable(dialog)) << dialog << kSmallest;
        }
    }
    void tabShowsTheFocus()
    {
        QFETCH(QString, place);
        QFETCH(QSize, size);
        AppStage stage;
        showPlace(stage, place, size);
        if (QTest::currentTestFailed())
            return;

        QList<QQuickItem *> visited;
        QStringList unseen;
        for (;;) {
            QQuickItem *focused = tab(stage);
            QVERIFY2(focused, "Tab gives a control the focus");
            if (visited.contains(focused))
                break;
            visited.append(focused);
            QVERIFY2(visited.size() < 80, "the focus goes round");

            const QRectF whole = focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height()));
            const QRectF shown = shownRect(focused);
            QVERIFY2(shown.width() >= whole.width() - 1 && shown.height() >= whole.height() - 1
                         && QRectF(QPointF(0, 0), QSizeF(size)).contains(shown),
                     qPrintable(nameOf(focused) + QStringLiteral(" is not whole in view")));
            const QImage with = around(stage, focused);
            focused->setFocus(false, Qt::OtherFocusReason);
            stage.settle();
            QVERIFY(!focused->hasActiveFocus());
            const QImage without = around(stage, focused);
            if (alike(with, without))
                unseen << nameOf(focused);
            focused->forceActiveFocus(Qt::TabFocusReason);
            stage.settle();
        }
        QVERIFY2(unseen.isEmpty(), qPrintable(QStringLiteral("no focus shows on: ") + unseen.join(QStringLiteral("; "))));
    }

    // The order Tab goes in where it matters: the stream-key dialog's fields top to bottom, and
    // Return in the key saves.
    void tabOrder_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("set-up of Other") << "set-up of Other"
                                         << QStringList{"nameField", "serverField", "keyField", "cancel", "save"};
        QTest::newRow("set-up of Instagram")
            << "set-up of Instagram" << QStringList{"openPage", "nameField", "serverField", "keyField", "cancel", "save"};
    }
    void tabOrder()
    {
        QFETCH(QString, place);
        QFETCH(QStringList, order);
        AppStage stage;
        showPlace(stage, place, kSmallest);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(tabTo(stage, order.first()));
        QStringList went{order.first()};
        for (int i = 1; i <= order.size(); ++i) {
            QQuickItem *focused = tab(stage);
            went << (focused ? focused->objectName() : QString());
        }
        // Round to the first again.
        QCOMPARE(went, order + QStringList{order.first()});

        QVERIFY(tabTo(stage, QStringLiteral("nameField")));
        type(stage, QStringLiteral("Chase cam"));
        tab(stage);
        type(stage, QStringLiteral("rtmp://127.0.0.1:1935/live"));
        tab(stage);
        type(stage, QStringLiteral("live_1234567890"));
        QTest::keyClick(stage.window, Qt::Key_Return);
        QTRY_VERIFY(openPopups(*stage.window).isEmpty());
        QCOMPARE(stage.f.controller->customConnectors().size(), 1);
        QCOMPARE(stage.f.controller->customConnectors().first()->label(), QStringLiteral("Chase cam"));
    }

    // Return, Enter and Space press the button that has the focus; Esc closes every dialog with
    // a Cancel as its Cancel does.
    void keysPressTheFocusedControl_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("key");
        // "opens <name>", "closes" (with nothing else done), "live" or "ended".
        QTest::addColumn<QString>("effect");
        const QList<std::pair<const char *, int>> presses{{"Return", Qt::Key_Return}, {"Enter", Qt::Key_Enter},
                                                          {"Space", Qt::Key_Space}};
        for (const auto &[name, key] : presses) {
            QTest::addRow("Get started, %s", name) << "welcome" << "getStarted" << key << "closes";
            QTest::addRow("add a place to go live, %s", name) << "main page" << "addDestination" << key << "opens presetPicker";
            QTest::addRow("Add a Wi-Fi camera, %s", name) << "main page" << "addCamera" << key << "opens networkCamera";
            QTest::addRow("the main menu, %s", name) << "main page" << "more" << key << "opens menu";
            QTest::addRow("Customize the look, %s", name) << "main page" << "customize" << key << "opens overlayPage";
            QTest::addRow("Beamup, %s", name) << "main page" << "beamUp" << key << "live";
            QTest::addRow("End broadcast, %s", name) << "live panel" << "endButton" << key << "opens questionDialog";
            QTest::addRow("Keep streaming, %s", name) << "end the broadcast" << "no" << key << "closes";
            QTest::addRow("End broadcast in the question, %s", name) << "end the broadcast" << "yes" << key << "ended";
            QTest::addRow("Other in the picker, %s", name) << "preset picker" << "preset_custom" << key
                                                          << "opens destinationSetup";
            QTest::addRow("Cancel of the Wi-Fi camera, %s", name) << "add a Wi-Fi camera" << "cancel" << key << "closes";
        }
        for (const QString &dialog : AppStage::kDialogs) {
            if (!dialog.endsWith(QLatin1String("menu")))
                QTest::addRow("Esc in %s", qPrintable(dialog)) << dialog << QString() << int(Qt::Key_Escape) << "closes";
        }
    }
    void keysPressTheFocusedControl()
    {
        QFETCH(QString, place);
        QFETCH(QString, control);
        QFETCH(int, key);
        QFETCH(QString, effect);
        AppStage stage;
        showPlace(stage, place, kSmallest);
        if (QTest::currentTestFailed())
            return;
        if (!control.isEmpty()) {
            QQuickItem *focused = tabTo(stage, control);
            QVERIFY2(focused, "Tab reaches it");
            // What takes no click at once (End, the picker's entries) takes no key either.
            if (focused->property("armed").isValid())
                QTRY_VERIFY(focused->property("armed").toBool());
            if (QObject *picker = stage.root->findChild<QObject *>(QStringLiteral("presetPicker")))
                QTRY_VERIFY(picker->property("pastOpeningClick").toBool());
        }
        const QList<QObject *> openBefore = openPopups(*stage.window);
        const LivePhase phaseBefore = stage.f.controller->status().phase;
        const bool welcome = place == u"welcome";
        // The welcome page answers "Get started"; the main page closes it on that answer.
        QSignalSpy started(stage.page(), SIGNAL(finished(QString)));

        QTest::keyClick(stage.window, Qt::Key(key));
        stage.settle();

        if (effect.startsWith(QLatin1String("opens "))) {
            const QString name = effect.mid(6);
            QObject *opened = nullptr;
            QTRY_VERIFY((opened = stage.root->findChild<QObject *>(name)) != nullptr);
            if (opened->inherits("QQuickPopup"))
                QTRY_VERIFY(opened->property("opened").toBool());
        } else if (effect == u"closes" && welcome) {
            QCOMPARE(started.count(), 1);
            QCOMPARE(started.first().first().toString(), QStringLiteral("lookAround"));
        } else if (effect == u"closes") {
            QVERIFY(!openBefore.isEmpty());
            QTRY_VERIFY(!openPopups(*stage.window).contains(openBefore.last()));
            // As Cancel: a close asked while live leaves the window open and the broadcast going.
            QVERIFY(stage.window->isVisible());
            ControllerFixture::settle();
            QCOMPARE(stage.f.controller->status().phase, phaseBefore);
        } else if (effect == u"live") {
            QTRY_COMPARE(stage.f.controller->status().phase, LivePhase::live);
            ControllerFixture::settle();
            QCOMPARE(stage.f.controller->status().phase, LivePhase::live);
        } else {
            QTRY_COMPARE(stage.f.controller->status().phase, LivePhase::idle);
        }
    }
};

int main(int argc, char **argv)
{
    return runDrawingTest<TestWindowKeyboard>(argc, argv);
}

#include "window_keyboard.moc"
