#pragma once

#include "platform/secret_key_provider.h"

#include <chrono>

namespace beamup {

// The key of the secrets file in the desktop keyring (the Secret Service, or KWallet) through
// QtKeychain, as the entry "secrets-key" of the service "com.skelbrook.Beamup". A keyring that
// does not answer within the time limit counts as unavailable; its job is left to end by itself.
class KeyringKeyProvider final : public SecretKeyProvider {
public:
    static constexpr std::chrono::milliseconds kTimeLimit{10000};

    explicit KeyringKeyProvider(std::chrono::milliseconds timeLimit = kTimeLimit);

    [[nodiscard]] KeyHolder holder() const override { return KeyHolder::keyring; }
    [[nodiscard]] QString name() const override { return QStringLiteral("keyring"); }
    [[nodiscard]] QCoro::Task<Result<std::optional<SecretKey>>> key() override;
    [[nodiscard]] QCoro::Task<Result<SecretKey>> createKey() override;

private:
    std::chrono::milliseconds _timeLimit;
};

} // namespace beamup
