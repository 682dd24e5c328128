#pragma once

#include <QObject>
#include <QTimer>

#include <array>
#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace beamup {

// What a wait for a signal gives: its one argument itself, or all of them as a tuple.
template <typename Signal>
struct SignalValue;

template <typename R, typename T, typename... Args>
struct SignalValue<R (T::*)(Args...)> {
    using type = std::tuple<std::remove_cvref_t<Args>...>;
};

template <typename R, typename T, typename Arg>
struct SignalValue<R (T::*)(Arg)> {
    using type = std::remove_cvref_t<Arg>;
};

// The next emission of one signal, awaited once: the signal's arguments, or nothing when the
// sender is deleted first or the time limit passes first, or when the wait's owner goes first.
//
// It listens from the moment it is made, so an emission between making it and awaiting it counts.
// The awaiting coroutine is resumed from the event loop, never inside the emitter, and at most
// once: every later delivery already queued (a signal emitted twice in one turn, a signal racing
// the time limit or the sender's end) finds the wait settled and does nothing, also when the
// coroutine has gone on to await something else. Deliveries reach the wait through a state the
// queued calls share, which the wait marks settled when it goes, so a delivery still queued for a
// coroutine destroyed meanwhile resumes nothing.
//
// The one exception is the owner's end, the object whose flow waits: that resumes the coroutine at
// once, inside the owner's destruction, so that a flow waiting when its owner goes with the
// program (and no event loop turns again) ends rather than waits for ever. A QPointer to the owner
// already reads null there, so the flow's usual check after the wait finds it gone.
template <typename Value>
class NextSignal {
public:
    using Result = std::optional<Value>;

    template <typename T, typename Signal>
    NextSignal(T *sender, Signal signal, std::optional<std::chrono::milliseconds> limit, QObject *owner)
        : _state(std::make_shared<State>()), _context(std::make_unique<QObject>())
    {
        if (!sender) {
            _state->settled = true;
            return;
        }
        const std::shared_ptr<State> state = _state;
        state->connections[0] = QObject::connect(
            sender, signal, _context.get(),
            [state](auto &&...args) { state->deliver(Result(std::in_place, std::forward<decltype(args)>(args)...)); },
            Qt::QueuedConnection);
        state->connections[1] = QObject::connect(
            sender, &QObject::destroyed, _context.get(), [state] { state->deliver(std::nullopt); },
            Qt::QueuedConnection);
        if (limit) {
            auto *timer = new QTimer(_context.get());
            timer->setSingleShot(true);
            state->connections[2] = QObject::connect(
                timer, &QTimer::timeout, _context.get(), [state] { state->deliver(std::nullopt); },
                Qt::QueuedConnection);
            timer->start(*limit);
        }
        if (owner) {
            // Direct: the owner emits `destroyed` once its QPointers read null.
            state->connections[3] = QObject::connect(
                owner, &QObject::destroyed, _context.get(), [state] { state->deliver(std::nullopt); },
                Qt::DirectConnection);
        }
    }

    NextSignal(NextSignal &&) noexcept = default;
    NextSignal(const NextSignal &) = delete;
    NextSignal &operator=(const NextSignal &) = delete;
    NextSignal &operator=(NextSignal &&) = delete;

    // Whatever is still queued for this wait resumes nothing once it is gone.
    ~NextSignal()
    {
        if (_state)
            _state->settle();
    }

    // Awaited where it was made or kept in a local first.
    auto operator co_await() noexcept { return Awaiter{_state.get()}; }

private:
    struct State {
        std::coroutine_handle<> waiting;
        Result result;
        // Delivered, or the wait is gone: nothing more is taken.
        bool settled = false;
        // The signal, the sender's end, the time limit and the owner's end.
        std::array<QMetaObject::Connection, 4> connections;

        void settle()
        {
            settled = true;
            for (QMetaObject::Connection &connection : connections)
                QObject::disconnect(connection);
        }

        void deliver(Result value)
        {
            if (settled)
                return;
            settle();
            result = std::move(value);
            if (waiting)
                std::exchange(waiting, {}).resume();
        }
    };

    struct Awaiter {
        State *state;

        [[nodiscard]] bool await_ready() const noexcept { return state->settled; }
        void await_suspend(std::coroutine_handle<> waiting) const noexcept { state->waiting = waiting; }
        Result await_resume() const { return std::move(state->result); }
    };

    std::shared_ptr<State> _state;
    // The receiver of the queued deliveries, in the waiting thread; with it go the deliveries
    // still queued and the timer.
    std::unique_ptr<QObject> _context;
};

// The next emission of `signal` by `sender`: its arguments, or nothing when the sender is deleted
// first. Kept in a local before it is awaited, it already catches what is emitted meanwhile.
template <typename T, typename Signal>
[[nodiscard]] auto nextSignal(T *sender, Signal signal)
{
    return NextSignal<typename SignalValue<Signal>::type>(sender, signal, std::nullopt, nullptr);
}

// The same, or nothing once `limit` has passed without it.
template <typename T, typename Signal>
[[nodiscard]] auto nextSignal(T *sender, Signal signal, std::chrono::milliseconds limit)
{
    return NextSignal<typename SignalValue<Signal>::type>(sender, signal, limit, nullptr);
}

// The same, or nothing at once when `owner`, the object whose flow waits, is destroyed first
// (none: as without it).
template <typename T, typename Signal>
[[nodiscard]] auto nextSignal(T *sender, Signal signal, QObject *owner)
{
    return NextSignal<typename SignalValue<Signal>::type>(sender, signal, std::nullopt, owner);
}

} // namespace beamup
