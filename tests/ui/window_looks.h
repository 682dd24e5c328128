#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QString>

#include <cstdlib>

// What a window test looks at in the program's window: its open popups, where an item shows, and
// whether two pictures of it show the same.
namespace beamup::test {

// The popups of `item` and of the items in it that are open: dialogs, sheets and menus. Items a
// view made (a repeater's) belong to the item they show in only as items, so the items are
// followed rather than the objects.
inline void collectOpenPopups(const QQuickItem *item, QList<QObject *> &open)
{
    for (QObject *object : item->findChildren<QObject *>()) {
        if (object->inherits("QQuickPopup") && object->property("opened").toBool() && !open.contains(object))
            open.append(object);
    }
    for (const QQuickItem *child : item->childItems())
        collectOpenPopups(child, open);
}

// The dialogs, sheets and menus open in `window`.
inline QList<QObject *> openPopups(const QQuickWindow &window)
{
    QList<QObject *> open;
    collectOpenPopups(window.contentItem(), open);
    // The tooltip of a button under the pointer is no dialog.
    open.removeIf([](const QObject *popup) { return popup->inherits("QQuickToolTip"); });
    return open;
}

// The item a popup draws in.
inline QQuickItem *popupItem(const QObject *popup)
{
    auto *background = popup->property("background").value<QQuickItem *>();
    return background ? background->parentItem() : nullptr;
}

// Where an item shows in the window: its rectangle cut by every item around it that clips.
inline QRectF shownRect(const QQuickItem *item)
{
    QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    for (const QQuickItem *around = item->parentItem(); around; around = around->parentItem()) {
        if (around->clip())
            rect &= around->mapRectToScene(QRectF(0, 0, around->width(), around->height()));
    }
    return rect;
}

// An item as a failure names it: its name or type, its text, and where it shows.
inline QString describe(const QQuickItem *item, const QRectF &rect)
{
    QString name = item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className()) : item->objectName();
    const QString text = item->property("text").toString();
    if (!text.isEmpty())
        name += QStringLiteral(" \"") + text.left(40) + QStringLiteral("\"");
    return QStringLiteral("%1 at %2,%3 %4x%5")
        .arg(name)
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

// Two pictures of the same place show the same: no pixel differs by more than the rounding of
// an edge's smoothing, which OpenGL may draw a shade apart when other parts of the scene change.
inline bool alike(const QImage &one, const QImage &other)
{
    if (one.size() != other.size())
        return false;
    for (int y = 0; y < one.height(); ++y) {
        for (int x = 0; x < one.width(); ++x) {
            const QRgb a = one.pixel(x, y);
            const QRgb b = other.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > 8 || std::abs(qGreen(a) - qGreen(b)) > 8 || std::abs(qBlue(a) - qBlue(b)) > 8)
                return false;
        }
    }
    return true;
}

// Where an item's middle is in the window.
inline QPoint middleOf(const QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

} // namespace beamup::test
