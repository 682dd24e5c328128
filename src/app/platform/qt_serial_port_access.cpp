#include "platform/qt_serial_port_access.h"

#include <QFile>
#include <QSerialPort>
#include <QSerialPortInfo>

#include <cerrno>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace beamup {

namespace {

constexpr int kFirstByteWaitMs = 500;
constexpr int kByteGapMs = 50;

class QtSerialLink final : public SerialLink {
public:
    explicit QtSerialLink(std::unique_ptr<QSerialPort> port)
        : _port(std::move(port))
    {
    }
    ~QtSerialLink() override { _port->close(); }

    std::optional<QByteArray> read() override
    {
        if (_port->bytesAvailable() == 0 && !_port->waitForReadyRead(kFirstByteWaitMs))
            return _failed() ? std::nullopt : std::optional(QByteArray());
        QByteArray data = _port->read(kReadSize);
        while (data.size() < kReadSize) {
            if (_port->bytesAvailable() == 0 && !_port->waitForReadyRead(kByteGapMs))
                break;
            data += _port->read(kReadSize - data.size());
        }
        // What arrived before a failure is still handed on; the next read reports it.
        if (data.isEmpty() && _failed())
            return std::nullopt;
        return data;
    }

private:
    // A wait that ended by anything but its time limit: the device is gone or broken.
    bool _failed()
    {
        const QSerialPort::SerialPortError error = _port->error();
        if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError) {
            _port->clearError();
            return false;
        }
        return true;
    }

    std::unique_ptr<QSerialPort> _port;
};

} // namespace

QtSerialPortAccess::QtSerialPortAccess(std::optional<QList<SerialPortInfo>> ports)
    : _ports(std::move(ports))
{
    _started.start();
}

QList<SerialPortInfo> QtSerialPortAccess::list() const
{
    if (_ports)
        return *_ports;
    QList<SerialPortInfo> ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        ports.append({info.portName(), info.systemLocation()});
    return ports;
}

SerialOpening QtSerialPortAccess::open(const QString &port, int baud) const
{
    // Only a port of the list is opened, by its device: a stored name can't point anywhere else.
    const QList<SerialPortInfo> ports = list();
    const auto found = std::find_if(ports.begin(), ports.end(), [&](const SerialPortInfo &p) { return p.port == port; });
    if (found == ports.end())
        return {};
    const QByteArray device = QFile::encodeName(found->device);
    if (::access(device.constData(), R_OK | W_OK) != 0)
        return {.outcome = errno == EACCES ? SerialOpening::Outcome::noAccess : SerialOpening::Outcome::failed, .link = {}};

    auto serial = std::make_unique<QSerialPort>();
    serial->setPortName(found->device);
    if (!serial->open(QIODevice::ReadWrite)) {
        // The device node is open to this user, so a refusal means another program holds it.
        if (serial->error() == QSerialPort::PermissionError)
            return {.outcome = SerialOpening::Outcome::busy, .link = {}};
        return {};
    }
    const bool configured = serial->setBaudRate(baud) && serial->setDataBits(QSerialPort::Data8)
        && serial->setParity(QSerialPort::NoParity) && serial->setStopBits(QSerialPort::OneStop)
        && serial->setFlowControl(QSerialPort::NoFlowControl);
    if (!configured) {
        serial->close();
        return {};
    }
    // Receivers powered from the modem lines want them up; a pseudo-terminal or an adapter
    // without them refuses, which is no reason not to read it.
    serial->setDataTerminalReady(true);
    serial->setRequestToSend(true);
    serial->clearError();
    return {.outcome = SerialOpening::Outcome::opened, .link = std::make_unique<QtSerialLink>(std::move(serial))};
}

std::chrono::milliseconds QtSerialPortAccess::elapsed() const { return std::chrono::milliseconds(_started.elapsed()); }

void QtSerialPortAccess::nap(std::chrono::milliseconds duration) const { std::this_thread::sleep_for(duration); }

} // namespace beamup
