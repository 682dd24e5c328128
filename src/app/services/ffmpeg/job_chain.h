#pragma once

#include <QObject>
#include <QPointer>

#include <QCoroSignal>
#include <QCoroTask>

#include <exception>
#include <functional>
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
        while (_serving != ticket)
            co_await qCoro(this, &JobChain::advanced);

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
            emit advanced();
        }
        if (failure)
            std::rethrow_exception(failure);
        if constexpr (!std::is_void_v<T>) {
            T value = *result;
            co_return value;
        }
    }

signals:
    void advanced();

private:
    // Tickets handed out, and the ticket whose job may run now.
    quint64 _issued = 0;
    quint64 _serving = 0;
};

} // namespace beamup
