#include "core/task_group.h"

#include "core/detach.h"
#include "core/next_signal.h"

#include <QPointer>

namespace beamup {

namespace {

QCoro::Task<> follow(QCoro::Task<> task, QString tag, QString what, QPointer<TaskGroup> group,
                     void (TaskGroup::*done)())
{
    // A task that throws has ended too: the group never waits for one that will not come.
    co_await loggingFailures(std::move(task), std::move(tag), std::move(what));
    if (group)
        (group->*done)();
}

} // namespace

void TaskGroup::add(QCoro::Task<> task, const QString &what)
{
    ++_running;
    detach(follow(std::move(task), _tag, what, this, &TaskGroup::_oneDone), _tag, what);
}

void TaskGroup::release()
{
    if (_released)
        return;
    _released = true;
    emit settled();
}

QCoro::Task<> TaskGroup::wait(QObject *owner)
{
    if (_released || _running == 0)
        co_return;
    co_await nextSignal(this, &TaskGroup::settled, owner);
}

void TaskGroup::_oneDone()
{
    --_running;
    if (_running == 0 && !_released)
        emit settled();
}

} // namespace beamup
