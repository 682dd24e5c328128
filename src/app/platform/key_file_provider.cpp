#include "platform/key_file_provider.h"

#include "core/log.h"
#include "platform/app_folders.h"
#include "platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace beamup {

KeyFileProvider::KeyFileProvider(QString path)
    : _path(path.isEmpty() ? QDir(AppFolders::support()).filePath(QString::fromLatin1(kFileName)) : std::move(path))
{
}

QCoro::Task<Result<std::optional<SecretKey>>> KeyFileProvider::key()
{
    co_return _read();
}

QCoro::Task<Result<SecretKey>> KeyFileProvider::createKey()
{
    co_return _create();
}

Result<std::optional<SecretKey>> KeyFileProvider::_read() const
{
    const QByteArray native = QFile::encodeName(_path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) {
        if (errno == ENOENT)
            return std::optional<SecretKey>();
        return Err::of(QStringLiteral("key file cannot be read"), {.detail = QString::fromLocal8Bit(std::strerror(errno))});
    }
    if (!S_ISREG(info.st_mode))
        return Err::of(QStringLiteral("key file is not a regular file"));
    if (info.st_uid != ::geteuid())
        return Err::of(QStringLiteral("key file belongs to another user"));
    if ((info.st_mode & 077) != 0) {
        ::chmod(native.constData(), 0600);
        Log::w(QStringLiteral("secure"), QStringLiteral("the key file was open to other users; made private"));
    }
    QFile file(_path);
    if (!file.open(QIODevice::ReadOnly))
        return Err::of(QStringLiteral("key file cannot be read"), {.detail = file.errorString()});
    SecretKey key(file.read(SecretKey::kBytes + 1));
    if (!key.isValid()) {
        // Such a key opens nothing: to the store it is as good as none.
        Log::w(QStringLiteral("secure"), QStringLiteral("the key file has the wrong size"));
        return std::optional<SecretKey>();
    }
    return std::optional<SecretKey>(std::move(key));
}

Result<SecretKey> KeyFileProvider::_create() const
{
    SecretKey key = SecretKey::random();
    if (const auto written = AtomicFile::write(_path, key.bytes()); !written)
        return Err::of(QStringLiteral("key file cannot be written"), {.detail = written.error().detail});
    return key;
}

} // namespace beamup
