// The program live, for the tests that end it from outside: the services and the objects behind
// its screens built as the program builds them, the signals that ask it to end handled as the
// program handles them, without a window. At once it goes live to the destinations stored
// earlier, and it ends as the program does when its window closes.
//
// Usage: live_until_signal <support folder> <temporary folder> <ffmpeg> <live file>
// Once live, it writes its process id into <live file>.
#include "core/detach.h"
#include "platform/app_folders.h"
#include "platform/quit_signals.h"
#include "platform/url_opener.h"
#include "services/ffmpeg/ffmpeg_locator.h"
#include "state/app_controller.h"
#include "ui/app_wiring.h"
#include "ui/home/home_screen.h"

#include <QFile>
#include <QGuiApplication>
#include <QTimer>

#include <QCoroTask>

#include <cstdio>
#include <unistd.h>

using namespace beamup;

int main(int argc, char *argv[])
{
    QGuiApplication::setOrganizationName(QStringLiteral("com.skelbrook"));
    QGuiApplication::setApplicationName(QStringLiteral("Beamup"));
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 5) {
        std::fprintf(stderr, "usage: live_until_signal <support folder> <temporary folder> <ffmpeg> <live file>\n");
        return 2;
    }
    AppFolders::useForTests(arguments.at(1), arguments.at(2));
    FfmpegLocator::useForTests(arguments.at(3));
    const QString liveFile = arguments.at(4);

    AppWiring::Options options;
    options.config = {.builtIns = {}, .candidatePaths = {}};
    options.opener = UrlOpener([](const QUrl &) { return false; });
    std::unique_ptr<AppWiring> wiring = QCoro::waitFor(AppWiring::build(std::move(options)));
    // As the program connects them.
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::requested, &wiring->screen(), &HomeScreen::onQuitRequested);
    QObject::connect(&wiring->screen(), &HomeScreen::closeWindow, &app, &QCoreApplication::quit);
    detach(wiring->init(), AppServices::kTag, QStringLiteral("start-up"));

    AppController &controller = wiring->services().controller();
    bool pressed = false;
    bool told = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &app, [&] {
        if (!pressed && controller.canBeamup()) {
            pressed = true;
            detach(controller.beamUp(), AppServices::kTag, QStringLiteral("beam up"));
        }
        if (!told && controller.status().phase == LivePhase::live) {
            told = true;
            QFile file(liveFile);
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray::number(::getpid()));
        }
    });
    look.start(100);

    const int code = app.exec();
    QCoro::waitFor(wiring->services().finish());
    return code;
}
