#pragma once

#include <QCoreApplication>
#include <QTest>

#include <QCoroTask>

#include <optional>
#include <type_traits>

namespace beamup::test {

// Runs the event loop until the task completes (at most 5 s) and gives its value.
template <typename T>
T await(QCoro::Task<T> task)
{
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, int, T>> value;
    if constexpr (std::is_void_v<T>) {
        QCoro::connect(std::move(task), qApp, [&] { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
        return;
    } else {
        QCoro::connect(std::move(task), qApp, [&](T result) { value = std::move(result); done = true; });
        [&] { QTRY_VERIFY_WITH_TIMEOUT(done, 5000); }();
        return std::move(*value);
    }
}

} // namespace beamup::test
