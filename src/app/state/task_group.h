#pragma once

#include <QObject>

#include <QCoroTask>

namespace beamup {

// Tasks that run side by side, such as one call on each of several destinations. `wait`
// completes when every task added so far has completed, or at once after `release`; released or
// not, the tasks themselves run to their end.
class TaskGroup : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Takes a task that is already running.
    void add(QCoro::Task<> task);
    // Ends the wait now.
    void release();
    [[nodiscard]] QCoro::Task<> wait();

signals:
    void settled();

private:
    void _oneDone();

    int _running = 0;
    bool _released = false;
};

} // namespace beamup
