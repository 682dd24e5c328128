#pragma once

#include "platform/serial_port_access.h"

#include <QElapsedTimer>

namespace beamup {

// The PC's serial ports through QtSerialPort. Other programs are kept out while a port is open
// (a lock file and an exclusive open), and a port held by one is reported busy. A user without
// access to the device is told apart from a busy port by checking the device node first.
class QtSerialPortAccess final : public SerialPortAccess {
public:
    // The system's ports, or only `ports` when given (pseudo-terminals, which the system list
    // leaves out, for tests).
    explicit QtSerialPortAccess(std::optional<QList<SerialPortInfo>> ports = std::nullopt);

    [[nodiscard]] QList<SerialPortInfo> list() const override;
    [[nodiscard]] SerialOpening open(const QString &port, int baud) const override;
    [[nodiscard]] std::chrono::milliseconds elapsed() const override;
    void nap(std::chrono::milliseconds duration) const override;

private:
    std::optional<QList<SerialPortInfo>> _ports;
    QElapsedTimer _started;
};

} // namespace beamup
