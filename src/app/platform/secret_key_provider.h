#pragma once

#include "core/app_error.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace beamup {

// Where the key of the secrets file is kept. The number is written into the file's header, so a
// later run asks the same holder.
enum class KeyHolder : quint8 { keyFile = 1, keyring = 2 };

// The 32-byte key of the secrets file, wiped from memory when dropped. Move-only, so the bytes
// have one owner.
class SecretKey {
public:
    static constexpr int kBytes = 32;

    SecretKey() = default;
    explicit SecretKey(QByteArray bytes);
    SecretKey(SecretKey &&other) noexcept;
    SecretKey &operator=(SecretKey &&other) noexcept;
    SecretKey(const SecretKey &) = delete;
    SecretKey &operator=(const SecretKey &) = delete;
    ~SecretKey();

    // A fresh key from the secure random source.
    [[nodiscard]] static SecretKey random();

    [[nodiscard]] bool isValid() const { return _bytes.size() == kBytes; }
    [[nodiscard]] const unsigned char *data() const;
    [[nodiscard]] QByteArray toBase64() const { return _bytes.toBase64(); }
    [[nodiscard]] const QByteArray &bytes() const { return _bytes; }

private:
    void _wipe();

    QByteArray _bytes;
};

// Gives the 32-byte key that encrypts the secrets file. Implementations never raise; every
// failure comes back as an error whose message names its kind and never holds key material.
class SecretKeyProvider {
public:
    virtual ~SecretKeyProvider() = default;

    [[nodiscard]] virtual KeyHolder holder() const = 0;
    // For log lines: "key file", "keyring".
    [[nodiscard]] virtual QString name() const = 0;
    // The stored key; none when the holder has no usable key (none at all, or one of the wrong
    // size, which opens nothing and may be replaced); an error when the holder can't be asked
    // (locked, absent, no answer in time, a file that can't be read).
    [[nodiscard]] virtual QCoro::Task<Result<std::optional<SecretKey>>> key() = 0;
    // Makes a fresh random key and stores it. Only called after `key` answered none.
    [[nodiscard]] virtual QCoro::Task<Result<SecretKey>> createKey() = 0;
};

} // namespace beamup
