// The screens' controls drawn in a real window on a display of the test's own, once through
// OpenGL (Mesa's llvmpipe) and once by Qt Quick's software renderer, which the program chooses
// when OpenGL is only a rasteriser on the CPU. A process draws with one renderer only, so the
// test, drawing through OpenGL, runs itself again with the software renderer for the second
// picture. Both pictures show switches, segment buttons with one chosen, an open menu and an
// open drop-down list, the last two over a loud pattern. Each control must have its surfaces in
// the software picture (a knob on the switch, a chosen segment that reads as chosen, menu and
// list surfaces that hide what lies under them), and every part of the picture must look as it
// does through OpenGL, up to how each renderer draws letters. The two pictures are left in the
// working folder for people to look at.

#include "ui/window/screen_style.h"
#include "ui_test_rig.h"
#include "xvfb_display.h"

#include <QDir>
#include <QGuiApplication>
#include <QLocale>
#include <QProcess>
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

// Set in the run that draws the software picture: where it saves it.
constexpr char kShotVariable[] = "BEAMUP_CONTROLS_SHOT";

const QByteArray kScene = R"(
import QtQuick
import QtQuick.Controls
import Beamup

Window {
    readonly property alias menu: menu
    readonly property alias picker: picker

    width: 640
    height: 480
    color: Theme.page

    // Red and yellow squares where the menu and the list open: a surface that lets anything
    // through shows them.
    Grid {
        y: 200
        columns: 32
        Repeater {
            model: 32 * 14
            Rectangle {
                required property int index
                width: 20
                height: 20
                color: (index + Math.floor(index / 32)) % 2 ? "#ff0000" : "#ffff00"
            }
        }
    }

    Column {
        x: 24
        y: 16
        Switch { objectName: "switchOn"; checked: true }
        Switch { objectName: "switchOff"; checked: false }
    }

    Row {
        x: 160
        y: 24
        spacing: 4
        ButtonGroup { id: segments }
        Button { objectName: "segmentChosen"; text: "Sideways"; checkable: true; checked: true; ButtonGroup.group: segments }
        Button { objectName: "segmentOther"; text: "Upright"; checkable: true; ButtonGroup.group: segments }
    }

    // A round button held down shows its highlight around itself.
    ToolButton {
        objectName: "roundButton"
        x: 40
        y: 120
        text: "⋮"
        down: true
    }

    Button {
        x: 200
        y: 120
        text: "More"
        ButtonMenu {
            id: menu
            MenuItem { text: "Account" }
            MenuItem { text: "Something wrong? Copy details" }
        }
    }

    DevicePicker {
        id: picker
        x: 340
        y: 120
        width: 260
        iconName: "videocam"
        devices: [{ id: "front", name: "Front camera" }, { id: "test", name: "Test picture" },
                  { id: "back", name: "Back camera" }]
        chosen: devices[0]
    }
}
)";

// The scene in its window, its menu and list open and settled.
struct Scene {
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;

    Scene()
    {
        UiTestRig::registerWith(&engine);
        QQmlComponent component(&engine);
        component.setData(kScene, QUrl(QStringLiteral("qrc:/controls_drawing.qml")));
        if (!component.isReady())
            qFatal("%s", qPrintable(component.errorString()));
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qFatal("the window was not shown");
        QMetaObject::invokeMethod(popup("menu"), "open");
        QMetaObject::invokeMethod(popup("picker"), "open");
        for (const char *name : {"menu", "picker"}) {
            if (!QTest::qWaitFor([&] { return popup(name)->property("opened").toBool(); }, 10000))
                qFatal("the %s did not open", name);
        }
    }

    [[nodiscard]] QObject *popup(const char *name) const
    {
        QObject *owner = window->property(name).value<QObject *>();
        return qstrcmp(name, "menu") == 0 ? owner : owner->property("popup").value<QObject *>();
    }

