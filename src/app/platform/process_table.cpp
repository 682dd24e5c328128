/*
 * Checks, through Linux's /proc, whether a process id runs ffmpeg as this user. The owner of
 * /proc/<pid> is compared with the real user id, then the name in its comm file is compared. It
 * also kills a process with SIGKILL.
 */
#include "platform/process_table.h"

#include <QFile>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace beamup {

Result<bool> ProcessTable::isOwnFfmpeg(qint64 pid)
{
    // For `kill`, ids of 0 and below name process groups, so they never count as a single process.
    if (pid <= 0)
        return false;
    const QByteArray folder = "/proc/" + QByteArray::number(pid);
    struct stat info {};
    // A missing folder means the process is gone; any other failure means the table couldn't be
    // read.
    if (::stat(folder.constData(), &info) != 0) {
        if (errno == ENOENT)
            return false;
        return Err::of(QStringLiteral("can't read the process table"),
                       {.detail = QString::fromLocal8Bit(std::strerror(errno))});
    }
    // The owner of the /proc folder is the process's owner.
    if (info.st_uid != ::getuid())
        return false;
    QFile comm(QString::fromLatin1(folder + "/comm"));
    if (!comm.open(QIODevice::ReadOnly)) {
        // The process ended between the two looks.
        if (!comm.exists())
            return false;
        return Err::of(QStringLiteral("can't read the process table"), {.detail = comm.errorString()});
    }
    // Trimming removes the newline after the name in comm.
    return comm.readAll().trimmed() == "ffmpeg";
}

Result<void> ProcessTable::killForcibly(qint64 pid)
{
    if (pid <= 0)
        return Err::of(QStringLiteral("not a process id: ") + QString::number(pid));
    // ESRCH means there is no such process, which counts as already killed.
    if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0 && errno != ESRCH)
        return Err::of(QStringLiteral("can't stop process ") + QString::number(pid),
                       {.detail = QString::fromLocal8Bit(std::strerror(errno))});
    return Ok();
}

} // namespace beamup
