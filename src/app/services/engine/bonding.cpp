#include "services/engine/bonding.h"

#include <algorithm>

namespace beamup {

QString BondLink::rateOf(int kbps)
{
    if (kbps < 1000)
        return QString::number(kbps) + QStringLiteral(" kbps");
    return QString::number(kbps / 1000.0, 'f', 1) + QStringLiteral(" Mbps");
}

Bonding &Bonding::instance()
{
    static Bonding bonding;
    return bonding;
}

const std::optional<QStringList> &Bonding::onNetworks(const QStringList &names)
{
    // Every look publishes, as a new list differs from every other.
    _networks = names;
    emit networksChanged();
    return _networks;
}

void Bonding::onLinks(const QList<BondLink> &latest)
{
    QList<BondLink> merged;
    const QList<BondLink> current = _links.value_or(QList<BondLink>());
    for (const BondLink &known : current) {
        const auto found = std::ranges::find(latest, known.name, &BondLink::name);
        merged.append(found != latest.end() ? *found : BondLink{known.name, false, 0});
    }
    for (const BondLink &link : latest) {
        if (std::ranges::find(current, link.name, &BondLink::name) == current.end())
            merged.append(link);
    }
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
    if (_links) {
        _links.reset();
        emit linksChanged();
    }
    setUploadKbps(std::nullopt);
    setNotBonding(false);
}

} // namespace beamup
