// The program as a user starts it, on a display of the test's own whose OpenGL is Mesa's llvmpipe
// (a rasteriser on the CPU): it chooses Qt Quick's software renderer and says so, Qt draws with
// the renderer chosen, and the preview of the test picture moves on the screen. A renderer the
// user names in the environment is left to Qt. A new user's first start draws the welcome page
// while the FFmpeg check still waits for its answer.
#include "earlier_set_up.h"
#include "fake_ffmpeg.h"
#include "platform/graphics_device.h"
#include "ui/window/scene_graph_choice.h"
#include "xvfb_display.h"

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace beamup;
using namespace beamup::test;

namespace {

// What the display shows, whole.
QImage screen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

// The rectangle around the pixels that differ between two looks at the display, and how many
// differ.
struct Change {
    QRect bounds;
    qsizetype pixels = 0;
};

// The program, ended as a log-out ends it (SIGTERM), so its preview's FFmpeg goes with it.
struct Program : QProcess {
    ~Program() override
    {
        terminate();
        if (!waitForFinished(30000))
            kill();
        waitForFinished();
    }
};

// The pixels of the display in the red of the program's main buttons and logo: the welcome page
// shows tens of thousands (its logo and "Get started"), the spinner of a screen still loading a
// few hundred.
qsizetype redPixels(const QImage &image)
{
    qsizetype red = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            red += qRed(line[x]) >= 180 && qGreen(line[x]) <= 90 && qBlue(line[x]) <= 90;
    }
    return red;
}

// The environment of the program for a user whose home is `home`.
QProcessEnvironment userEnvironment(const QTemporaryDir &home, const QTemporaryDir &runtime)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &variable : SceneGraphChoice::kUserVariables)
        environment.remove(variable);
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return environment;
}

Change changeBetween(const QImage &before, const QImage &after)
{
    Change change;
    for (int y = 0; y < before.height(); ++y) {
        const auto *a = reinterpret_cast<const QRgb *>(before.constScanLine(y));
        const auto *b = reinterpret_cast<const QRgb *>(after.constScanLine(y));
        for (int x = 0; x < before.width(); ++x) {
            if (a[x] != b[x]) {
                change.bounds |= QRect(x, y, 1, 1);
                ++change.pixels;
            }
        }
    }
    return change;
}

} // namespace

class TestDrawing : public QObject {
    Q_OBJECT

private slots:
    void drawsThePreview_data()
    {
        QTest::addColumn<QStringList>("variables"); // name=value pairs the user sets
        QTest::addColumn<QString>("reason");        // the program's log line
        QTest::addColumn<QString>("drawnBy");       // what Qt reports drawing with

        const GraphicsDevice device = GraphicsDevice::openGl();
        QVERIFY2(device.software, qPrintable(device.name));
        QTest::newRow("its own choice") << QStringList()
                                        << "drawing with the software renderer: OpenGL here is " + device.name
                                        << kSoftware;
        QTest::newRow("QT_QUICK_BACKEND") << QStringList{"QT_QUICK_BACKEND=rhi"}
                                          << "drawing as QT_QUICK_BACKEND=rhi asks" << kOpenGl;
        QTest::newRow("QSG_RHI_BACKEND") << QStringList{"QSG_RHI_BACKEND=opengl"}
                                         << "drawing as QSG_RHI_BACKEND=opengl asks" << kOpenGl;
    }

