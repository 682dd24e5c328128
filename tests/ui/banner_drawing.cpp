// The storage banner over the root view's pages, in real windows on a display of the test's own,
// drawn by the scene graph's OpenGL renderer, or by its software renderer when BEAMUP_SCENE_GRAPH
// is "software" (a process draws with one of them only). Whatever page shows and however far it
// is scrolled, the banner's rectangle shows the banner alone; and a banner that arrives leaves
// the page's content where it was in the window, so nothing moves under the pointer.

#include "controller_fixture.h"
#include "ui/home/controller_views.h"
#include "ui/home/home_screen.h"
#include "ui/window/screen_style.h"
#include "ui_test_rig.h"
#include "drawing_api.h"
#include "xvfb_display.h"

#include <QGuiApplication>
#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>
#include <memory>

Q_IMPORT_QML_PLUGIN(BeamupPlugin)

using namespace beamup;
using namespace beamup::test;

namespace {

// The program's root view over a real controller, with the account and graphics pages of the
// test rig, and settings whose trouble the test sets.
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

const QString kProblem = QStringLiteral(
    "Beamup can't save your settings or destinations, because you don't have permission to change their file: "
    "/home/chaser/.local/share/com.skelbrook/Beamup/settings.json");

// The main screen and the pages it opens, in a window of their own.
struct Stage {
    explicit Stage(QSize size)
    {
        f.ready();
        views = std::make_unique<ControllerViews>(*f.controller);
        screen = std::make_unique<HomeScreen>(*f.controller, *f.settings, false);
        UiTestRig::registerWith(&engine);
        QQmlComponent component(&engine);
        component.setData(kScene, QUrl::fromLocalFile(f.folder.filePath(QStringLiteral("banner.qml"))));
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

    [[nodiscard]] QQuickItem *app() const { return root->property("app").value<QQuickItem *>(); }
    [[nodiscard]] QQuickItem *stack() const { return app()->property("stack").value<QQuickItem *>(); }
    [[nodiscard]] QQuickItem *page() const { return stack()->property("currentItem").value<QQuickItem *>(); }
    [[nodiscard]] QQuickItem *scroller() const { return page()->property("scroller").value<QQuickItem *>(); }
    [[nodiscard]] QObject *storage() const { return root->property("storage").value<QObject *>(); }
    [[nodiscard]] QQuickItem *banner() const { return app()->findChild<QQuickItem *>(QStringLiteral("storageProblem")); }

    void open(const QString &name)
    {
        QMetaObject::invokeMethod(root.get(), "open", Q_ARG(QVariant, name));
        // The push's transition has ended.
        QTRY_VERIFY(!stack()->property("busy").toBool());
        settle();
    }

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

    void settle() const
    {
        for (int i = 0; i < 3; ++i) {
            QTest::qWait(30);
            QCoreApplication::processEvents();
        }
    }

    ControllerFixture f;
    std::unique_ptr<ControllerViews> views;
    std::unique_ptr<HomeScreen> screen;
    QQmlEngine engine;
    std::unique_ptr<QObject> root;
    QQuickWindow *window = nullptr;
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
    const XvfbDisplay display;
    if (!display.useForThisProcess()) {
        std::fprintf(stderr, "Xvfb could not be started\n");
        return 1;
    }
    const QSGRendererInterface::GraphicsApi api = useDrawingApi();
    QGuiApplication app(argc, argv);
    ScreenStyle::use();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    TestBannerDrawing test(api);
    return QTest::qExec(&test, argc, argv);
}

#include "banner_drawing.moc"
