// The program's window as a user meets it, in real windows on a display of the test's own, drawn
// by the scene graph's OpenGL renderer, or by its software renderer when BEAMUP_SCENE_GRAPH is
// "software" (a process draws with one of them only): every dialog opened at the window's
// smallest size lies inside the window; a double-click on "End broadcast" leaves its question
// open; and a destination's message that comes and goes moves nothing under a resting pointer.

#include "app_stage.h"
#include "drawing_test_main.h"
#include "prompt_connector.h"
#include "user_click.h"

#include "models/auth_prompt.h"
#include "models/destination_preset.h"
#include "services/platforms/custom_rtmp_connector.h"
#include "ui/home/dialog_request.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <chrono>
#include <cstdlib>

Q_IMPORT_QML_PLUGIN(BeamupPlugin)

using namespace beamup;
using namespace beamup::test;
using namespace std::chrono_literals;

namespace {

const QSize kSmallest(480, 640);

// The popups of `item` and of the items in it that are open: dialogs, sheets and menus. Items a
// view made (a repeater's) belong to the item they show in only as items, so the items are
// followed rather than the objects.
void collectOpenPopups(const QQuickItem *item, QList<QObject *> &open)
{
    for (QObject *object : item->findChildren<QObject *>()) {
        if (object->inherits("QQuickPopup") && object->property("opened").toBool() && !open.contains(object))
            open.append(object);
    }
    for (const QQuickItem *child : item->childItems())
        collectOpenPopups(child, open);
}

QList<QObject *> openPopups(const AppStage &stage)
{
    QList<QObject *> open;
    collectOpenPopups(stage.window->contentItem(), open);
    // The tooltip of a button under the pointer is no dialog.
    open.removeIf([](const QObject *popup) { return popup->inherits("QQuickToolTip"); });
    return open;
}

// The item a popup draws in.
QQuickItem *popupItem(const QObject *popup)
{
    auto *background = popup->property("background").value<QQuickItem *>();
    return background ? background->parentItem() : nullptr;
}

// Where an item shows in the window: its rectangle cut by every item around it that clips.
QRectF shownRect(const QQuickItem *item)
{
    QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    for (const QQuickItem *around = item->parentItem(); around; around = around->parentItem()) {
        if (around->clip())
            rect &= around->mapRectToScene(QRectF(0, 0, around->width(), around->height()));
    }
    return rect;
}

QString describe(const QQuickItem *item, const QRectF &rect)
{
    QString name = item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className()) : item->objectName();
    const QString text = item->property("text").toString();
    if (!text.isEmpty())
        name += QStringLiteral(" \"") + text.left(40) + QStringLiteral("\"");
    return QStringLiteral("%1 at %2,%3 %4x%5")
        .arg(name)
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

// What of `item` and the items in it shows outside `window`.
void collectOutside(const QQuickItem *item, const QRectF &window, QStringList &outside)
{
    if (!item->isVisible() || item->opacity() <= 0)
        return;
    const QRectF shown = shownRect(item);
    if (item->width() > 0 && item->height() > 0 && !shown.isEmpty()
        && !window.adjusted(-0.5, -0.5, 0.5, 0.5).contains(shown))
        outside.append(describe(item, shown));
    for (const QQuickItem *child : item->childItems())
        collectOutside(child, window, outside);
}

// A stream-key destination of this preset, saved with a key and switched on.
CustomRtmpConnector *addSaved(AppController &controller, const QString &kind, const QString &label)
{
    std::unique_ptr<CustomRtmpConnector> draft = controller.draftDestination(DestinationPreset::byKind(kind));
    const Result<void> saved = ControllerFixture::wait(
        draft->save(QStringLiteral("live_1234567890"), label, QStringLiteral("rtmp://127.0.0.1:1935/live")));
    if (!saved)
        qFatal("the key wasn't saved");
    CustomRtmpConnector *connector = draft.release();
    ControllerFixture::wait(controller.commitDestination(connector));
    return connector;
}

// Goes live on these destinations of the fixture.
void goLive(ControllerFixture &f, const QList<FakeConnector *> &destinations)
{
    AppController &c = f.readyToGo(destinations);
    ControllerFixture::wait(c.beamUp());
    ControllerFixture::settle();
    QCOMPARE(c.status().phase, LivePhase::live);
}

// The tile of the live destination at this place of the live panel.
QQuickItem *liveTile(const AppStage &stage, int place)
{
    auto *tiles = stage.app()->findChild<QObject *>(QStringLiteral("destinations"));
    QQuickItem *tile = nullptr;
    if (tiles)
        QMetaObject::invokeMethod(tiles, "itemAt", Q_RETURN_ARG(QQuickItem *, tile), Q_ARG(int, place));
    return tile;
}

// Two pictures of the same place show the same: no pixel differs by more than the rounding of
// an edge's smoothing, which OpenGL may draw a shade apart when other parts of the scene change.
bool alike(const QImage &one, const QImage &other)
{
    if (one.size() != other.size())
        return false;
    for (int y = 0; y < one.height(); ++y) {
        for (int x = 0; x < one.width(); ++x) {
            const QRgb a = one.pixel(x, y);
            const QRgb b = other.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > 8 || std::abs(qGreen(a) - qGreen(b)) > 8 || std::abs(qBlue(a) - qBlue(b)) > 8)
                return false;
        }
    }
    return true;
}

