#include "platform/window_placement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>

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
