#include "platform/atomic_file.h"

#include <QFileInfo>
#include <QSaveFile>

namespace beamup {

Result<void> AtomicFile::write(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    const auto failed = [&file, &path] {
        const QString why = file.errorString();
        file.cancelWriting();
        return Err::of(QFileInfo(path).fileName() + QStringLiteral(" cannot be written"), {.detail = why});
    };
    if (!file.open(QIODevice::WriteOnly))
        return failed();
    // The new file is private before anything goes into it.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return failed();
    // QSaveFile keeps what is written in a buffer, and its commit() reports success even when
    // writing that buffer out failed, putting a short file in the old one's place: the flush is
    // checked here, before the commit.
    if (file.write(bytes) != bytes.size() || !file.flush())
        return failed();
    if (!file.commit())
        return Err::of(QFileInfo(path).fileName() + QStringLiteral(" cannot be written"), {.detail = file.errorString()});
    return Ok();
}

} // namespace beamup
