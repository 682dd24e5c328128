/*
 * Keeps the one device sign-in under way at a connector as a weak pointer: `begin` cancels the old
 * poll and returns a new one that only its flow owns, so `_current` expires once that flow drops
 * it.
 */
#include "services/platforms/device_login.h"

#include "core/log.h"

namespace beamup {

DeviceLogin::DeviceLogin(Clock &clock, std::chrono::seconds slowDownStep)
    : _clock(clock)
    , _slowDownStep(slowDownStep)
{
}

DeviceLogin::~DeviceLogin() { cancel(); }

std::shared_ptr<DeviceCodePoll> DeviceLogin::begin()
{
    cancel();
    auto login = std::make_shared<DeviceCodePoll>(_clock, _slowDownStep);
    _current = login;
    return login;
}

bool DeviceLogin::isCurrent(const std::shared_ptr<DeviceCodePoll> &login) const { return _current.lock() == login; }

void DeviceLogin::cancel()
{
    if (const std::shared_ptr<DeviceCodePoll> login = _current.lock())
        login->cancel();
}

QCoro::Task<DeviceCodePoll::Answer> DeviceLogin::_ownerGone()
{
    // Worded as a cancel, so `run` ends with kCancelled and `logEnd` logs it as a cancel, not a
    // failure.
    co_return DeviceCodePoll::Answer{.kind = DeviceCodePoll::Answer::Kind::failed,
                                     .error = AppError{DeviceCodePoll::kCancelled, std::nullopt, false}};
}

void DeviceLogin::logEnd(const QString &tag, const Result<void> &result)
{
    if (result)
        return;
    if (result.error().message == DeviceCodePoll::kCancelled)
        Log::i(tag, QStringLiteral("sign-in cancelled"));
    else
        Log::w(tag, QStringLiteral("sign-in failed: ") + result.error().toString());
}

} // namespace beamup
