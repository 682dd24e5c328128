/*
 * Turns each second's per-link maps into BondLink rows for the shared bonding state and into log
 * lines: one when the set of up links changes, one for each new rest of a link, and a periodic
 * summary. Bytes are added up per link between summaries, and the summary divides them by the
 * seconds counted. `ended` clears everything so the next broadcast starts from nothing.
 */
#include "services/bonding/bond_link_log.h"

#include "core/log.h"
#include "services/bonding/bonding.h"

#include <QStringList>
#include <QVariantMap>

#include <cmath>

namespace beamup {

namespace {

constexpr qint64 kSummaryEverySeconds = 30;

qint64 bytesOf(const QVariantMap &link)
{
    return link.value(QStringLiteral("bytes")).toLongLong();
}

QString numberText(const QVariantMap &link, const QString &key)
{
    return QString::number(link.value(key).toLongLong());
}

} // namespace

int BondLinkLog::kbpsOf(qint64 bytes)
{
    // Adding 500 before the integer division rounds halves up: 1063 bytes is 8504 bits, and (8504
    // + 500) / 1000 reads 9.
    return int((bytes * 8 + 500) / 1000);
}

void BondLinkLog::onSecond(const QVariantList &perLink, std::chrono::milliseconds onAir)
{
    QStringList up;
    QList<BondLink> links;
    for (const QVariant &entry : perLink) {
        const QVariantMap link = entry.toMap();
        const QString name = link.value(QStringLiteral("name")).toString();
        const bool isUp = link.value(QStringLiteral("up")).toBool();
        if (isUp)
            up << name;
        links.append({name, isUp, kbpsOf(bytesOf(link))});
    }
    // The shared state gets every link, down ones included, before anything is logged.
    _bonding.onLinks(links);

    const QString bondedOver = up.join(QStringLiteral(" + "));
    // The names are compared as one joined string, so the same links listed in another order also
    // count as a change.
    if (bondedOver != _bondedOver) {
        Log::i(kTag, QStringLiteral("bonded over ") + (bondedOver.isEmpty() ? QStringLiteral("nothing") : bondedOver));
        _bondedOver = bondedOver;
    }

    ++_seconds;
    for (const QVariant &entry : perLink) {
        const QVariantMap link = entry.toMap();
        const QString name = link.value(QStringLiteral("name")).toString();
        _bytes[name] += bytesOf(link);
        const qint64 rests = link.value(QStringLiteral("rests")).toLongLong();
        // Only a positive count that differs from the one last stored for this link is logged, so
        // each new rest is logged once.
        if (rests > 0 && rests != _rests.value(name)) {
            Log::i(kTag, name + QStringLiteral(" rested ") + numberText(link, QStringLiteral("restS"))
                             + QStringLiteral(" s, lost ") + numberText(link, QStringLiteral("restLost"))
                             + QStringLiteral("%"));
            _rests[name] = rests;
        }
    }

    // A second list within the same whole second finds the count at 1 and writes no second summary.
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(onAir).count();
    // For example, 60400 ms on air truncates to 60, a multiple of 30, so a summary is written if
    // more than one second was counted.
    if (seconds > 0 && seconds % kSummaryEverySeconds == 0 && _seconds > 1) {
        Log::i(kTag, _summary(perLink));
        _bytes.clear();
        _seconds = 0;
    }
}

QString BondLinkLog::_summary(const QVariantList &perLink) const
{
    QStringList parts;
    for (const QVariant &entry : perLink) {
        const QVariantMap link = entry.toMap();
        const QString name = link.value(QStringLiteral("name")).toString();
        // The bytes gathered since the last summary, over the seconds counted and rounded to
        // nearest: 750000 bytes over 30 s is 6000 kbit / 30 = 200k.
        const qint64 average = std::llround(double(_bytes.value(name)) * 8 / 1000 / _seconds);
        QString part = name + QStringLiteral(" %1k average, %2k now (peak ").arg(average).arg(kbpsOf(bytesOf(link)))
                     + numberText(link, QStringLiteral("peak")) + QStringLiteral(" of ")
                     + numberText(link, QStringLiteral("limit"));
        if (link.contains(QStringLiteral("lossPct")))
            part += QStringLiteral(", lost ") + numberText(link, QStringLiteral("lossPct")) + QStringLiteral("%");
        if (link.contains(QStringLiteral("rttMs")))
            part += QStringLiteral(", ") + numberText(link, QStringLiteral("rttMs")) + QStringLiteral(" ms");
        parts << part + QStringLiteral(")");
    }
    QString summary = QStringLiteral("links: ") + parts.join(QStringLiteral(", "));
    // The share and overfull values come only from the first link's map; an empty list gives an
    // empty map, so neither part is added.
    const QVariantMap first = perLink.isEmpty() ? QVariantMap() : perLink.first().toMap();
    if (first.contains(QStringLiteral("share")))
        summary += QStringLiteral("; second link gets ") + numberText(first, QStringLiteral("share")) + QStringLiteral("%");
    const qint64 overfull = first.value(QStringLiteral("overfull")).toLongLong();
    if (overfull != 0)
        summary += QStringLiteral("; %1 packets past every link's room").arg(overfull);
    return summary;
}

void BondLinkLog::ended()
{
    // Cleared so the first second of the next broadcast logs its links even when they match the
    // last ones.
    _bondedOver.clear();
    _bytes.clear();
    _seconds = 0;
    _rests.clear();
}

} // namespace beamup
