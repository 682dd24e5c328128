// The program's window as a user meets it, in real windows on a display of the test's own, drawn
// by the scene graph's OpenGL renderer, or by its software renderer when BEAMUP_SCENE_GRAPH is
// "software" (a process draws with one of them only): every dialog opened at the window's
// smallest size lies inside the window; a double-click on "End broadcast" leaves its question
// open; and a destination's message that comes and goes moves nothing under a resting pointer.

#include "app_stage.h"
#include "drawing_test_main.h"
#include "user_click.h"
#include "window_looks.h"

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

// The tile of the live destination at this place of the live panel.
QQuickItem *liveTile(const AppStage &stage, int place)
{
    auto *tiles = stage.app()->findChild<QObject *>(QStringLiteral("destinations"));
    QQuickItem *tile = nullptr;
    if (tiles)
        QMetaObject::invokeMethod(tiles, "itemAt", Q_RETURN_ARG(QQuickItem *, tile), Q_ARG(int, place));
    return tile;
}

// Live on three destinations in a window of `size`, the first tile scrolled near the window's top;
// that tile.
QQuickItem *showLiveTiles(AppStage &stage, QSize size)
{
    ControllerFixture &f = stage.f;
    AppStage::goLive(f, {&f.builtIn(QStringLiteral("tw"), QStringLiteral("twitch"), QStringLiteral("Twitch")),
                         &f.builtIn(QStringLiteral("fb"), QStringLiteral("facebook"), QStringLiteral("Facebook")),
                         &f.builtIn(QStringLiteral("yt"), QStringLiteral("youtube"), QStringLiteral("YouTube"))});
    if (QTest::currentTestFailed())
        return nullptr;
    stage.show(size);
    if (QTest::currentTestFailed())
        return nullptr;
    QQuickItem *first = nullptr;
    if (!QTest::qWaitFor([&] { return (first = liveTile(stage, 2) ? liveTile(stage, 0) : nullptr) != nullptr; }))
        return nullptr;
    QQuickItem *scroller = stage.scroller();
    const qreal end = std::max<qreal>(0, scroller->property("contentHeight").toReal() - scroller->height());
    scroller->setProperty("contentY", std::clamp(scroller->property("contentY").toReal()
                                                     + first->mapToScene(QPointF(0, 0)).y() - 40,
                                                 0.0, end));
    stage.settle();
    return first;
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
        for (const QString &dialog : AppStage::kDialogs)
            QTest::newRow(qPrintable(dialog)) << dialog;
    }
    void dialogsInsideTheWindow()
    {
        QFETCH(QString, dialog);
        AppStage stage;
        stage.showDialog(dialog, kSmallest);
        if (QTest::currentTestFailed())
            return;
        const QList<QObject *> open = openPopups(*stage.window);
        QVERIFY(!open.isEmpty());
        const QRectF window(0, 0, stage.window->width(), stage.window->height());
        QCOMPARE(window.size().toSize(), kSmallest);
        for (QObject *popup : std::as_const(open)) {
            QStringList outside;
            collectOutside(popupItem(popup), window, outside);
            QVERIFY2(outside.isEmpty(), qPrintable(popup->objectName() + QStringLiteral(": ") + outside.join(QStringLiteral("; "))));
        }
    }

    // A dialog with more than the window has room for, at the smallest size: cut between two
    // whole parts, never through a field, and its scroll bar in view.
    void dialogsThatScrollSayIt_data()
    {
        QTest::addColumn<QString>("dialog");
        for (const char *dialog : {"preset picker", "set-up of Other", "set-up of Instagram", "this stream's key",
                                   "add a Wi-Fi camera", "colour"})
            QTest::newRow(dialog) << QString::fromLatin1(dialog);
    }
    void dialogsThatScrollSayIt()
    {
        QFETCH(QString, dialog);
        AppStage stage;
        stage.showDialog(dialog, kSmallest);
        if (QTest::currentTestFailed())
            return;
        QObject *popup = openPopups(*stage.window).last();

        auto *content = popup->property("contentItem").value<QQuickItem *>();
        QVERIFY(content && content->inherits("QQuickFlickable"));
        const bool scrolls = content->property("contentHeight").toReal() > content->height() + 0.5;
        QQuickItem *scrollBar = nullptr;
        for (QQuickItem *child : content->childItems()) {
            if (child->inherits("QQuickScrollBar"))
                scrollBar = child;
        }
        QVERIFY(scrollBar);
        const int alwaysOn = 2;
        QCOMPARE(scrollBar->property("policy").toInt() == alwaysOn, scrolls);
        const QRectF shown = shownRect(content);
        QStringList cut;
        const QQuickItem *body = content->property("contentItem").value<QQuickItem *>()->childItems().first();
        for (const QQuickItem *part : body->childItems()) {
            if (!part->isVisible() || part->height() <= 0)
                continue;
            const QRectF whole = part->mapRectToScene(QRectF(0, 0, part->width(), part->height()));
            const QRectF inView = whole.intersected(shown);
            if (!inView.isEmpty() && inView.height() < whole.height() - 0.5)
                cut << describe(part, inView);
        }
        QVERIFY2(cut.isEmpty(), qPrintable(QStringLiteral("cut at the fold: ") + cut.join(QStringLiteral("; "))));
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
        AppStage::goLive(stage.f, {&stage.f.builtIn(QStringLiteral("tw"), QStringLiteral("twitch"), QStringLiteral("Twitch")),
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
        QQuickItem *first = showLiveTiles(stage, size);
        QVERIFY(first);
        QQuickItem *endBar = stage.item(QStringLiteral("endBar"));
        QVERIFY(endBar);
        // What lies below the first tile in view.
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
        // The pointer comes to rest there (a move to where it already was tells the window nothing).
        QTest::mouseMove(stage.window, QPoint(1, 1));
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

    // A tile keeps no room for news it hasn't got: without a message it is as tall as its first
    // row. News grows it downward while the pointer rests on nothing below it, moving what lies
    // under it and scrolling nothing; once the news has gone the tile is as tall as before.
    void tileGrowsWithItsNews_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("event");
        for (const QSize size : {QSize(620, 900), kSmallest}) {
            for (const char *event : {"held up", "dropped"})
                QTest::addRow("%dx%d, %s", size.width(), size.height(), event) << size << QString::fromLatin1(event);
        }
    }
    void tileGrowsWithItsNews()
    {
        QFETCH(QSize, size);
        QFETCH(QString, event);
        AppStage stage;
        ControllerFixture &f = stage.f;
        QQuickItem *first = showLiveTiles(stage, size);
        QVERIFY(first);
        // Each tile as tall as its first row and its padding.
        const auto bare = [](const QQuickItem *tile) {
            const QQuickItem *row = tile->findChild<QQuickItem *>(QStringLiteral("label"))->parentItem();
            return row->height() + 2 * tile->property("padding").toReal();
        };
        for (int place = 0; place < 3; ++place) {
            const QQuickItem *tile = liveTile(stage, place);
            QCOMPARE(tile->height(), bare(tile));
        }
        // The pointer rests on the first tile.
        QQuickItem *second = liveTile(stage, 1);
        QQuickItem *scroller = stage.scroller();
        QTest::mouseMove(stage.window, QPoint(1, 1));
        QTest::mouseMove(stage.window, middleOf(first));
        stage.settle();
        const qreal scrolled = scroller->property("contentY").toReal();
        const qreal secondAt = second->mapToScene(QPointF(0, 0)).y();
        const qreal bareHeight = first->height();

        if (event == u"held up")
            f.engine.holdUpTarget(0);
        else
            f.engine.failTarget(0);
        stage.settle();
        auto *message = first->findChild<QQuickItem *>(QStringLiteral("message"));
        QVERIFY(message->isVisible() && !message->property("text").toString().isEmpty());
        QVERIFY(first->height() > bareHeight + message->height() - 1);
        QCOMPARE(second->mapToScene(QPointF(0, 0)).y(), secondAt + first->height() - bareHeight);
        QCOMPARE(scroller->property("contentY").toReal(), scrolled);

        f.engine.recoverTarget(0);
        stage.settle();
        QCOMPARE(first->height(), bareHeight);
        QCOMPARE(second->mapToScene(QPointF(0, 0)).y(), secondAt);
    }

    // The window made as large as a screen and small again shows what it showed: the part of the
    // page that was at its top is at its top again.
    void resizeKeepsTheScrollPosition_data()
    {
        QTest::addColumn<bool>("live");
        QTest::addColumn<QString>("atTop");
        QTest::newRow("setup panel") << false << "addDestination";
        QTest::newRow("live panel") << true << "mute";
    }
    void resizeKeepsTheScrollPosition()
    {
        QFETCH(bool, live);
        QFETCH(QString, atTop);
        AppStage stage;
        ControllerFixture &f = stage.f;
        const QList<FakeConnector *> destinations{
            &f.builtIn(QStringLiteral("tw"), QStringLiteral("twitch"), QStringLiteral("Twitch")),
            &f.builtIn(QStringLiteral("fb"), QStringLiteral("facebook"), QStringLiteral("Facebook"))};
        if (live)
            AppStage::goLive(f, destinations);
        else
            f.readyToGo(destinations);
        if (QTest::currentTestFailed())
            return;
        stage.show(kSmallest);
        if (QTest::currentTestFailed())
            return;
        stage.settle();
        QQuickItem *item = stage.item(atTop);
        QVERIFY(item);
        // The user scrolls until the item stands near the top.
        QQuickItem *scroller = stage.scroller();
        const qreal end = scroller->property("contentHeight").toReal() - scroller->height();
        QVERIFY2(end > 100, "the page scrolls");
        scroller->setProperty("contentY",
                              std::min(end, scroller->property("contentY").toReal() + item->mapToScene(QPointF(0, 0)).y() - 40));
        stage.settle();
        const qreal at = item->mapToScene(QPointF(0, 0)).y();
        QVERIFY(at > 0 && at < kSmallest.height() / 2);

        stage.window->resize(1920, 1080);
        QTRY_COMPARE(stage.window->size(), QSize(1920, 1080));
        stage.settle();
        stage.window->resize(kSmallest);
        QTRY_COMPARE(stage.window->size(), kSmallest);
        stage.settle();
        QVERIFY2(std::abs(item->mapToScene(QPointF(0, 0)).y() - at) <= 1,
                 qPrintable(QStringLiteral("at %1, was at %2").arg(item->mapToScene(QPointF(0, 0)).y()).arg(at)));
    }
};

int main(int argc, char **argv)
{
    return runDrawingTest<TestWindowLayout>(argc, argv);
}

#include "window_layout.moc"
