// The Beamup program: starts Qt, shows the window, builds the application and runs the event
// loop until the window closes, then sends the log's last lines when log upload is on. A log-out or Ctrl+C in a terminal ends the broadcast first, as
// closing the window does. On Windows it first takes the console of the program that started it,
// sets up COM for the main thread and hands Qt its arguments in UTF-8, and keeps the window's
// title bar in the user's light or dark setting. Before the window, it chooses how the window is
// drawn: by the software renderer where the graphics are only a rasteriser on the CPU.

#include "core/detach.h"
#include "core/log.h"
#include "platform/quit_signals.h"
#include "ui/app_wiring.h"
#include "ui/home/home_screen.h"
#include "ui/window/main_window.h"
#include "ui/window/scene_graph_choice.h"
#include "ui/window/screen_style.h"

#include <QGuiApplication>
#include <QLocale>
#include <QtQml/QQmlExtensionPlugin>

#include <QCoroTask>

#include <cstdio>

#ifdef _WIN32
#include "title_bar_filter.h"
#include "windows/arguments.h"
#include "windows/com_apartment.h"
#include "windows/console.h"
#include "windows/graphics_adapter.h"

#include <QQuickView>

#include <string>
#include <vector>
#endif

Q_IMPORT_QML_PLUGIN(BeamupPlugin)

using namespace beamup;

namespace {

// What draws the window when Qt chooses: Direct3D on Windows, OpenGL elsewhere.
GraphicsDevice graphicsDevice()
{
#ifdef _WIN32
    const std::optional<winhost::GraphicsAdapter> adapter = winhost::defaultGraphicsAdapter();
    return {.api = QStringLiteral("Direct3D"),
            .name = adapter ? QString::fromStdWString(adapter->description) : QString(),
            .software = !adapter || adapter->software};
#else
    return GraphicsDevice::openGl();
#endif
}

} // namespace

int main(int argc, char *argv[])
{
#ifdef _WIN32
    winhost::attachConsole();
    const winhost::ComApartment com;
    // The C runtime gives the arguments in the ANSI code page; Qt gets them in UTF-8.
    std::vector<std::string> arguments = winhost::commandLineArguments();
    arguments.insert(arguments.begin(), argv[0]);
    std::vector<char *> utf8Argv;
    for (std::string &argument : arguments)
        utf8Argv.push_back(argument.data());
    utf8Argv.push_back(nullptr);
    argc = static_cast<int>(arguments.size());
    argv = utf8Argv.data();
#endif
    QGuiApplication::setOrganizationName(QStringLiteral("com.skelbrook"));
    QGuiApplication::setApplicationName(QStringLiteral("Beamup"));
    QGuiApplication app(argc, argv);
    ScreenStyle::use();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    SceneGraphChoice::apply(graphicsDevice);

    // Declared first, so the window and its screens go before the objects they show.
    std::unique_ptr<AppWiring> wiring;
    MainWindow window;
#ifdef _WIN32
    TitleBarFilter titleBar(window.window());
#endif

    QCoro::Task<std::unique_ptr<AppWiring>> building = AppWiring::build(AppWiring::Options{});
    wiring = QCoro::waitFor(std::move(building));

    const Result<void> shown = window.showRoot(wiring->rootProperties());
    if (!shown) {
        Log::e(AppServices::kTag, shown.error().toString());
        std::fprintf(stderr, "%s\n", qPrintable(shown.error().toString()));
        return 1;
    }
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::requested, &wiring->screen(), &HomeScreen::onQuitRequested);
    // Runs on while the event loop does; the screens show its progress.
    detach(wiring->init(), AppServices::kTag, QStringLiteral("start-up"));
    const int code = app.exec();
    QCoro::waitFor(wiring->services().finish());
    return code;
}
