#include "state/task_group.h"

#include <QPointer>

#include <QCoroSignal>

namespace beamup {

namespace {

QCoro::Task<> follow(QCoro::Task<> task, QPointer<TaskGroup> group, void (TaskGroup::*done)())
{
    co_await std::move(task);
    if (group)
        (group->*done)();
}

} // namespace

void TaskGroup::add(QCoro::Task<> task)
{
    ++_running;
    follow(std::move(task), this, &TaskGroup::_oneDone);
}

void TaskGroup::release()
{
    if (_released)
        return;
    _released = true;
    emit settled();
}

QCoro::Task<> TaskGroup::wait()
{
    if (_released || _running == 0)
        co_return;
    co_await qCoro(this, &TaskGroup::settled);
}

void TaskGroup::_oneDone()
{
    --_running;
    if (_running == 0 && !_released)
        emit settled();
}

} // namespace beamup