QPoint middleOf(const QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

} // namespace

class TestWindowLayout : public QObject {
    Q_OBJECT

public:
    explicit TestWindowLayout(QSGRendererInterface::GraphicsApi api) : _api(api) {}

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

    // Every dialog, sheet and menu the program opens, opened as the user opens it in a window of
    // the program's smallest size: all of it lies inside the window.
    void dialogsInsideTheWindow_data()
    {
        QTest::addColumn<QString>("dialog");
        for (const char *dialog :
             {"preset picker", "set-up of Other", "set-up of Instagram", "set-up of a saved destination",
              "this stream's key", "sign-in", "add a Wi-Fi camera", "end the broadcast", "close while live",
              "main menu", "destination menu", "sign-in sheet", "delete the account", "password", "colour",
              "start over"})
            QTest::newRow(dialog) << QString::fromLatin1(dialog);
    }
    void dialogsInsideTheWindow()
    {
        QFETCH(QString, dialog);
        AppStage stage;
        ControllerFixture &f = stage.f;
        FakeConnector &twitch = f.builtIn(QStringLiteral("tw"), QStringLiteral("twitch"), QStringLiteral("Twitch"));
        if (dialog == u"end the broadcast" || dialog == u"close while live")
            goLive(f, {&twitch});
        else
            f.readyToGo({&twitch});
        CustomRtmpConnector *saved = nullptr;
        if (dialog == u"set-up of a saved destination")
            saved = addSaved(*f.controller, QStringLiteral("custom"), QStringLiteral("Chase cam"));
        if (dialog == u"this stream's key") {
            addSaved(*f.controller, QStringLiteral("instagram"), QStringLiteral("Storm reels"));
            // The key saved is no longer this stream's.
            f.clock.advance(3h);
        }
        if (dialog == u"add a Wi-Fi camera") {
            stage.cameras.found = {{.address = QStringLiteral("10.0.0.5"), .name = QStringLiteral("Dash camera"),
                                    .brand = CameraBrand::byId(QStringLiteral("tapo"))},
                                   {.address = QStringLiteral("10.0.0.6"), .name = QStringLiteral("Roof camera"),
                                    .brand = CameraBrand::byId(QStringLiteral("reolink"))}};
        }
        stage.show(kSmallest);
        if (QTest::currentTestFailed())
            return;
        stage.settle();

        PromptConnector signingIn(QStringLiteral("youtube"), QStringLiteral("YouTube"));
        if (dialog == u"preset picker" || dialog == u"set-up of Other" || dialog == u"set-up of Instagram") {
            QVERIFY(userClick(*stage.window, stage.item(QStringLiteral("addDestination"))));
            if (dialog != u"preset picker") {
                QTRY_VERIFY(stage.item(QStringLiteral("preset_custom")));
                stage.settle();
                QVERIFY(userClick(*stage.window, stage.item(dialog == u"set-up of Other" ? QStringLiteral("preset_custom")
                                                                                         : QStringLiteral("preset_instagram"))));
            }
        } else if (dialog == u"set-up of a saved destination") {
            stage.screen->editDestination(saved->id());
        } else if (dialog == u"this stream's key") {
            stage.screen->beamUp();
        } else if (dialog == u"sign-in") {
            signingIn.setPrompt(DeviceCodePrompt{.tips = {QStringLiteral("Sign in with the account that owns the channel.")},
                                                 .userCode = QStringLiteral("WXYZ-ABCD"),
                                                 .verificationUri = QUrl(QStringLiteral("https://127.0.0.1/device")),
                                                 .expiresAt = f.clock.now().addSecs(600)});
            emit stage.screen->dialogRequested(new DialogRequest(
                QStringLiteral("AuthDialog"), {{QStringLiteral("connector"), QVariant::fromValue<QObject *>(&signingIn)}},
                stage.screen.get()));
        } else if (dialog == u"add a Wi-Fi camera") {
            stage.screen->addNetworkCamera();
        } else if (dialog == u"end the broadcast") {
            stage.screen->endBroadcast();
        } else if (dialog == u"close while live") {
            stage.window->close();
        } else if (dialog == u"main menu") {
            QVERIFY(userClick(*stage.window, stage.item(QStringLiteral("more"))));
        } else if (dialog == u"destination menu") {
            QVERIFY(userClick(*stage.window, stage.item(QStringLiteral("optionsButton"))));
        } else if (dialog == u"sign-in sheet") {
            stage.open(QStringLiteral("account"));
            QVERIFY(userClick(*stage.window, stage.item(QStringLiteral("signIn"))));
        } else if (dialog == u"delete the account" || dialog == u"password") {
            QMetaObject::invokeMethod(stage.accountRig(), "restore",
                                      Q_ARG(QVariantMap, (QVariantMap{{QStringLiteral("uid"), QStringLiteral("u1")},
                                                                      {QStringLiteral("email"), QStringLiteral("ann@example.com")},
                                                                      {QStringLiteral("name"), QStringLiteral("Ann")},
                                                                      {QStringLiteral("method"), QStringLiteral("email")}})));
            stage.open(QStringLiteral("account"));
            QVERIFY(userClick(*stage.window, stage.item(QStringLiteral("delete"))));
            if (dialog == u"password") {
                QTRY_VERIFY(stage.item(QStringLiteral("yes")));
                stage.settle();
                QVERIFY(userClick(*stage.window, stage.item(QStringLiteral("yes"))));
                QObject *password = nullptr;
                QTRY_VERIFY((password = stage.root->findChild<QObject *>(QStringLiteral("passwordDialog"))));
                QTRY_VERIFY(password->property("opened").toBool());
            }
        } else if (dialog == u"colour" || dialog == u"start over") {
            stage.open(QStringLiteral("graphics"));
            QVERIFY(userClick(*stage.window, stage.item(dialog == u"colour" ? QStringLiteral("color_panel")
                                                                             : QStringLiteral("startOver"))));
        }

        // Opened: its opening transition has ended.
        QTRY_VERIFY(!openPopups(stage).isEmpty());
        stage.settle();
        const QList<QObject *> open = openPopups(stage);
        QVERIFY(!open.isEmpty());
        const QRectF window(0, 0, stage.window->width(), stage.window->height());
        QCOMPARE(window.size().toSize(), kSmallest);
        for (QObject *popup : std::as_const(open)) {
            QStringList outside;
            collectOutside(popupItem(popup), window, outside);
            QVERIFY2(outside.isEmpty(), qPrintable(popup->objectName() + QStringLiteral(": ") + outside.join(QStringLiteral("; "))));
        }
    }