    [[nodiscard]] QQuickItem *item(const QString &name) const
    {
        if (name == QStringLiteral("menu") || name == QStringLiteral("picker"))
            return popup(qPrintable(name))->property("background").value<QQuickItem *>();
        return window->findChild<QQuickItem *>(name);
    }

    // Where `item` is drawn in the window.
    [[nodiscard]] static QRect placeOf(const QQuickItem *item)
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
    }

    [[nodiscard]] QImage picture() const
    {
        return window->grabWindow().convertToFormat(QImage::Format_RGB32);
    }
};

// The mean colour of a rectangle of a picture.
QColor meanOf(const QImage &image, const QRect &rect)
{
    qint64 r = 0, g = 0, b = 0, n = 0;
    const QRect inside = rect & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            r += qRed(pixel);
            g += qGreen(pixel);
            b += qBlue(pixel);
            ++n;
        }
    }
    if (n == 0)
        return {};
    return QColor(int(r / n), int(g / n), int(b / n));
}

// The largest difference of one colour channel between two colours.
int distance(const QColor &a, const QColor &b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// How many pixels of a rectangle are of the pattern's red or yellow, or close to them.
int patternPixels(const QImage &image, const QRect &rect)
{
    int count = 0;
    const QRect inside = rect & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel(image.pixel(x, y));
            if (distance(pixel, QColor(0xff, 0, 0)) < 60 || distance(pixel, QColor(0xff, 0xff, 0)) < 60)
                ++count;
        }
    }
    return count;
}

// The software run: draws the scene and saves the picture where it is told to.
int drawShot(const QString &path, int argc, char **argv)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    ScreenStyle::use();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const Scene scene;
    if (scene.window->rendererInterface()->graphicsApi() != QSGRendererInterface::Software)
        qFatal("not drawn by the software renderer");
    return scene.picture().save(path) ? 0 : 1;
}

} // namespace

class TestControlsDrawing : public QObject {
    Q_OBJECT

