#include "media_probe.h"

#include <QProcess>

namespace beamup::test {

double MediaProbe::duration(const QString &file)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file});
    probe.waitForFinished(20000);
    return probe.exitCode() == 0 ? probe.readAllStandardOutput().trimmed().toDouble() : -1;
}

QStringList MediaProbe::streamTypes(const QString &file)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", file});
    probe.waitForFinished(20000);
    QStringList types = QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    types.removeDuplicates();
    return types;
}

} // namespace beamup::test
