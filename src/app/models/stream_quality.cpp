/*
 * Holds the five picture-quality presets in one static list and derives from them the figures the
 * setup panel shows. The named accessors and defaultPreset return entries of all() by index, so
 * reordering the list changes what they return. bitrateFor lowers a preset's bitrate to the
 * strictest service ceiling, and mbps and uploadNeeded format bitrates as text.
 */
#include "models/stream_quality.h"

#include <algorithm>

namespace beamup {

const QList<StreamQuality> &StreamQuality::all()
{
    static const QList<StreamQuality> presets{
        {QStringLiteral("p1080f60"), 1080, 60, 9000, QStringLiteral("1080p, 60 fps"),
         QStringLiteral("Smoothest. Needs a fast, steady upload.")},
        {QStringLiteral("p1080f30"), 1080, 30, 8000, QStringLiteral("1080p, 30 fps"),
         QStringLiteral("Sharp, and fine on most home internet.")},
        {QStringLiteral("p720f60"), 720, 60, 6000, QStringLiteral("720p, 60 fps"),
         QStringLiteral("Smooth motion at a lower resolution.")},
        {QStringLiteral("p720f30"), 720, 30, 4000, QStringLiteral("720p, 30 fps"),
         QStringLiteral("Good on a phone, or on ordinary Wi-Fi.")},
        {QStringLiteral("p480f30"), 480, 30, 2000, QStringLiteral("480p, 30 fps"),
         QStringLiteral("For weak signal. Stays live when others would not.")},
    };
    return presets;
}

const StreamQuality &StreamQuality::p1080f60() { return all()[0]; }
const StreamQuality &StreamQuality::p1080f30() { return all()[1]; }
const StreamQuality &StreamQuality::p720f60() { return all()[2]; }
const StreamQuality &StreamQuality::p720f30() { return all()[3]; }
const StreamQuality &StreamQuality::p480f30() { return all()[4]; }
const StreamQuality &StreamQuality::defaultPreset() { return p1080f30(); }

std::optional<StreamQuality> StreamQuality::byId(const std::optional<QString> &name)
{
    if (!name)
        return std::nullopt;
    for (const StreamQuality &preset : all()) {
        // Case-sensitive exact match, so "P1080F30" finds nothing.
        if (preset.name == *name)
            return preset;
    }
    return std::nullopt;
}

std::optional<int> StreamQuality::ceilingKbps(const QString &kind)
{
    if (kind == QLatin1String("twitch") || kind == QLatin1String("instagram") || kind == QLatin1String("tiktok"))
        return 6000;
    if (kind == QLatin1String("kick"))
        return 8000;
    if (kind == QLatin1String("facebook"))
        return 9000;
    return std::nullopt;
}

StreamQuality::Bitrate StreamQuality::bitrateFor(const StreamQuality &preset, const QStringList &kinds)
{
    Bitrate result{.kbps = preset.kbps};
    for (const QString &kind : kinds) {
        const std::optional<int> ceiling = ceilingKbps(kind);
        // Only a strictly lower ceiling replaces the result, so on a tie the earlier kind stays.
        // Example: 9000 kbps with ["facebook", "twitch"] keeps 9000 for facebook, then drops to
        // 6000 for twitch, limited by twitch.
        if (ceiling && *ceiling < result.kbps)
            result = {.kbps = *ceiling, .limitedBy = kind};
    }
    return result;
}

QList<StreamQuality> StreamQuality::offeredFor()
{
    QList<StreamQuality> offered;
    // Every shown preset is 1080 high or less, so all five pass.
    std::ranges::copy_if(all(), std::back_inserter(offered), [](const StreamQuality &q) { return q.height <= 1080; });
    return offered;
}

QString StreamQuality::mbps(int kbps)
{
    if (kbps % 1000 == 0)
        return QString::number(kbps / 1000) + QStringLiteral(" Mbps");
    // Tenths, halves rounded up.
    const qint64 tenths = (qint64(kbps) + 50) / 100;
    return QString::number(tenths / 10) + QLatin1Char('.') + QString::number(tenths % 10) + QStringLiteral(" Mbps");
}

QString StreamQuality::uploadNeeded(int kbps, int count)
{
    // A count of zero or less counts as one destination. qint64 keeps the product and the later
    // ×12 from overflowing int.
    const qint64 total = qint64(std::max(count, 1)) * kbps;
    // total × 1.2, rounded up to a multiple of 500 kbit/s.
    const qint64 steps = (total * 12 + 4999) / 5000;
    return mbps(int(steps * 500));
}

} // namespace beamup
