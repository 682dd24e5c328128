#pragma once

#include <QCoreApplication>
#include <QObject>

#include <QCoroTask>

#include <coroutine>
#include <utility>
#include <vector>

namespace beamup {

// Something that happens once, which any number of flows can wait for.
class Completer : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // The flows still waiting go on at once, inside the destruction: most often their owner is
    // going too, maybe with the program, when the event loop may never turn again, and they end
    // on finding it gone.
    ~Completer() override
    {
        for (const std::coroutine_handle<> waiter : std::exchange(_waiters, {}))
            waiter.resume();
    }

    [[nodiscard]] bool isComplete() const { return _complete; }
    // Completes it; later calls do nothing.
    void complete()
    {
        if (_complete)
            return;
        _complete = true;
        emit completed();
        _release();
    }
    // Completes once it has completed, at once when it already has; also when this object is
    // destroyed first (see the destructor), so that no flow waits for ever.
    [[nodiscard]] QCoro::Task<> wait()
    {
        if (_complete)
            co_return;
        co_await Waiting{this};
    }

signals:
    void completed();

private:
    struct Waiting {
        Completer *completer;
        [[nodiscard]] bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) { completer->_waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };

    // The waiters go on from the event loop, never inside `complete`. Their turn is posted to the
    // application rather than to this object: an object deleted right after completing (its
    // deleteLater handled first, as when deferred deletes are flushed) would take a turn posted
    // to it along, and its waiters would never go on.
    void _release()
    {
        for (const std::coroutine_handle<> waiter : std::exchange(_waiters, {}))
            QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }

    bool _complete = false;
    std::vector<std::coroutine_handle<>> _waiters;
};

} // namespace beamup
