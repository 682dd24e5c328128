// The Beamup program: starts Qt, shows the window, builds the application and runs the event
// loop until the window closes. A log-out or Ctrl+C in a terminal ends the broadcast first, as
// closing the window does.

#include "core/detach.h"
#include "core/log.h"
#include "platform/quit_signals.h"
#include "ui/app_wiring.h"
#include "ui/home/home_screen.h"
#include "ui/window/main_window.h"

#include <QGuiApplication>
#include <QLocale>
#include <QQuickStyle>
#include <QtQml/QQmlExtensionPlugin>

#include <QCoroTask>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(BeamupPlugin)

using namespace beamup;

int main(int argc, char *argv[])
{
    QGuiApplication::setOrganizationName(QStringLiteral("com.skelbrook"));
    QGuiApplication::setApplicationName(QStringLiteral("Beamup"));
    qputenv("QT_QUICK_CONTROLS_MATERIAL_THEME", "Dark");
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    // Declared first, so the window and its screens go before the objects they show.
    std::unique_ptr<AppWiring> wiring;
    MainWindow window;

    QCoro::Task<std::unique_ptr<AppWiring>> building = AppWiring::build(AppWiring::Options{});
    wiring = QCoro::waitFor(std::move(building));

    const Result<void> shown = window.showRoot(wiring->rootProperties());
    if (!shown) {
        Log::e(AppWiring::kTag, shown.error().toString());
        std::fprintf(stderr, "%s\n", qPrintable(shown.error().toString()));
        return 1;
    }
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::requested, &wiring->screen(), &HomeScreen::onQuitRequested);
    // Runs on while the event loop does; the screens show its progress.
    detach(wiring->init(), AppWiring::kTag, QStringLiteral("start-up"));
    return app.exec();
}
