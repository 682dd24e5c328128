#pragma once

#include "platform/serial_port_access.h"

#include <atomic>
#include <memory>

namespace beamup::test {

// The serial ports of another access, counting how often they are listed: each listing reads the
// system's list, which may take a good part of a second.
class CountingSerialPorts final : public SerialPortAccess {
public:
    explicit CountingSerialPorts(std::shared_ptr<const SerialPortAccess> ports) : _ports(std::move(ports)) {}

    [[nodiscard]] int listings() const { return _listings; }

    [[nodiscard]] QList<SerialPortInfo> list() const override
    {
        ++_listings;
        return _ports->list();
    }
    [[nodiscard]] SerialOpening open(const QString &port, int baud) const override { return _ports->open(port, baud); }
    [[nodiscard]] std::chrono::milliseconds elapsed() const override { return _ports->elapsed(); }
    void nap(std::chrono::milliseconds duration) const override { _ports->nap(duration); }

private:
    std::shared_ptr<const SerialPortAccess> _ports;
    mutable std::atomic_int _listings = 0;
};

} // namespace beamup::test
