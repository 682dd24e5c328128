#pragma once

#include <QObject>
#include <QString>

#include <QCoroTask>

namespace beamup {

// Tasks that run side by side, such as one call on each of several destinations. `wait`
// completes when every task added so far has completed, or at once after `release`; released or
// not, the tasks themselves run to their end. A task that throws counts as completed, and what it
// threw is logged with the group's tag. A group kept by an object is waited for with that object
// as the wait's owner: the wait then ends, inside the object's destruction, when the object goes
// first (see nextSignal).
class TaskGroup : public QObject {
    Q_OBJECT

public:
    explicit TaskGroup(QString tag, QObject *parent = nullptr) : QObject(parent), _tag(std::move(tag)) {}

    // Takes a task that is already running; `what` names it in the log should it throw.
    void add(QCoro::Task<> task, const QString &what);
    // Ends the wait now.
    void release();
    [[nodiscard]] QCoro::Task<> wait(QObject *owner = nullptr);

signals:
    void settled();

private:
    void _oneDone();

    QString _tag;
    int _running = 0;
    bool _released = false;
};

} // namespace beamup
