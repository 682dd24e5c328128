// The storage banner over the root view's pages, in real windows on a display of the test's own,
// drawn by the scene graph's OpenGL renderer, or by its software renderer when BEAMUP_SCENE_GRAPH
// is "software" (a process draws with one of them only). Whatever page shows and however far it
// is scrolled, the banner's rectangle shows the banner alone; and a banner that arrives leaves
// the page's content where it was in the window, so nothing moves under the pointer.

#include "app_stage.h"
#include "drawing_test_main.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>

Q_IMPORT_QML_PLUGIN(BeamupPlugin)

using namespace beamup;
using namespace beamup::test;

namespace {

const QString kProblem = QStringLiteral(
    "Beamup can't save your settings or destinations, because you don't have permission to change their file: "
    "/home/chaser/.local/share/com.skelbrook/Beamup/settings.json");

// The main screen and the pages it opens, in a window of their own.
struct Stage : AppStage {
    explicit Stage(QSize size) { show(size); }

    [[nodiscard]] QQuickItem *banner() const { return app()->findChild<QQuickItem *>(QStringLiteral("storageProblem")); }

    void setProblem(const QString &problem)
    {
        storage()->setProperty("problem", problem);
        settle();
    }

    // Scrolls the page a part of its way: 0 at its top, 1 at its end.
    void scrollTo(double part)
    {
        QQuickItem *area = scroller();
        if (!area)
            return;
        const qreal end = std::max<qreal>(0, area->property("contentHeight").toReal() - area->height());
        area->setProperty("contentY", part * end);
        settle();
    }

    // Where the page's content stands in the window.
    [[nodiscard]] qreal contentTop() const
    {
        QQuickItem *area = scroller();
        auto *content = area->property("contentItem").value<QQuickItem *>();
        return content->mapToScene(QPointF(0, 0)).y();
    }
};

} // namespace

class TestBannerDrawing : public QObject {
    Q_OBJECT

public:
    explicit TestBannerDrawing(QSGRendererInterface::GraphicsApi api) : _api(api) {}

private:
    QSGRendererInterface::GraphicsApi _api;

    static void addRows(bool withFixedPages)
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("page");
        QTest::addColumn<double>("scrolled");
        QStringList pages{QStringLiteral("home"), QStringLiteral("account"), QStringLiteral("graphics"),
                          QStringLiteral("welcome")};
        if (withFixedPages)
            pages << QStringLiteral("cameraView");
        for (const QSize size : {QSize(620, 900), QSize(480, 640)}) {
            for (const QString &page : pages) {
                for (const double scrolled : {0.0, 0.5, 1.0}) {
                    if (page == u"cameraView" && scrolled > 0)
                        continue;
                    QTest::addRow("%dx%d, %s, scrolled %g", size.width(), size.height(), qPrintable(page), scrolled)
                        << size << page << scrolled;
                }
            }
        }
    }

private slots:
    void drawsWithTheRendererAsked()
    {
        Stage stage(QSize(620, 900));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(stage.window->rendererInterface()->graphicsApi(), _api);
    }

    // Every page, scrolled to its top, its middle and its end: inside the banner's rectangle the
    // window shows the banner's colours only.
    void nothingDrawnOverTheBanner_data() { addRows(true); }
    void nothingDrawnOverTheBanner()
    {
        QFETCH(QSize, size);
        QFETCH(QString, page);
        QFETCH(double, scrolled);
        Stage stage(size);
        if (QTest::currentTestFailed())
            return;
        stage.setProblem(kProblem);
        if (page != u"home")
            stage.open(page);
        stage.scrollTo(scrolled);

        QQuickItem *banner = stage.banner();
        QVERIFY(banner && banner->isVisible());
        const QRect rect = banner->mapRectToScene(QRectF(0, 0, banner->width(), banner->height())).toRect();
        QVERIFY(rect.height() > 40);
        const auto shown = [&] {
            const QImage shot = stage.window->grabWindow();
            const qreal scale = shot.devicePixelRatio();
            return shot.copy(QRect(rect.topLeft() * scale, rect.size() * scale)).convertToFormat(QImage::Format_RGB32);
        };
        const QImage withPage = shown();
        // The banner as it is drawn with no page at all.
        stage.stack()->setVisible(false);
        stage.settle();
        const QImage alone = shown();
        stage.stack()->setVisible(true);
        int differing = 0;
        QPoint first;
        for (int y = 0; y < alone.height(); ++y) {
            for (int x = 0; x < alone.width(); ++x) {
                if (alone.pixel(x, y) == withPage.pixel(x, y))
                    continue;
                if (differing++ == 0)
                    first = QPoint(x, y);
            }
        }
        QVERIFY2(differing == 0, qPrintable(QStringLiteral("%1 pixels of the page in the banner, the first at %2,%3 (%4)")
                                                .arg(differing)
                                                .arg(first.x() + rect.x())
                                                .arg(first.y() + rect.y())
                                                .arg(QColor(withPage.pixel(first)).name())));
    }

    // A banner that arrives while a page shows, scrolled anywhere, leaves its content where it was
    // in the window; gone again, the page can be scrolled back to its top.
    void arrivalMovesNothing_data() { addRows(false); }
    void arrivalMovesNothing()
    {
        QFETCH(QSize, size);
        QFETCH(QString, page);
        QFETCH(double, scrolled);
        Stage stage(size);
        if (QTest::currentTestFailed())
            return;
        if (page != u"home")
            stage.open(page);
        stage.scrollTo(scrolled);
        const qreal before = stage.contentTop();

        stage.setProblem(kProblem);
        QVERIFY(stage.banner()->isVisible());
        QCOMPARE(stage.contentTop(), before);

        stage.setProblem(QString());
        QVERIFY(!stage.banner()->isVisible());
        stage.scrollTo(0);
        QCOMPARE(stage.contentTop(), stage.scroller()->mapToScene(QPointF(0, 0)).y());
    }
};

int main(int argc, char **argv)
{
    return runDrawingTest<TestBannerDrawing>(argc, argv);
}

#include "banner_drawing.moc"
