#include "ui/dialog_request.h"

#include <QCoreApplication>

#include <coroutine>

namespace beamup {

// Suspends a flow until the request has its answer. The answer is handed over when it comes,
// so the flow has it even when the request is gone by the time the flow resumes; the flow
// resumes from the event loop, never from inside the dialog's call of `answer`.
struct DialogRequest::Waiter {
    DialogRequest *request;
    QVariant value{};
    std::coroutine_handle<> waiting{};

    [[nodiscard]] bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        waiting = handle;
        request->_waiters.push_back(this);
    }
    void await_resume() const noexcept {}
};

DialogRequest::DialogRequest(Kind kind, Fields fields, QObject *parent)
    : QObject(parent), _kind(kind), _fields(std::move(fields))
{
}

DialogRequest::~DialogRequest()
{
    if (!_answer)
        _settle(QVariant());
}

void DialogRequest::answer(const QVariant &value)
{
    if (_answer)
        return;
    // QML's undefined arrives as an invalid value and its null as a null one: both are no answer.
    _settle(value.isNull() ? QVariant() : value);
}

QCoro::Task<QVariant> DialogRequest::answered()
{
    if (_answer) {
        const QVariant known = *_answer;
        co_return known;
    }
    Waiter waiter{this};
    co_await waiter;
    const QVariant given = waiter.value;
    co_return given;
}

void DialogRequest::close()
{
    emit closeRequested();
    if (!_answer)
        _settle(QVariant());
}

void DialogRequest::_settle(const QVariant &value)
{
    _answer = value;
    emit finished(value);
    for (Waiter *waiter : std::exchange(_waiters, {})) {
        waiter->value = value;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle = waiter->waiting] { handle.resume(); }, Qt::QueuedConnection);
    }
}

} // namespace beamup