    void drawsThePreview()
    {
        QFETCH(QStringList, variables);
        QFETCH(QString, reason);
        QFETCH(QString, drawnBy);

        // A user who has seen the welcome page, on a PC without a camera: the main screen shows
        // the test picture's preview.
        QTemporaryDir home, runtime;
        QVERIFY(test::storeWelcomeSeen(home.path()));

        QProcessEnvironment environment = userEnvironment(home, runtime);
        for (const QString &variable : variables)
            environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
        // Qt says which renderer it draws with.
        environment.insert(QStringLiteral("QSG_INFO"), QStringLiteral("1"));
        Program beamup;
        beamup.setProcessEnvironment(environment);
        beamup.setWorkingDirectory(home.path());
        beamup.start(QStringLiteral(BEAMUP_HOST_PROGRAM), {});
        QVERIFY(beamup.waitForStarted());
        QByteArray out, err;
        connect(&beamup, &QProcess::readyReadStandardOutput, this, [&] { out += beamup.readAllStandardOutput(); });
        connect(&beamup, &QProcess::readyReadStandardError, this, [&] { err += beamup.readAllStandardError(); });

        QTRY_VERIFY2_WITH_TIMEOUT(out.contains("[app] " + reason.toUtf8() + '\n'), out.constData(), 30000);
        QCOMPARE(out.count("drawing "), 1);
        QTRY_VERIFY2_WITH_TIMEOUT(err.contains(drawnBy.toUtf8()), err.constData(), 30000);

        // The picture moves: once the window has settled, between two looks a moment apart a
        // picture's area of the display changes, and nothing outside it does.
        const auto moving = [](const Change &change) {
            return change.pixels >= 20000 && change.bounds.width() <= 620 && change.bounds.height() <= 400;
        };
        Change change;
        QElapsedTimer waiting;
        waiting.start();
        while (!moving(change) && waiting.elapsed() < 60000) {
            const QImage before = screen();
            QTest::qWait(300);
            change = changeBetween(before, screen());
        }
        QVERIFY2(moving(change), qPrintable(QStringLiteral("%1 pixels in %2x%3")
                                                .arg(change.pixels)
                                                .arg(change.bounds.width())
                                                .arg(change.bounds.height())));

        beamup.terminate();
        QVERIFY(beamup.waitForFinished(30000));
        QCOMPARE(beamup.exitStatus(), QProcess::NormalExit);
        QCOMPARE(beamup.exitCode(), 0);
    }

    // A new user's first start, with an FFmpeg whose "-version" answers only when the test lets
    // it: the welcome page is drawn while the check still waits, and the window closes then
    // without a word on standard error about the FFmpeg it leaves running.
    void welcomeWhileTheFfmpegCheckWaits()
    {
        QTemporaryDir home, runtime, bin;
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        QVERIFY(!ffmpeg.isEmpty());
        const QString asked = bin.filePath(QStringLiteral("asked"));
        const QString answer = bin.filePath(QStringLiteral("answer"));
        // Found first on the path; every other call is the real FFmpeg's. The check waits at most
        // two minutes, so that nothing is left behind.
        test::writeFakeFfmpeg(bin.path(), QStringLiteral(R"(for argument in "$@"; do
  if [ "$argument" = -version ]; then
    : > '%1'
    waited=0
    while [ ! -e '%2' ] && [ $waited -lt 2400 ]; do sleep 0.05; waited=$((waited + 1)); done
  fi
done
exec '%3' "$@")")
                                              .arg(asked, answer, ffmpeg));

        QProcessEnvironment environment = userEnvironment(home, runtime);
        environment.insert(QStringLiteral("PATH"), bin.path() + u':' + environment.value(QStringLiteral("PATH")));
        Program beamup;
        beamup.setProcessEnvironment(environment);
        beamup.setWorkingDirectory(home.path());
        QByteArray out, err;
        connect(&beamup, &QProcess::readyReadStandardOutput, this, [&] { out += beamup.readAllStandardOutput(); });
        connect(&beamup, &QProcess::readyReadStandardError, this, [&] { err += beamup.readAllStandardError(); });
        QElapsedTimer sinceStart;
        sinceStart.start();
        beamup.start(QStringLiteral(BEAMUP_HOST_PROGRAM), {});
        QVERIFY(beamup.waitForStarted());

        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(asked), 30000);
        qsizetype red = 0;
        QElapsedTimer waiting;
        waiting.start();
        while (red < 10000 && waiting.elapsed() < 60000) {
            QTest::qWait(50);
            red = redPixels(screen());
        }
        QVERIFY2(red >= 10000, qPrintable(QStringLiteral("%1 red pixels").arg(red)));
        QVERIFY(!QFile::exists(answer));
        QVERIFY2(!out.contains("ffmpeg version"), out.constData());
        qInfo("the welcome page showed %lld ms after the start, the FFmpeg check still waiting",
              qint64(sinceStart.elapsed()));

        beamup.terminate();
        QVERIFY(beamup.waitForFinished(30000));
        QCOMPARE(beamup.exitStatus(), QProcess::NormalExit);
        QCOMPARE(beamup.exitCode(), 0);
        QVERIFY2(!err.contains("QProcess"), err.constData());
    }

private:
    // Qt's own lines when QSG_INFO is set.
    static inline const QString kSoftware = QStringLiteral("qt.scenegraph.general: Loading backend software");
    static inline const QString kOpenGl = QStringLiteral("qt.scenegraph.general: Using QRhi with backend OpenGL");
};

int main(int argc, char **argv)
{
    const XvfbDisplay display;
    if (!display.useForThisProcess()) {
        std::fprintf(stderr, "Xvfb could not be started\n");
        return 1;
    }
    QGuiApplication app(argc, argv);
    TestDrawing test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_drawing.moc"
