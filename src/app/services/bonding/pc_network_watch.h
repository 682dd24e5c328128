#pragma once

#include "core/clock.h"
#include "services/bonding/pc_networks.h"

#include <QObject>

#include <chrono>
#include <memory>

namespace beamup {

class Bonding;

// Keeps the bonding state's list of the PC's usable links current: one look at once, then one
// every 5 s until the program ends. A look that fails publishes nothing.
class PcNetworkWatch : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kEvery{5000};

    // Lists the PC's links with `networks`; by default with a `PcNetworks` of the watch's own.
    PcNetworkWatch(Bonding &bonding, Clock &clock, NetworkLister networks = {}, QObject *parent = nullptr);
    ~PcNetworkWatch() override;

    // Starts the watch; only the first call does anything.
    void start();

private:
    QCoro::Task<> _look();

    Bonding &_bonding;
    Clock &_clock;
    NetworkLister _networks;
    std::unique_ptr<PcNetworks> _pcNetworks;
    ClockTimer *_timer = nullptr;
};

} // namespace beamup
