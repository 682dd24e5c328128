/*
 * Polls the PC's links on a clock timer and hands only their names to the bonding state. `start`
 * makes the timer once and also looks at once. Each look runs detached, so two looks can overlap.
 * A look whose lister fails, or whose watch is destroyed while it waits, publishes nothing.
 */
#include "services/bonding/pc_network_watch.h"

#include "core/detach.h"
#include "services/bonding/bonding.h"

#include <QPointer>

namespace beamup {

namespace {

const QString kTag = QStringLiteral("bonding");
const QString kLook = QStringLiteral("looking at the network links");

} // namespace

PcNetworkWatch::PcNetworkWatch(Bonding &bonding, Clock &clock, NetworkLister networks, QObject *parent)
    : QObject(parent), _bonding(bonding), _clock(clock), _networks(std::move(networks))
{
    if (!_networks) {
        _pcNetworks = std::make_unique<PcNetworks>();
        _networks = [networks = _pcNetworks.get()] { return networks->list(); };
    }
}

PcNetworkWatch::~PcNetworkWatch() = default;

void PcNetworkWatch::start()
{
    if (_timer)
        return;
    _timer = _clock.createTimer(this);
    connect(_timer, &ClockTimer::timeout, this, [this] { detach(_look(), kTag, kLook); });
    _timer->start(kEvery, true);
    detach(_look(), kTag, kLook);
}

QCoro::Task<> PcNetworkWatch::_look()
{
    // The watch can be destroyed while `_networks()` is awaited; this guard is checked before
    // `_bonding` is touched.
    const QPointer<PcNetworkWatch> self(this);
    const Result<QList<PcNetwork>> listed = co_await _networks();
    if (!self || !listed)
        co_return;
    QStringList names;
    for (const PcNetwork &network : *listed)
        names << network.name;
    _bonding.onNetworks(names);
}

} // namespace beamup