    // Live for longer than the end button waits to take clicks, a double-click on "End broadcast"
    // opens "End the broadcast?" and leaves it open: its second press, outside the question, closes
    // nothing. "Keep streaming" then leaves the broadcast running.
    void endDoubleClickedLeavesTheQuestion_data()
    {
        QTest::addColumn<QSize>("size");
        for (const QSize size : {QSize(620, 900), kSmallest, QSize(1600, 1000)})
            QTest::addRow("%dx%d", size.width(), size.height()) << size;
    }
    void endDoubleClickedLeavesTheQuestion()
    {
        QFETCH(QSize, size);
        AppStage stage;
        goLive(stage.f, {&stage.f.builtIn(QStringLiteral("tw"), QStringLiteral("twitch"), QStringLiteral("Twitch")),
                         &stage.f.builtIn(QStringLiteral("fb"), QStringLiteral("facebook"), QStringLiteral("Facebook"))});
        if (QTest::currentTestFailed())
            return;
        stage.show(size);
        if (QTest::currentTestFailed())
            return;
        QQuickItem *end = nullptr;
        QTRY_VERIFY((end = stage.item(QStringLiteral("endButton"))));
        QTRY_VERIFY(end->property("armed").toBool());
        const QPoint spot = middleOf(end);

        QTest::mouseClick(stage.window, Qt::LeftButton, {}, spot);
        QTest::mouseClick(stage.window, Qt::LeftButton, {}, spot);
        stage.settle();

        QObject *question = stage.root->findChild<QObject *>(QStringLiteral("questionDialog"));
        QVERIFY2(question, "the question is open");
        QTRY_VERIFY(question->property("opened").toBool());
        QCOMPARE(question->property("title").toString(), QStringLiteral("End the broadcast?"));
        QCOMPARE(stage.f.controller->status().phase, LivePhase::live);

        QVERIFY(userClick(*stage.window, stage.item(QStringLiteral("no"))));
        QTRY_VERIFY(!stage.root->findChild<QObject *>(QStringLiteral("questionDialog")));
        stage.settle();
        QCOMPARE(stage.f.controller->status().phase, LivePhase::live);
    }

