#include "platform/app_folders.h"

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

QString AppFolders::_ensurePrivate(const QString &path)
{
    QDir().mkpath(path);
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
        && (info.st_mode & 077) != 0)
        ::chmod(native.constData(), 0700);
    return path;
}

QString AppFolders::support()
{
    if (!g_supportOverride.isEmpty())
        return _ensurePrivate(g_supportOverride);
    return _ensurePrivate(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

QString AppFolders::temp()
{
    if (!g_tempOverride.isEmpty())
        return _ensurePrivate(g_tempOverride);
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Without a usable runtime folder, a folder in the user's own cache, never the shared /tmp.
    if (runtime.isEmpty())
        runtime = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return _ensurePrivate(QDir(runtime).filePath(QStringLiteral("beamup")));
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
