/*
 * Mirrors the controller's loading flag, fatal error, notice and info into properties the screen
 * binds to, reading all four again on every `changed` signal from the controller. The clear calls
 * and opening an address go back to the controller. Built with no controller (the protected
 * constructor), every call does nothing and the values keep their defaults.
 */
#include "ui/home/home_view.h"

#include "core/detach.h"
#include "state/app_controller.h"
#include "ui/common/view_value.h"

namespace beamup {

HomeView::HomeView(QObject *parent)
    : QObject(parent)
{
}

HomeView::HomeView(AppController &controller, QObject *parent) : HomeView(parent)
{
    _controller = &controller;
    connect(&controller, &AppController::changed, this, &HomeView::_refresh);
    // Read once here so the properties start from the controller's current values instead of
    // waiting for its first change.
    _refresh();
}

void HomeView::_refresh()
{
    // `_controller` is a QPointer, so it is null once the controller is gone; the view then keeps
    // its last values.
    if (!_controller)
        return;
    const AppController &c = *_controller;
    const std::optional<AppError> error = c.fatalError();
    updateValue(this, _loading, c.loading(), &HomeView::loadingChanged);
    // No error maps to an empty string, which is how the screen reads "none".
    updateValue(this, _fatalError, error ? error->message : QString(), &HomeView::fatalErrorChanged);
    updateValue(this, _notice, c.notice().value_or(QString()), &HomeView::noticeChanged);
    updateValue(this, _info, c.info().value_or(QString()), &HomeView::infoChanged);
}

void HomeView::clearNotice()
{
    if (_controller)
        _controller->clearNotice();
}

void HomeView::clearInfo()
{
    if (_controller)
        _controller->clearInfo();
}

void HomeView::openUrl(const QUrl &url)
{
    if (_controller)
        detach(_open(url), QStringLiteral("app"), QStringLiteral("openUrl"));
}

QCoro::Task<> HomeView::_open(QUrl url)
{
    // Taken before the await: the view may be destroyed while the opener runs, and emitting from a
    // deleted object must not happen.
    const QPointer<HomeView> self(this);
    // The opener is fetched before suspending, so `_controller` is not read again after the await.
    const AppController::UrlOpener open = _controller->openUrl();
    const bool opened = co_await open(url);
    if (self && !opened)
        emit urlNotOpened(url);
}

} // namespace beamup
