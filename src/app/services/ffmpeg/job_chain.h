#pragma once

#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <type_traits>

namespace beamup {

// Runs jobs one at a time, in the order they were handed in. A job starts only when the one
// before it has completed; a job that throws fails only its own caller, and the next job runs.
class JobChain : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Runs `job` once every job handed in before it has completed; gives the job's result.
    template <typename T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> job)
    {
        const quint64 ticket = _issued++;
        QPointer<JobChain> self(this);
        co_await Turn{this, ticket};

        std::exception_ptr failure;
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
        try {
            if constexpr (std::is_void_v<T>)
                co_await job();
            else
                result = co_await job();
        } catch (...) {
            failure = std::current_exception();
        }
        if (self) {
            ++_serving;
            _passTurn();
        }
        if (failure)
            std::rethrow_exception(failure);
        if constexpr (!std::is_void_v<T>) {
            T value = *result;
            co_return value;
        }
    }

private:
    // Waits until `ticket` is served. A job waiting when the chain goes is never resumed.
    struct Turn {
        JobChain *chain;
        quint64 ticket;

        [[nodiscard]] bool await_ready() const noexcept { return chain->_serving == ticket; }
        void await_suspend(std::coroutine_handle<> waiting) const { chain->_waiting.emplace(ticket, waiting); }
        void await_resume() const noexcept {}
    };

    // Resumes the job whose ticket is served now, from the event loop rather than inside the job
    // that ended. Several turns may pass before the loop comes round: each call looks up the
    // ticket served when it runs, so a late one finds nobody waiting and does nothing.
    void _passTurn()
    {
        QMetaObject::invokeMethod(
            this,
            [this] {
                const auto next = _waiting.find(_serving);
                if (next == _waiting.end())
                    return;
                const std::coroutine_handle<> waiting = next->second;
                _waiting.erase(next);
                waiting.resume();
            },
            Qt::QueuedConnection);
    }

    // Tickets handed out, and the ticket whose job may run now.
    quint64 _issued = 0;
    quint64 _serving = 0;
    // The jobs waiting for their turn, by ticket.
    std::map<quint64, std::coroutine_handle<>> _waiting;
};

} // namespace beamup
