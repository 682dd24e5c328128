#include "media_probe.h"

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>

namespace beamup::test {

double Packets::largestGap() const
{
    double gap = 0;
    for (qsizetype i = 1; i < times.size(); ++i)
        gap = std::max(gap, times.at(i) - times.at(i - 1));
    return gap;
}

QList<std::pair<double, double>> Packets::holes(double gap) const
{
    QList<std::pair<double, double>> found;
    for (qsizetype i = 1; i < times.size(); ++i) {
        if (times.at(i) - times.at(i - 1) > gap)
            found.append({times.at(i - 1), times.at(i)});
    }
    return found;
}

bool Packets::runsBeginWithKeys(double gap) const
{
    for (qsizetype i = 0; i < times.size(); ++i) {
        if ((i == 0 || times.at(i) - times.at(i - 1) > gap) && !keys.at(i))
            return false;
    }
    return true;
}

Packets MediaProbe::packets(const QString &file, const QString &kind)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", kind.left(1), "-show_entries",
                                            "packet=dts_time,flags", "-of", "csv=p=0", file});
    probe.waitForFinished(60000);
    Packets packets;
    for (const QString &line : QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(',');
        bool isTime = false;
        const double dts = fields.value(0).toDouble(&isTime);
        if (!isTime)
            continue;
        packets.times.append(dts);
        packets.keys.append(fields.value(1).startsWith(u'K'));
    }
    return packets;
}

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

QList<double> MediaProbe::freezes(const QString &file, double seconds)
{
    QProcess decode;
    decode.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-nostats", "-i", file, "-map", "0:v", "-vf",
                                             QStringLiteral("freezedetect=n=0.003:d=%1").arg(seconds), "-f", "null", "-"});
    decode.waitForFinished(60000);
    static const QRegularExpression length(QStringLiteral("lavfi\\.freezedetect\\.freeze_duration: ([\\d.]+)"));
    QList<double> found;
    for (const QRegularExpressionMatch &match : length.globalMatch(QString::fromUtf8(decode.readAllStandardError())))
        found.append(match.captured(1).toDouble());
    return found;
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

int MediaProbe::continuityErrors(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray ts = in.readAll();
    constexpr qsizetype kPacket = 188;
    constexpr char kSync = 0x47;
    constexpr int kNullPid = 0x1FFF;
    QHash<int, int> counters;
    int errors = 0;
    qsizetype at = ts.indexOf(kSync);
    while (at >= 0 && at + kPacket <= ts.size()) {
        if (ts[at] != kSync) {
            ++errors;
            at = ts.indexOf(kSync, at);
            continue;
        }
        const auto *p = reinterpret_cast<const uchar *>(ts.constData() + at);
        at += kPacket;
        const int pid = (p[1] & 0x1F) << 8 | p[2];
        if (pid == kNullPid)
            continue;
        const bool adaptation = p[3] & 0x20;
        const bool payload = p[3] & 0x10;
        const int counter = p[3] & 0x0F;
        const bool marked = adaptation && p[4] > 0 && (p[5] & 0x80);
        if (const auto last = counters.constFind(pid); last != counters.constEnd() && !marked) {
            const int expected = payload ? (*last + 1) % 16 : *last;
            if (counter != expected && !(payload && counter == *last))
                ++errors;
        }
        counters.insert(pid, counter);
    }
    return errors;
}

} // namespace beamup::test
