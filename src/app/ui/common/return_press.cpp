#include "ui/common/return_press.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace beamup {

void ReturnPress::setTarget(QQuickItem *target)
{
    if (_target == target)
        return;
    if (_target)
        _target->removeEventFilter(this);
    _target = target;
    if (_target)
        _target->installEventFilter(this);
    emit targetChanged();
}

bool ReturnPress::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    // The button takes it as the key it answers to, with all that goes with that key: shown
    // down while held, toggled if it toggles, clicked when let go.
    QKeyEvent space(key->type(), Qt::Key_Space, key->modifiers(), QStringLiteral(" "), key->isAutoRepeat(),
                    key->count());
    QCoreApplication::sendEvent(watched, &space);
    event->setAccepted(space.isAccepted());
    return space.isAccepted();
}

} // namespace beamup
