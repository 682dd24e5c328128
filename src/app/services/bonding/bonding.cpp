/*
 * Keeps the shared bonding state. Setters store a value and signal only when it changed, except
 * `onNetworks`, which always signals. Both switches go through `_setSwitch`, which signals only
 * when their AND changes. `onLinks` keeps the list order stable across seconds, and `ended` clears
 * the broadcast's values through the same setters, so listeners hear each change.
 */
#include "services/bonding/bonding.h"

#include <algorithm>

namespace beamup {

QString BondLink::rateOf(int kbps)
{
    if (kbps < 1000)
        return QString::number(kbps) + QStringLiteral(" kbps");
    // Tenths of a megabit, halves rounded up: 2250 kbps reads 2.3 Mbps.
    const int tenths = (kbps + 50) / 100;
    return QStringLiteral("%1.%2 Mbps").arg(tenths / 10).arg(tenths % 10);
}

void Bonding::setSupported(bool supported)
{
    _setSwitch(_supported, supported);
}

void Bonding::setEnabled(bool enabled)
{
    _setSwitch(_enabled, enabled);
}

void Bonding::_setSwitch(bool &field, bool value)
{
    // For example, while `supported` is false, toggling `enabled` leaves `bondingActive` false and
    // emits nothing.
    const bool wasActive = bondingActive();
    field = value;
    if (bondingActive() != wasActive)
        emit bondingActiveChanged();
}

const std::optional<QStringList> &Bonding::onNetworks(const QStringList &names)
{
    _networks = names;
    emit networksChanged();
    return _networks;
}

std::optional<PcReadiness> Bonding::pcReadiness(const std::optional<QStringList> &names)
{
    if (!names)
        return std::nullopt;
    if (names->size() >= 2)
        return PcReadiness{true, QStringLiteral("Bonded: ") + names->join(QStringLiteral(" + "))};
    if (names->isEmpty())
        return PcReadiness{false, QStringLiteral("No internet connection.")};
    return PcReadiness{false, QStringLiteral("Using ") + names->first()
                                  + QStringLiteral(" only. To add your phone, plug it in by USB and turn on USB "
                                                   "tethering.")};
}

void Bonding::onLinks(const QList<BondLink> &latest)
{
    QList<BondLink> merged;
    const QList<BondLink> current = _links.value_or(QList<BondLink>());
    // Known links keep their order: with known A, B and latest B, C the result is A (down, 0), B,
    // then C.
    for (const BondLink &known : current) {
        const auto found = std::ranges::find(latest, known.name, &BondLink::name);
        merged.append(found != latest.end() ? *found : BondLink{known.name, false, 0});
    }
    for (const BondLink &link : latest) {
        if (std::ranges::find(current, link.name, &BondLink::name) == current.end())
            merged.append(link);
    }
    // The first second after `ended` always signals, since `_links` is then empty.
    if (_links && *_links == merged)
        return;
    _links = merged;
    emit linksChanged();
}

void Bonding::setUploadKbps(std::optional<int> kbps)
{
    if (_uploadKbps == kbps)
        return;
    _uploadKbps = kbps;
    emit uploadKbpsChanged();
}

void Bonding::setNotBonding(bool value)
{
    if (_notBonding == value)
        return;
    _notBonding = value;
    emit notBondingChanged();
}

void Bonding::setSeparateUploads(bool value)
{
    if (_separateUploads == value)
        return;
    _separateUploads = value;
    emit separateUploadsChanged();
}

void Bonding::ended()
{
    // `linksChanged` is emitted only when there was a list to drop.
    if (_links) {
        _links.reset();
        emit linksChanged();
    }
    setUploadKbps(std::nullopt);
    setNotBonding(false);
}

} // namespace beamup
