#include "platform/secret_key_provider.h"

#include <sodium.h>

#include <utility>

namespace beamup {

SecretKey::SecretKey(QByteArray bytes)
    : _bytes(std::move(bytes))
{
}

SecretKey::SecretKey(SecretKey &&other) noexcept
    : _bytes(std::exchange(other._bytes, QByteArray()))
{
}

SecretKey &SecretKey::operator=(SecretKey &&other) noexcept
{
    if (this != &other) {
        _wipe();
        _bytes = std::exchange(other._bytes, QByteArray());
    }
    return *this;
}

SecretKey::~SecretKey()
{
    _wipe();
}

SecretKey SecretKey::random()
{
    if (sodium_init() < 0)
        qFatal("libsodium cannot start");
    QByteArray bytes(kBytes, Qt::Uninitialized);
    randombytes_buf(bytes.data(), static_cast<size_t>(bytes.size()));
    return SecretKey(std::move(bytes));
}

const unsigned char *SecretKey::data() const
{
    return reinterpret_cast<const unsigned char *>(_bytes.constData());
}

void SecretKey::_wipe()
{
    if (!_bytes.isEmpty())
        sodium_memzero(_bytes.data(), static_cast<size_t>(_bytes.size()));
    _bytes.clear();
}

} // namespace beamup
