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

QHash<QString, double> MediaProbe::firstPackets(const QString &file, int seconds)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-read_intervals", QStringLiteral("%+%1").arg(seconds),
                                            "-show_entries", "packet=codec_type,dts_time", "-of", "csv=p=0", file});
    probe.waitForFinished(20000);
    QHash<QString, double> first;
    for (const QString &line : QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(',');
        bool isTime = false;
        const double dts = fields.value(1).toDouble(&isTime);
        if (isTime && !first.contains(fields.first()))
            first.insert(fields.first(), dts);
    }
    return first;
}

} // namespace beamup::test
