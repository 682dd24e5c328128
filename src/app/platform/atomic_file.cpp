#include "platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <unistd.h>

namespace beamup {

namespace {

// Whether this user may write there, by the permissions the system checks a write against (the
// effective user's), not the real user's as QFileInfo asks.
bool mayWrite(const QString &path)
{
    return ::euidaccess(QFile::encodeName(path).constData(), W_OK) == 0;
}

// Makes the folder, private, when it is missing; false when it can't be made.
bool ensureFolder(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        return true;
    if (!QDir().mkpath(folder))
        return false;
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

} // namespace

std::optional<AtomicFile::Refusal> AtomicFile::refusalAt(const QString &path)
{
    const QFileInfo file(path);
    const QString folder = file.absolutePath();
    if (!ensureFolder(folder))
        return Refusal::folderMissing;
    if (file.exists() && !mayWrite(path))
        return Refusal::fileDenied;
    if (!mayWrite(folder))
        return Refusal::folderDenied;
    return std::nullopt;
}

std::expected<void, AtomicFile::Failure> AtomicFile::write(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // A refusal seen in the folder's or the file's permissions names them; any other one that
    // comes before a byte is written is the system's own.
    const auto refused = [&file, &path] {
        const QString why = file.errorString();
        file.cancelWriting();
        return std::unexpected(Failure{refusalAt(path).value_or(Refusal::other), why});
    };
    if (!ensureFolder(QFileInfo(path).absolutePath()))
        return std::unexpected(Failure{Refusal::folderMissing, QStringLiteral("the folder cannot be made")});
    if (!file.open(QIODevice::WriteOnly))
        return refused();
    // The new file is private before anything goes into it.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return refused();
    // QSaveFile keeps what is written in a buffer, and its commit() reports success even when
    // writing that buffer out failed, putting a short file in the old one's place: the flush is
    // checked here, before the commit. The file was made, so what fails now is room for it.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return std::unexpected(Failure{Refusal::diskFull, why});
    }
    if (!file.commit())
        return std::unexpected(Failure{refusalAt(path).value_or(Refusal::other), file.errorString()});
    return {};
}

} // namespace beamup
