#pragma once

#include <QAbstractNativeEventFilter>

#include <windows.h>

class QWindow;

namespace beamup {

// Keeps a window's title bar in the user's Windows colour setting for apps: applies it at once
// and again whenever the setting changes, for as long as this object lives.
class TitleBarFilter : public QAbstractNativeEventFilter {
public:
    explicit TitleBarFilter(QWindow &window);
    ~TitleBarFilter() override;
    TitleBarFilter(const TitleBarFilter &) = delete;
    TitleBarFilter &operator=(const TitleBarFilter &) = delete;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    HWND _window;
};

} // namespace beamup
