/*
 * Drives a Bonding state through setters callable from QML and records each turn of the view's
 * switch. `_bonding` is declared before `_view`, so it is built first; the view's callback appends
 * each value to `_switched` and emits switchedChanged. A null argument stands for "not looked
 * yet", "broadcast ended" or "no upload figure".
 */
#include "bonding_rig.h"

#include <QVariantMap>

namespace beamup::test {

BondingRig::BondingRig(bool supported, QObject *parent)
    : QObject(parent), _view(_bonding, [this](bool on) {
          _switched.append(on);
          emit switchedChanged();
      })
{
    _bonding.setSupported(supported);
}

void BondingRig::setNetworks(const QVariant &names)
{
    if (names.isNull())
        return;
    _bonding.onNetworks(names.toStringList());
}

void BondingRig::setLinks(const QVariant &links)
{
    if (links.isNull()) {
        _bonding.ended();
        return;
    }
    // Each map gives one link; a missing key reads as an empty name, false or 0.
    QList<BondLink> second;
    for (const QVariant &entry : links.toList()) {
        const QVariantMap link = entry.toMap();
        second.append({link.value(QStringLiteral("name")).toString(), link.value(QStringLiteral("up")).toBool(),
                       link.value(QStringLiteral("kbps")).toInt()});
    }
    _bonding.onLinks(second);
}

void BondingRig::setUpload(const QVariant &kbps)
{
    _bonding.setUploadKbps(kbps.isNull() ? std::nullopt : std::optional<int>(kbps.toInt()));
}

} // namespace beamup::test
