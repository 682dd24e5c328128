#pragma once

#include "platform/secret_key_provider.h"

namespace beamup {

// The key of the secrets file in a file readable by this user only (0600, in a 0700 folder). It
// protects no more than the file permissions do: root, a copy of the folder or the disk itself
// reveal the key.
class KeyFileProvider final : public SecretKeyProvider {
public:
    static constexpr const char *kFileName = "secrets.key";

    // The key file `path`; empty means "secrets.key" in the application-support folder.
    explicit KeyFileProvider(QString path = QString());

    [[nodiscard]] KeyHolder holder() const override { return KeyHolder::keyFile; }
    [[nodiscard]] QString name() const override { return QStringLiteral("key file"); }
    [[nodiscard]] QCoro::Task<Result<std::optional<SecretKey>>> key() override;
    [[nodiscard]] QCoro::Task<Result<SecretKey>> createKey() override;

    [[nodiscard]] QString path() const { return _path; }

private:
    [[nodiscard]] Result<std::optional<SecretKey>> _read() const;
    [[nodiscard]] Result<SecretKey> _create() const;

    QString _path;
};

} // namespace beamup
