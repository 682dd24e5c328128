#pragma once

#include "platform/serial_port_access.h"

#include <QObject>
#include <QString>
#include <QTimer>

namespace beamup::test {

// A GPS receiver on a pseudo-terminal, in this process. The code under test opens the slave
// side as a serial port; the receiver reads from the master side the baud rate the code set and
// sends its sentence five times a second only while that is its own rate: at any other rate it
// sends noise, as a receiver heard at the wrong rate does. Nothing is sent while no one has the
// port open. It can fall silent and be unplugged (the pseudo-terminal then goes away).
class GpsReceiverPty : public QObject {
    Q_OBJECT

public:
    explicit GpsReceiverPty(int baud, QObject *parent = nullptr);
    ~GpsReceiverPty() override;

    [[nodiscard]] bool isOpen() const { return _master >= 0; }
    // "pts/N" and "/dev/pts/N".
    [[nodiscard]] SerialPortInfo info() const { return _info; }
    // The rate the port was last set to, as the receiver sees it; 0 before any.
    [[nodiscard]] int baudSeen() const { return _baudSeen; }

    // The sentence sent, without checksum and line end ("GPRMC,...").
    void setSentence(const QString &body) { _body = body; }
    void setSilent(bool silent) { _silent = silent; }
    void unplug();

private:
    void _tick();

    int _baud;
    int _master = -1;
    SerialPortInfo _info;
    QString _body;
    bool _silent = false;
    int _baudSeen = 0;
    QTimer _timer;
};

} // namespace beamup::test
