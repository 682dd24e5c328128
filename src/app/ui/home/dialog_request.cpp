#include "ui/home/dialog_request.h"

namespace beamup {

DialogRequest::DialogRequest(QString dialog, QVariantMap properties, QObject *parent)
    : QObject(parent), _dialog(std::move(dialog)), _properties(std::move(properties))
{
}

DialogRequest *DialogRequest::question(const QString &title, const QString &text, const QString &noText,
                                       const QString &yesText, QObject *parent)
{
    return new DialogRequest(QStringLiteral("QuestionDialog"),
                             {{QStringLiteral("title"), title},
                              {QStringLiteral("text"), text},
                              {QStringLiteral("noText"), noText},
                              {QStringLiteral("yesText"), yesText}},
                             parent);
}

DialogRequest::~DialogRequest()
{
    // The flows still waiting go on at once, with no answer or with the one they were given:
    // most often their screen is going too, maybe with the program, when the event loop may
    // never turn again, and they end on finding it gone.
    if (!_answer) {
        _answer = QVariant();
        emit finished(QVariant());
    }
    _resumeWaiters();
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
    // The answer is handed into the waiting flow's own frame, so the flow has it even when the
    // request is gone by the time it resumes.
    struct Awaiter {
        DialogRequest *request;
        QVariant *answer;

        [[nodiscard]] bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> flow) const { request->_waiters.push_back({answer, flow}); }
        void await_resume() const noexcept {}
    };
    QVariant given;
    co_await Awaiter{this, &given};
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
    for (const Waiter &waiter : _waiters)
        *waiter.answer = value;
    // The flows go on from the event loop, never from inside the dialog's call of `answer`; when
    // the request goes first, as it goes (see the destructor).
    QMetaObject::invokeMethod(this, &DialogRequest::_resumeWaiters, Qt::QueuedConnection);
}

void DialogRequest::_resumeWaiters()
{
    for (const Waiter &waiter : std::exchange(_waiters, {}))
        waiter.flow.resume();
}

} // namespace beamup
