#include "services/ffmpeg/orphan_guard.h"

#include "core/log.h"
#include "platform/app_folders.h"
#include "platform/process_table.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <cstring>
#include <expected>
#include <tuple>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace beamup {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kTag = u"live"_s;

// The pid files this copy holds, by path, each with the descriptor that holds its lock. A
// descriptor is closed at exec, so no child keeps a lock after its copy has gone.
QHash<QString, int> &held()
{
    static QHash<QString, int> files;
    return files;
}

QString systemError(const QString &what, const QString &file)
{
    return what + u' ' + QFileInfo(file).fileName() + u": "_s + QString::fromLocal8Bit(std::strerror(errno));
}

// `fd` is still the file named `path`: nobody has removed or replaced it since it was opened.
bool stillNamed(int fd, const QByteArray &path)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &named) == 0 && opened.st_dev == named.st_dev
        && opened.st_ino == named.st_ino;
}

enum class Lock { taken, heldElsewhere, missing };

struct Locked {
    Lock outcome = Lock::missing;
    // The descriptor that holds the lock, when taken.
    int fd = -1;
};

// Opens the pid file `file` and takes its lock, unless another running copy holds it; makes the
// file when `create` asks for it. What is planted under the name (a link, anything but a file of
// its own) is removed, never followed.
std::expected<Locked, QString> lock(const QString &file, bool create)
{
    const QByteArray path = QFile::encodeName(file);
    // Each round lost is another copy's removing or replacing the file meanwhile.
    for (int round = 0; round < 3; ++round) {
        const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0), 0600);
        if (fd < 0) {
            if (errno == ENOENT && !create)
                return Locked{};
            if (errno != ELOOP)
                return std::unexpected(systemError(u"can't open"_s, file));
            ::unlink(path.constData());
            continue;
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
            ::close(fd);
            // Anything but a file of its own goes; one gone since it was opened is looked for again.
            if (info.st_nlink != 0)
                ::unlink(path.constData());
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                return Locked{.outcome = Lock::heldElsewhere};
            errno = error;
            return std::unexpected(systemError(u"can't lock"_s, file));
        }
        if (stillNamed(fd, path))
            return Locked{.outcome = Lock::taken, .fd = fd};
        ::close(fd);
    }
    return std::unexpected(QFileInfo(file).fileName() + u" keeps being replaced"_s);
}

// The start of what a pid file holds, white space around it trimmed.
QByteArray readPid(int fd)
{
    char text[64];
    const ssize_t got = ::pread(fd, text, sizeof text, 0);
    return got > 0 ? QByteArray(text, got).trimmed() : QByteArray();
}

// Kills the process a pid file named when it is a running FFmpeg of this user.
void stopLeftover(const QByteArray &text)
{
    bool isNumber = false;
    const qint64 pid = text.toLongLong(&isNumber);
    // Only a plain positive id: "0" and negative numbers name groups of processes to the system.
    if (!isNumber || pid <= 0 || text.startsWith('+'))
        return;
    const Result<bool> isFfmpeg = ProcessTable::isOwnFfmpeg(pid);
    if (!isFfmpeg) {
        Log::w(kTag, u"orphan check failed: "_s + isFfmpeg.error().toString());
        return;
    }
    if (!*isFfmpeg)
        return;
    Log::w(kTag, u"stopping orphaned ffmpeg from a previous session ("_s + QString::number(pid) + u')');
    const Result<void> killed = ProcessTable::killForcibly(pid);
    if (!killed)
        Log::w(kTag, u"orphan check failed: "_s + killed.error().toString());
}

} // namespace

QString OrphanGuard::file(const QString &name)
{
    return AppFolders::tempFile(name);
}

void OrphanGuard::write(const QString &file, qint64 pid)
{
    const auto mine = held().constFind(file);
    int fd = mine == held().cend() ? -1 : *mine;
    if (fd >= 0 && !stillNamed(fd, QFile::encodeName(file))) {
        ::close(fd);
        held().remove(file);
        fd = -1;
    }
    if (fd < 0) {
        const std::expected<Locked, QString> locked = lock(file, true);
        if (locked && locked->outcome == Lock::heldElsewhere)
            Log::i(kTag, QFileInfo(file).fileName() + u" belongs to another Beamup that is running: this one's process goes unnamed"_s);
        if (!locked || locked->outcome != Lock::taken)
            return;
        fd = locked->fd;
        held().insert(file, fd);
        // What a copy that has ended named here is a leftover.
        stopLeftover(readPid(fd));
    }
    const QByteArray digits = QByteArray::number(pid);
    // Read only under the lock, so never half written.
    // Every failure is ignored: the process goes unnamed.
    if (::ftruncate(fd, 0) == 0)
        std::ignore = ::pwrite(fd, digits.constData(), std::size_t(digits.size()), 0);
}

void OrphanGuard::clear(const QString &file)
{
    const auto mine = held().constFind(file);
    if (mine == held().cend())
        return;
    const QByteArray path = QFile::encodeName(file);
    // Removed while still locked: whoever opens it next finds it gone.
    if (stillNamed(*mine, path))
        ::unlink(path.constData());
    ::close(*mine);
    held().remove(file);
}

void OrphanGuard::kill(const QString &file)
{
    const std::expected<Locked, QString> locked = lock(file, false);
    if (!locked) {
        Log::w(kTag, u"orphan check failed: "_s + locked.error());
        return;
    }
    // A copy that runs keeps what it named.
    if (locked->outcome != Lock::taken)
        return;
    const QByteArray text = readPid(locked->fd);
    ::unlink(QFile::encodeName(file).constData());
    ::close(locked->fd);
    stopLeftover(text);
}

} // namespace beamup
