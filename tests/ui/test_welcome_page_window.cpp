// The welcome page in a real window on an X display of the test's own, drawn through the graphics
// API, or by the software renderer when BEAMUP_SCENE_GRAPH is "software": once its entrance has
// played, the page asks for no further frames while its glow stands still, and keeps drawing while
// the glow moves. The glow's pictures are made once, off the main thread, whichever draws.
#include "ui/window/screen_style.h"
#include "ui_test_rig.h"
#include "drawing_api.h"
#include "xvfb_display.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>

Q_IMPORT_QML_PLUGIN(BeamupPlugin)

using namespace beamup;
using namespace beamup::test;

namespace {

const QByteArray kScene = R"(
import QtQuick
import Beamup

Window {
    property alias page: page
    property alias reducedMotion: page.reducedMotion

    width: 620
    height: 900

    WelcomePage {
        id: page
        anchors.fill: parent
    }
}
)";

// Waits until `done` holds or `ms` milliseconds have passed on the wall clock: QTRY_* counts its
// steps rather than the time, and each step takes as long as the main thread is held up.
template <typename Done>
bool waitFor(Done done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// The page shown in its window, its entrance played.
struct Shown {
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    // Told from the render thread, counted here.
    int frames = 0;

    explicit Shown(bool reducedMotion)
    {
        UiTestRig::registerWith(&engine);
        QQmlComponent component(&engine);
        component.setData(kScene, QUrl(QStringLiteral("qrc:/welcome_window.qml")));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        window.reset(qobject_cast<QQuickWindow *>(
            component.createWithInitialProperties({{QStringLiteral("reducedMotion"), reducedMotion}})));
        QVERIFY2(window, qPrintable(component.errorString()));
        QObject::connect(window.get(), &QQuickWindow::frameSwapped, window.get(), [this] { ++frames; });
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QObject *page = window->property("page").value<QObject *>();
        QVERIFY(waitFor([page] { return !page->property("entering").toBool(); }, 20000));
    }

    // Whether a stretch of `quiet` passes without a frame within `within`: a settled page gets one
    // at once (after the last frames of its entrance), a page that keeps drawing never does.
    bool quietStretch(int quiet, int within)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < within) {
            frames = 0;
            QTest::qWait(quiet);
            if (frames == 0)
                return true;
        }
        return false;
    }
};

// The CPU time used so far by this process's threads named `name`, in clock ticks; -1 when there
// is none.
qint64 threadTicks(const QByteArray &name)
{
    qint64 ticks = -1;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().trimmed().startsWith(name))
            continue;
        QFile stat(tasks.filePath(task + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // After the name in brackets: state is field 3, utime and stime are fields 14 and 15.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        ticks = std::max<qint64>(ticks, 0) + fields.value(11).toLongLong() + fields.value(12).toLongLong();
    }
    return ticks;
}

} // namespace

class TestWelcomePageWindow : public QObject {
    Q_OBJECT

private slots:
    void settles_data()
    {
        QTest::addColumn<bool>("reducedMotion");
        QTest::addColumn<bool>("quiet");
        QTest::newRow("glow still: no more frames") << true << true;
        QTest::newRow("glow moving: frames go on") << false << false;
    }

    void settles()
    {
        QFETCH(bool, reducedMotion);
        QFETCH(bool, quiet);
        Shown shown(reducedMotion);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(shown.quietStretch(400, quiet ? 20000 : 2000), quiet);
    }

    // The glow's two pictures are made once, off the main thread, and drawn around the logo; the
    // moving glow only fades from one to the other and makes neither again.
    void glowMadeOnce()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        Shown shown(false);
        if (QTest::currentTestFailed())
            return;
        QObject *page = shown.window->property("page").value<QObject *>();
        auto *weakest = page->findChild<QQuickItem *>(QStringLiteral("glowWeakest"));
        auto *strongest = page->findChild<QQuickItem *>(QStringLiteral("glowStrongest"));
        QVERIFY(weakest && strongest);
        QVERIFY(waitFor([&] { return weakest->property("ready").toBool() && strongest->property("ready").toBool(); }, 20000));
        QSignalSpy weakestRemade(weakest, SIGNAL(readyChanged()));
        QSignalSpy strongestRemade(strongest, SIGNAL(readyChanged()));
        const double glow = page->property("glow").toDouble();
        shown.frames = 0;
        QVERIFY(waitFor([&] { return shown.frames > 10 && page->property("glow").toDouble() != glow; }, 20000));
        QCOMPARE(weakestRemade.count(), 0);
        QCOMPARE(strongestRemade.count(), 0);

        // Just beside the logo the page is tinted red.
        auto *logo = page->findChild<QQuickItem *>(QStringLiteral("logoImage"));
        QVERIFY(logo);
        const QPointF beside = logo->mapToScene(QPointF(logo->width() / 2, logo->height() + 6));
        const QImage shot = shown.window->grabWindow();
        const QColor tint = shot.pixelColor(beside.toPoint() * shot.devicePixelRatio());
        QVERIFY2(tint.red() > tint.green() + 8, qPrintable(tint.name()));
    }

private:
    static bool software() { return qEnvironmentVariable("BEAMUP_SCENE_GRAPH") == QStringLiteral("software"); }
};

int main(int argc, char *argv[])
{
    // Made before the application, which picks its platform when it is made.
    const XvfbDisplay display;
    display.useForThisProcess();
    useDrawingApi();
    QGuiApplication app(argc, argv);
    ScreenStyle::use();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    TestWelcomePageWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_welcome_page_window.moc"
