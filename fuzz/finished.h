#pragma once

#include <QCoreApplication>

#include <QCoroTask>

#include <optional>
#include <type_traits>

namespace beamup::fuzz {

// Runs the event loop until the task has completed and gives its value. There is no time limit:
// a task that never ends is a hang, which the driver catches and keeps.
template <typename T>
T finished(QCoro::Task<T> task)
{
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, int, T>> value;
    if constexpr (std::is_void_v<T>)
        QCoro::connect(std::move(task), qApp, [&] { done = true; });
    else
        QCoro::connect(std::move(task), qApp, [&](T result) { value = std::move(result); done = true; });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

} // namespace beamup::fuzz
