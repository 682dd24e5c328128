#pragma once

#include <QQuickItem>
#include <QString>

namespace beamup::test {

// The visible item of this name under `item` (a window's content item: popups included); none
// when there is none.
inline QQuickItem *visibleItem(QQuickItem *item, const QString &name)
{
    if (!item || !item->isVisible())
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = visibleItem(child, name))
            return found;
    }
    return nullptr;
}

} // namespace beamup::test
