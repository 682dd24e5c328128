// Placeholder bodies until the flows are filled in.
#include "ui/home_screen.h"

namespace beamup {

HomeScreen::HomeScreen(AppController &controller, SettingsStore &settings, bool welcomeDue, QObject *parent)
    : QObject(parent), _controller(controller), _settings(settings), _welcomeDue(welcomeDue) {}
HomeScreen::~HomeScreen() = default;
void HomeScreen::connectDestination(const QString &) {}
void HomeScreen::addDestination() {}
void HomeScreen::editDestination(const QString &) {}
void HomeScreen::beamUp() {}
void HomeScreen::endBroadcast() {}
void HomeScreen::onWindowClose() {}
void HomeScreen::copyDiagnostics() {}
void HomeScreen::welcome() {}
QCoro::Task<> HomeScreen::connectFlow(QString) { co_return; }
QCoro::Task<> HomeScreen::addDestinationFlow() { co_return; }
QCoro::Task<> HomeScreen::editDestinationFlow(QString) { co_return; }
QCoro::Task<> HomeScreen::beamUpFlow() { co_return; }
QCoro::Task<> HomeScreen::endBroadcastFlow() { co_return; }
QCoro::Task<> HomeScreen::windowCloseFlow() { co_return; }
QCoro::Task<> HomeScreen::welcomeFlow() { co_return; }

} // namespace beamup
