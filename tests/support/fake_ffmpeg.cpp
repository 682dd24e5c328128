#include "fake_ffmpeg.h"

#include "core/log.h"

#include <QDir>
#include <QFile>

namespace beamup::test {

QString writeFakeFfmpeg(const QString &folder, const QString &body, const QString &name)
{
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("can't write %s", qPrintable(path));
    file.write("#!/bin/sh\n" + body.toUtf8() + "\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QString logSince(qint64 since)
{
    return Log::since(since).join(u'\n');
}

} // namespace beamup::test
