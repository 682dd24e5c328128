#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace beamup {

// Has Return and Enter press a button that has the keyboard's focus as Space does: down while the
// key is held, pressed on its release. Declared inside a button, with the button as its target.
class ReturnPress : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)

public:
    using QObject::QObject;

    [[nodiscard]] QQuickItem *target() const { return _target; }
    void setTarget(QQuickItem *target);

signals:
    void targetChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QQuickItem> _target;
};

} // namespace beamup
