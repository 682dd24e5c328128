#include "platform/window_placement.h"

#include "platform/first_window.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace beamup {

QRect WindowPlacement::centred(QSize size, const QList<Display> &displays, QPoint pointer)
{
    if (displays.isEmpty())
        return {QPoint(0, 0), size};
    auto chosen = std::ranges::find_if(displays, [&](const Display &d) { return d.bounds.contains(pointer); });
    if (chosen == displays.end())
        chosen = std::ranges::find_if(displays, [](const Display &d) { return d.primary; });
    if (chosen == displays.end())
        chosen = displays.begin();
    const QRect &area = chosen->visible;
    const int left = area.left() + (area.width() - size.width()) / 2;
    const int top = area.top() + (area.height() - size.height()) / 2;
    return {QPoint(left, top), size};
}

QRect WindowPlacement::firstGeometry(double dpi, double devicePixelRatio)
{
    const FirstWindow pixels = firstWindowAt(dpi);
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const auto logical = [ratio](int value) { return static_cast<int>(std::lround(value / ratio)); };
    return {logical(pixels.x), logical(pixels.y), logical(pixels.width), logical(pixels.height)};
}

QRect WindowPlacement::firstGeometry(const QScreen *screen)
{
    if (!screen)
        return firstGeometry(kBaseDpi, 1.0);
    return firstGeometry(screen->logicalDotsPerInch() * screen->devicePixelRatio(), screen->devicePixelRatio());
}

QScreen *WindowPlacement::firstScreen()
{
    QScreen *screen = QGuiApplication::screenAt(QPoint(kFirstWindowLogical.x, kFirstWindowLogical.y));
    return screen ? screen : QGuiApplication::primaryScreen();
}

QList<WindowPlacement::Display> WindowPlacement::displays()
{
    const QScreen *primary = QGuiApplication::primaryScreen();
    QList<Display> result;
    for (const QScreen *screen : QGuiApplication::screens())
        result.append({screen->geometry(), screen->availableGeometry(), screen == primary});
    return result;
}

void WindowPlacement::setUp(QWindow &window)
{
    window.setWindowState(Qt::WindowNoState);
    window.setGeometry(centred(kSize, displays(), QCursor::pos()));
    window.setMinimumSize(kMinimumSize);
    window.setTitle(kTitle);
    window.show();
    window.requestActivate();
}

} // namespace beamup
