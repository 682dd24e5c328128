/*
 * Builds secure stores for tests. A working store gets a key file in the given folder. Otherwise
 * the store gets one provider that reports itself as the keyring and answers every key lookup and
 * key creation with an error.
 */
#include "test_secure_store.h"

#include "platform/key_file_provider.h"

namespace beamup::test {

namespace {

// Both key() and createKey() fail, so a store built over this provider never gets a key.
class UnavailableKey final : public SecretKeyProvider {
public:
    [[nodiscard]] KeyHolder holder() const override { return KeyHolder::keyring; }
    [[nodiscard]] QString name() const override { return QStringLiteral("keyring"); }
    [[nodiscard]] QCoro::Task<Result<std::optional<SecretKey>>> key() override
    {
        co_return Err::of(QStringLiteral("keyring unavailable"));
    }
    [[nodiscard]] QCoro::Task<Result<SecretKey>> createKey() override
    {
        co_return Err::of(QStringLiteral("keyring unavailable"));
    }
};

} // namespace

std::unique_ptr<SecureStore> makeSecureStore(const QString &folder, bool works)
{
    std::vector<std::unique_ptr<SecretKeyProvider>> providers;
    if (works)
        providers.push_back(std::make_unique<KeyFileProvider>(folder + QStringLiteral("/secrets.key")));
    else
        providers.push_back(std::make_unique<UnavailableKey>());
    return std::make_unique<SecureStore>(folder, std::move(providers));
}

} // namespace beamup::test
