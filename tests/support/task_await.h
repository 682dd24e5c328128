#pragma once

#include "core/app_error.h"

#include "fake_clock.h"

#include <QCoreApplication>
#include <QTest>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <type_traits>

namespace beamup::test {

// A longer limit for tasks that write the secure store: each write is synced to disk, which can
// take seconds on a busy machine.
constexpr int kStoreWait = 30000;

// A task left running while the test moves a clock or a peer: `done` once it has completed, and
// then its value.
template <typename T>
class Started {
public:
    explicit Started(QCoro::Task<T> task) : _state(std::make_shared<State>())
    {
        if constexpr (std::is_void_v<T>) {
            QCoro::connect(std::move(task), QCoreApplication::instance(), [state = _state] { state->done = true; });
        } else {
            QCoro::connect(std::move(task), QCoreApplication::instance(), [state = _state](T result) {
                state->value = std::move(result);
                state->done = true;
            });
        }
    }

    [[nodiscard]] bool done() const { return _state->done; }
    // The value; only once done.
    [[nodiscard]] const auto &value() const { return *_state->value; }
    // The value moved out of it; only once done.
    [[nodiscard]] auto take() { return std::move(*_state->value); }

private:
    struct State {
        bool done = false;
        std::optional<std::conditional_t<std::is_void_v<T>, int, T>> value;
    };
    std::shared_ptr<State> _state;
};

// Runs the event loop until the task completes (at most `timeoutMs`) and gives its value. A task
// that doesn't complete in time fails the test; one that should give a value ends the test
// program, as there is no value to go on with.
template <typename T>
T await(QCoro::Task<T> task, int timeoutMs = 5000)
{
    // The task may still complete after a timeout: its state lives with the connection.
    Started<T> started(std::move(task));
    if constexpr (std::is_void_v<T>) {
        QTRY_VERIFY_WITH_TIMEOUT(started.done(), timeoutMs);
    } else {
        [&] { QTRY_VERIFY_WITH_TIMEOUT(started.done(), timeoutMs); }();
        if (!started.done())
            qFatal("a task awaited by the test didn't complete within %d ms", timeoutMs);
        return started.take();
    }
}

// Runs the task to its end in the clock's virtual time and gives its value. A task that never
// ends fails the test (and gives an error).
template <typename T>
T runToEnd(FakeClock &clock, QCoro::Task<T> task)
{
    const Started<T> started(std::move(task));
    const bool ended = clock.runUntil([&] { return started.done(); });
    if constexpr (std::is_void_v<T>) {
        if (!ended)
            QTest::qFail("the task never ended", __FILE__, __LINE__);
    } else {
        if (!ended) {
            QTest::qFail("the task never ended", __FILE__, __LINE__);
            return T(Err::of(QStringLiteral("never ended")));
        }
        return started.value();
    }
}

} // namespace beamup::test
