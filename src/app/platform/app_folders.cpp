#include "platform/app_folders.h"

#include "core/log.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace beamup {

namespace {
QString g_supportOverride;
QString g_tempOverride;
} // namespace

std::optional<AppFolders::ModeChange> AppFolders::_ensurePrivate(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) {
        // Made private from the start: there is nothing to change.
        QDir().mkpath(QFileInfo(path).absolutePath());
        ::mkdir(native.constData(), 0700);
        return std::nullopt;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) == 0)
        return std::nullopt;
    // Closed to the others only: what the user allows or forbids themselves is theirs to say.
    const ModeChange change{.before = info.st_mode & 07777, .after = info.st_mode & 07777 & ~mode_t(077)};
    if (::chmod(native.constData(), change.after) != 0)
        return std::nullopt;
    return change;
}

QString AppFolders::support()
{
    const QString path = g_supportOverride.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                                                     : g_supportOverride;
    if (const std::optional<ModeChange> change = _ensurePrivate(path)) {
        Log::w(QStringLiteral("app"), QStringLiteral("%1 was open to other users; made private (mode %2 to %3)")
                                          .arg(path)
                                          .arg(change->before, 4, 8, QLatin1Char('0'))
                                          .arg(change->after, 4, 8, QLatin1Char('0')));
    }
    return path;
}

QString AppFolders::temp()
{
    // Not told in the log: the log's own file lives in it, and the log asks for it while adding
    // a line.
    if (!g_tempOverride.isEmpty()) {
        _ensurePrivate(g_tempOverride);
        return g_tempOverride;
    }
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Without a usable runtime folder, a folder in the user's own cache, never the shared /tmp.
    if (runtime.isEmpty())
        runtime = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const QString path = QDir(runtime).filePath(QStringLiteral("beamup"));
    _ensurePrivate(path);
    return path;
}

QString AppFolders::tempFile(const QString &name)
{
    return QDir(temp()).filePath(name);
}

void AppFolders::useForTests(const QString &support, const QString &temp)
{
    g_supportOverride = support;
    g_tempOverride = temp;
}

} // namespace beamup
