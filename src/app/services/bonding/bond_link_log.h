#pragma once

#include <QHash>
#include <QString>
#include <QVariantList>

#include <chrono>

namespace beamup {

class Bonding;

// Turns the bonding worker's per-second link statistics into the links the screens show and
// into the broadcast's log: a line when the set of working links changes, a line for each new
// rest of a link, and a summary of every link every 30 s on air. One per live engine, reused for
// every broadcast.
class BondLinkLog {
public:
    static inline const QString kTag = QStringLiteral("live");

    explicit BondLinkLog(Bonding &bonding) : _bonding(bonding) {}

    // One second's maps, one per link (keys as the worker sends them), at this time on air.
    void onSecond(const QVariantList &perLink, std::chrono::milliseconds onAir);
    // Forgets everything of the broadcast.
    void ended();

    // kbit/s from the bytes of one second, halves rounded up.
    [[nodiscard]] static int kbpsOf(qint64 bytes);

private:
    [[nodiscard]] QString _summary(const QVariantList &perLink) const;

    Bonding &_bonding;
    // The names of the links last logged as working, joined with " + ".
    QString _bondedOver;
    // Bytes sent on each link since the last summary.
    QHash<QString, qint64> _bytes;
    // Seconds counted since the last summary.
    int _seconds = 0;
    // How often each link had been rested when last seen.
    QHash<QString, qint64> _rests;
};

} // namespace beamup
