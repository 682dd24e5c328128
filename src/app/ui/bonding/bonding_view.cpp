#include "ui/bonding/bonding_view.h"

#include "services/bonding/bonding.h"

namespace beamup {

BondingView::BondingView(Bonding &bonding, Switch switchTo, QObject *parent)
    : QObject(parent), _bonding(bonding), _switchTo(std::move(switchTo))
{
    connect(&_bonding, &Bonding::bondingActiveChanged, this, [this] {
        emit activeChanged();
        _followReadiness();
    });
    connect(&_bonding, &Bonding::networksChanged, this, &BondingView::_followReadiness);
    connect(&_bonding, &Bonding::linksChanged, this, &BondingView::_followLinks);
    connect(&_bonding, &Bonding::uploadKbpsChanged, this, &BondingView::uploadChanged);
    connect(&_bonding, &Bonding::notBondingChanged, this, &BondingView::notBondingChanged);
    connect(&_bonding, &Bonding::separateUploadsChanged, this, &BondingView::separateUploadsChanged);
    _followReadiness();
    _followLinks();
}

bool BondingView::supported() const
{
    return _bonding.supported();
}

bool BondingView::active() const
{
    return _bonding.bondingActive();
}

QString BondingView::readiness() const
{
    return _readiness;
}

bool BondingView::ready() const
{
    return _ready;
}

bool BondingView::notBonding() const
{
    return _bonding.notBonding();
}

bool BondingView::separateUploads() const
{
    return _bonding.separateUploads();
}

QString BondingView::upload() const
{
    const std::optional<int> kbps = _bonding.uploadKbps();
    return kbps ? BondLink::rateOf(*kbps) : QString();
}

bool BondingView::uploadStill() const
{
    return _bonding.uploadKbps() == 0;
}

bool BondingView::linksListed() const
{
    return _linksListed;
}

void BondingView::setEnabled(bool on)
{
    _switchTo(on);
}

void BondingView::_followReadiness()
{
    const std::optional<PcReadiness> readiness =
        _bonding.bondingActive() ? Bonding::pcReadiness(_bonding.networks()) : std::nullopt;
    const QString text = readiness ? readiness->text : QString();
    const bool ready = readiness && readiness->ready;
    if (text == _readiness && ready == _ready)
        return;
    _readiness = text;
    _ready = ready;
    emit readinessChanged();
}

void BondingView::_followLinks()
{
    const std::optional<QList<BondLink>> &links = _bonding.links();
    _links.setLinks(links.value_or(QList<BondLink>()));
    if (links.has_value() == _linksListed)
        return;
    _linksListed = links.has_value();
    emit linksListedChanged();
}

} // namespace beamup
