#pragma once

#include <QObject>
#include <QPointer>

namespace beamup {

// Whether the owner a flow was given, the object that wants its answer, has gone while the flow
// waited. A flow given no owner runs its course: its owner never counts as gone.
class OwnerWatch {
public:
    explicit OwnerWatch(QObject *owner) : _named(owner != nullptr), _owner(owner) {}

    [[nodiscard]] bool gone() const { return _named && !_owner; }

private:
    bool _named;
    QPointer<QObject> _owner;
};

} // namespace beamup
