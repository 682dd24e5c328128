/*
 * Computes how long a device code stays valid and reads the hints of either prompt kind.
 */
#include "models/auth_prompt.h"

#include <algorithm>

namespace beamup {

std::chrono::milliseconds DeviceCodePrompt::remaining(const Clock &clock) const
{
    // Once expiresAt has passed, the negative gap is clamped to zero.
    return std::max(std::chrono::milliseconds(clock.now().msecsTo(expiresAt)), std::chrono::milliseconds(0));
}

const QStringList &tipsOf(const AuthPrompt &prompt)
{
    return std::visit([](const auto &kind) -> const QStringList & { return kind.tips; }, prompt);
}

} // namespace beamup
