#include "title_bar_filter.h"

#include "windows/title_bar_theme.h"

#include <QCoreApplication>
#include <QWindow>

namespace beamup {

TitleBarFilter::TitleBarFilter(QWindow &window) : _window(reinterpret_cast<HWND>(window.winId()))
{
    winhost::applyTitleBarTheme(_window);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

TitleBarFilter::~TitleBarFilter()
{
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TitleBarFilter::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "windows_generic_MSG")
        return false;
    const auto *msg = static_cast<const MSG *>(message);
    if (msg->hwnd == _window && winhost::isColourSchemeChange(msg->message, msg->lParam))
        winhost::applyTitleBarTheme(_window);
    return false;
}

} // namespace beamup