    std::unique_ptr<Scene> _scene;
    QImage _opengl;
    QImage _software;

private slots:
    void initTestCase()
    {
        _scene = std::make_unique<Scene>();
        QCOMPARE(_scene->window->rendererInterface()->graphicsApi(), QSGRendererInterface::OpenGL);
        _opengl = _scene->picture();
        QVERIFY(_opengl.save(QStringLiteral("controls-opengl.png")));

        const QString shot = QDir::current().filePath(QStringLiteral("controls-software.png"));
        QFile::remove(shot);
        QProcess software;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kShotVariable), shot);
        software.setProcessEnvironment(environment);
        software.setProcessChannelMode(QProcess::ForwardedChannels);
        software.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(software.waitForFinished(60000));
        QCOMPARE(software.exitCode(), 0);
        QVERIFY(_software.load(shot));
        _software = _software.convertToFormat(QImage::Format_RGB32);
        QCOMPARE(_software.size(), _opengl.size());
    }

    void cleanupTestCase() { _scene.reset(); }

    // The knob stands out from the track, at the end the switch's state puts it.
    void switchesHaveTheirKnob_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("on") << "switchOn";
        QTest::newRow("off") << "switchOff";
    }

    void switchesHaveTheirKnob()
    {
        QFETCH(QString, name);
        QQuickItem *control = _scene->item(name);
        QVERIFY(control);
        auto *indicator = control->property("indicator").value<QQuickItem *>();
        auto *knob = indicator->property("knob").value<QQuickItem *>();
        QVERIFY(knob);
        const QRect knobPlace = Scene::placeOf(knob);
        const QRect trackPlace = Scene::placeOf(indicator);
        // The middle of the knob, and the track's far end from it.
        const QRect knobMiddle(knobPlace.center() - QPoint(3, 3), QSize(6, 6));
        const bool right = knobPlace.center().x() > trackPlace.center().x();
        QCOMPARE(right, control->property("checked").toBool());
        const int trackX = right ? trackPlace.left() + 6 : trackPlace.right() - 9;
        const QRect trackEnd(trackX, trackPlace.center().y() - 2, 4, 4);
        for (const QImage *picture : {&_software, &_opengl}) {
            const int contrast = distance(meanOf(*picture, knobMiddle), meanOf(*picture, trackEnd));
            QVERIFY2(contrast >= 40, qPrintable(QStringLiteral("knob against track: %1").arg(contrast)));
        }
    }

    // The controls take the screens' blue as their accent, not the style's own pink: the knob of
    // a switch that is on is drawn in it.
    void accentIsTheScreensBlue()
    {
        QQuickItem *control = _scene->item(QStringLiteral("switchOn"));
        auto *knob = control->property("indicator").value<QQuickItem *>()->property("knob").value<QQuickItem *>();
        const QRect knobMiddle(Scene::placeOf(knob).center() - QPoint(3, 3), QSize(6, 6));
        const QColor blue(QString::fromLatin1(ScreenStyle::kAccent));
        for (const QImage *picture : {&_software, &_opengl}) {
            const QColor drawn = meanOf(*picture, knobMiddle);
            QVERIFY2(distance(drawn, blue) <= 12, qPrintable(drawn.name()));
        }
    }

    // The chosen segment reads differently from the other one.
    void chosenSegmentShows()
    {
        const QRect chosen = Scene::placeOf(_scene->item(QStringLiteral("segmentChosen")));
        const QRect other = Scene::placeOf(_scene->item(QStringLiteral("segmentOther")));
        for (const QImage *picture : {&_software, &_opengl}) {
            const int difference = distance(meanOf(*picture, chosen), meanOf(*picture, other));
            QVERIFY2(difference >= 12, qPrintable(QStringLiteral("chosen against other: %1").arg(difference)));
        }
    }

    // The open menu and the open list hide the pattern and the field under them, as through OpenGL.
    void popupsHaveTheirSurface_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("menu") << "menu";
        QTest::newRow("drop-down list") << "picker";
    }

    void popupsHaveTheirSurface()
    {
        QFETCH(QString, name);
        QQuickItem *surface = _scene->item(name);
        QVERIFY(surface);
        const QRect place = Scene::placeOf(surface);
        // Over the pattern, at least in part.
        QVERIFY2(place.bottom() > 220, qPrintable(QStringLiteral("%1 ends at %2").arg(name).arg(place.bottom())));
        const QRect inside = place.adjusted(2, 2, -2, -2);
        QCOMPARE(patternPixels(_software, inside), 0);
        QCOMPARE(patternPixels(_opengl, inside), 0);
        QVERIFY(distance(meanOf(_software, inside), meanOf(_opengl, inside)) <= 6);
    }

    // Everywhere, the software picture looks as the OpenGL one does: every square of 16 pixels
    // has nearly the same mean colour in both (letters are drawn a little differently).
    void softwareLooksLikeOpenGl()
    {
        constexpr int kSquare = 16;
        QStringList unlike;
        for (int y = 0; y < _opengl.height(); y += kSquare) {
            for (int x = 0; x < _opengl.width(); x += kSquare) {
                const QRect square(x, y, kSquare, kSquare);
                const int difference = distance(meanOf(_software, square), meanOf(_opengl, square));
                if (difference > 24)
                    unlike.append(QStringLiteral("(%1, %2): %3").arg(x).arg(y).arg(difference));
            }
        }
        QVERIFY2(unlike.isEmpty(), qPrintable(unlike.join(QStringLiteral("; "))));
    }
};

int main(int argc, char **argv)
{
    const QString shot = qEnvironmentVariable(kShotVariable);
    if (!shot.isEmpty())
        return drawShot(shot, argc, argv);
    const XvfbDisplay display;
    if (!display.useForThisProcess()) {
        std::fprintf(stderr, "Xvfb could not be started\n");
        return 1;
    }
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    ScreenStyle::use();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    TestControlsDrawing test;
    return QTest::qExec(&test, argc, argv);
}

#include "controls_drawing.moc"
