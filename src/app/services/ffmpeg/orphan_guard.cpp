#include "services/ffmpeg/orphan_guard.h"

#include "core/log.h"
#include "platform/app_folders.h"
#include "platform/process_table.h"

#include <QFile>
#include <QSaveFile>

namespace beamup {

using namespace Qt::Literals::StringLiterals;

QString OrphanGuard::file(const QString &name)
{
    return AppFolders::tempFile(name);
}

void OrphanGuard::write(const QString &file, qint64 pid)
{
    // Written aside and renamed into place, so a file planted under the name is replaced, not
    // followed.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return;
    out.write(QByteArray::number(pid));
    out.commit();
}

void OrphanGuard::clear(const QString &file)
{
    QFile::remove(file);
}

void OrphanGuard::kill(const QString &file)
{
    const QString tag = u"live"_s;
    QFile in(file);
    if (!in.exists())
        return;
    if (!in.open(QIODevice::ReadOnly)) {
        Log::w(tag, u"orphan check failed: "_s + in.errorString());
        clear(file);
        return;
    }
    const QByteArray text = in.read(64).trimmed();
    in.close();
    clear(file);

    bool isNumber = false;
    const qint64 pid = text.toLongLong(&isNumber);
    // Only a plain positive id: "0" and negative numbers name groups of processes to the system.
    if (!isNumber || pid <= 0 || text.startsWith('+'))
        return;

    const Result<bool> isFfmpeg = ProcessTable::isOwnFfmpeg(pid);
    if (!isFfmpeg) {
        Log::w(tag, u"orphan check failed: "_s + isFfmpeg.error().toString());
        return;
    }
    if (!*isFfmpeg)
        return;
    Log::w(tag, u"stopping orphaned ffmpeg from a previous session ("_s + QString::number(pid) + u')');
    const Result<void> killed = ProcessTable::killForcibly(pid);
    if (!killed)
        Log::w(tag, u"orphan check failed: "_s + killed.error().toString());
}

} // namespace beamup
