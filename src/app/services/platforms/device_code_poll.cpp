/*
 * Runs the polling of one device sign-in: `run` waits the interval, asks once and acts on the
 * answer, until a grant, a refusal, expiry or a cancel. `cancel` sets a flag and emits
 * `cancelled`, which the timer of the wait under way turns into an early timeout.
 */
#include "services/platforms/device_code_poll.h"

#include "core/next_signal.h"

#include <QPointer>

#include <memory>

namespace beamup {

DeviceCodePoll::DeviceCodePoll(Clock &clock, std::chrono::seconds slowDownStep, QObject *parent)
    : QObject(parent)
    , _clock(clock)
    , _slowDownStep(slowDownStep)
{
}

QCoro::Task<Result<QJsonObject>> DeviceCodePoll::run(std::chrono::seconds interval, std::chrono::seconds lifetime,
                                                     Ask ask)
{
    // A service interval of 0 s is raised to 1 s, so the loop never spins without a pause.
    _interval = std::max(interval, kShortestInterval);
    const std::chrono::milliseconds deadline = _clock.elapsed() + lifetime;
    const QPointer<DeviceCodePoll> self(this);

    while (!_cancelled && _clock.elapsed() < deadline) {
        co_await _wait(_interval);
        if (!self)
            co_return Err::of(kCancelled);
        if (_cancelled)
            break;

        Answer answer = co_await ask();
        if (!self)
            co_return Err::of(kCancelled);
        if (_cancelled)
            break;
        switch (answer.kind) {
        case Answer::Kind::granted:
            co_return std::move(answer.granted);
        case Answer::Kind::pending:
            continue;
        case Answer::Kind::slowDown:
            _interval += _slowDownStep;
            continue;
        case Answer::Kind::expired:
            co_return Err::of(kExpired);
        case Answer::Kind::failed:
            co_return std::unexpected(std::move(answer.error));
        }
    }
    // Reached on a cancel seen after a wait or an ask, or once the deadline passed, even when no
    // ask was made.
    co_return Err::of(_cancelled ? kCancelled : kExpired);
}

void DeviceCodePoll::cancel()
{
    if (_cancelled)
        return;
    _cancelled = true;
    emit cancelled();
}

QCoro::Task<> DeviceCodePoll::_wait(std::chrono::milliseconds delay)
{
    // A new timer for each wait, freed when the wait returns, so a cancel only ever ends the wait
    // under way.
    std::unique_ptr<ClockTimer> timer(_clock.createTimer(nullptr));
    // Queued, so that a cancel never runs the sign-in's next steps inside the caller of `cancel`.
    QObject::connect(
        this, &DeviceCodePoll::cancelled, timer.get(),
        [waiting = timer.get()] {
            waiting->stop();
            emit waiting->timeout();
        },
        Qt::QueuedConnection);
    timer->start(delay, false);
    co_await nextSignal(timer.get(), &ClockTimer::timeout);
}

} // namespace beamup
