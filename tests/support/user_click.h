#pragma once

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace beamup::test {

// Clicks the middle of the item as a user does, first scrolling every scrolling area around it so
// that it shows in the window; false, with nothing clicked, when it can't be scrolled into the window.
[[nodiscard]] inline bool userClick(QQuickWindow &window, QQuickItem *item)
{
    for (QQuickItem *area = item->parentItem(); area; area = area->parentItem()) {
        if (!area->inherits("QQuickFlickable"))
            continue;
        const QPointF at = item->mapToItem(area, QPointF(0, item->height()));
        const qreal overflow = at.y() - area->height();
        if (overflow > 0)
            area->setProperty("contentY", area->property("contentY").toReal() + overflow + 16);
    }
    if (item->mapToScene(QPointF(0, item->height())).y() > window.height())
        return false;
    QTest::mouseClick(&window, Qt::LeftButton, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    return true;
}

} // namespace beamup::test