    // A destination's message set and cleared while the pointer rests on what lies below its tile:
    // every tile below and the graphics link stay where they are, and the window shows the same
    // there as before, pixel for pixel.
    void tileMessageMovesNothingBelow_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("event");
        for (const QSize size : {QSize(620, 900), kSmallest, QSize(1600, 1000)}) {
            for (const char *event : {"held up", "too slow", "reconnecting", "dropped"})
                QTest::addRow("%dx%d, %s", size.width(), size.height(), event) << size << QString::fromLatin1(event);
        }
    }
    void tileMessageMovesNothingBelow()
    {
        QFETCH(QSize, size);
        QFETCH(QString, event);
        AppStage stage;
        ControllerFixture &f = stage.f;
        goLive(f, {&f.builtIn(QStringLiteral("tw"), QStringLiteral("twitch"), QStringLiteral("Twitch")),
                   &f.builtIn(QStringLiteral("fb"), QStringLiteral("facebook"), QStringLiteral("Facebook")),
                   &f.builtIn(QStringLiteral("yt"), QStringLiteral("youtube"), QStringLiteral("YouTube"))});
        if (QTest::currentTestFailed())
            return;
        stage.show(size);
        if (QTest::currentTestFailed())
            return;
        QQuickItem *first = nullptr;
        QTRY_VERIFY((first = liveTile(stage, 0)));
        QQuickItem *endBar = stage.item(QStringLiteral("endBar"));
        QVERIFY(endBar);
        // The first tile near the window's top, and what lies below it in view.
        QQuickItem *scroller = stage.scroller();
        const qreal end = std::max<qreal>(0, scroller->property("contentHeight").toReal() - scroller->height());
        scroller->setProperty("contentY", std::clamp(scroller->property("contentY").toReal()
                                                         + first->mapToScene(QPointF(0, 0)).y() - 40,
                                                     0.0, end));
        stage.settle();
        QList<QQuickItem *> below{liveTile(stage, 1), liveTile(stage, 2), stage.item(QStringLiteral("graphics"))};
        const auto places = [&] {
            QList<QRectF> found;
            for (const QQuickItem *item : std::as_const(below))
                found.append(item->mapRectToScene(QRectF(0, 0, item->width(), item->height())));
            return found;
        };
        const QRect shownBelow = QRectF(QPointF(0, first->mapToScene(QPointF(0, first->height())).y() + 1),
                                        QPointF(stage.window->width(), endBar->mapToScene(QPointF(0, 0)).y()))
                                     .toAlignedRect();
        QVERIFY2(shownBelow.height() > 20, "something of the window shows below the tile");
        const auto shot = [&] {
            const QImage window = stage.window->grabWindow();
            const qreal scale = window.devicePixelRatio();
            return window.copy(QRect(shownBelow.topLeft() * scale, shownBelow.size() * scale))
                .convertToFormat(QImage::Format_RGB32);
        };
        QTest::mouseMove(stage.window, middleOf(below.first()));
        stage.settle();
        const QList<QRectF> before = places();
        const QImage shownBefore = shot();

        if (event == u"held up")
            f.engine.holdUpTarget(0);
        else if (event == u"too slow")
            f.engine.slowTarget(0, true);
        else if (event == u"reconnecting")
            f.engine.reconnectTarget(0);
        else
            f.engine.failTarget(0);
        stage.settle();
        const QString message = first->findChild<QQuickItem *>(QStringLiteral("message"))->property("text").toString();
        QVERIFY2(!message.isEmpty(), "the tile says what happened");
        QCOMPARE(places(), before);
        QVERIFY2(alike(shot(), shownBefore), "the window below the tile shows the same");

        if (event == u"too slow")
            f.engine.slowTarget(0, false);
        else
            f.engine.recoverTarget(0);
        stage.settle();
        QCOMPARE(first->findChild<QQuickItem *>(QStringLiteral("message"))->property("text").toString(), QString());
        QCOMPARE(places(), before);
        QVERIFY2(alike(shot(), shownBefore), "the window below the tile shows the same");
    }
};

int main(int argc, char **argv)
{
    return runDrawingTest<TestWindowLayout>(argc, argv);
}

#include "window_layout.moc"
