#include "gps_receiver_pty.h"

#include <QRandomGenerator>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace beamup::test {

namespace {

int rateOf(speed_t speed)
{
    switch (speed) {
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
    }
}

QByteArray checksummed(const QString &body)
{
    int sum = 0;
    for (const QChar c : body)
        sum ^= c.unicode();
    return '$' + body.toLatin1() + '*' + QByteArray::number(sum, 16).rightJustified(2, '0').toUpper() + "\r\n";
}

} // namespace

GpsReceiverPty::GpsReceiverPty(int baud, QObject *parent)
    : QObject(parent)
    , _baud(baud)
    , _body(u"GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"_s)
{
    _master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (_master < 0 || ::grantpt(_master) != 0 || ::unlockpt(_master) != 0) {
        unplug();
        return;
    }
    // Raw, so that nothing the receiver sends is echoed back or changed on the way.
    termios settings{};
    ::tcgetattr(_master, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(_master, TCSANOW, &settings);
    const QString device = QString::fromLocal8Bit(::ptsname(_master));
    _info = {device.mid(5), device};

    connect(&_timer, &QTimer::timeout, this, &GpsReceiverPty::_tick);
    _timer.start(200);
}

GpsReceiverPty::~GpsReceiverPty() { unplug(); }

void GpsReceiverPty::unplug()
{
    _timer.stop();
    if (_master >= 0)
        ::close(_master);
    _master = -1;
}

void GpsReceiverPty::_tick()
{
    // While no one has the port open the master side hangs up: what was sent is gone.
    pollfd hangup{.fd = _master, .events = 0, .revents = 0};
    if (::poll(&hangup, 1, 0) > 0 && (hangup.revents & POLLHUP)) {
        ::tcflush(_master, TCIOFLUSH);
        return;
    }
    termios settings{};
    if (::tcgetattr(_master, &settings) == 0)
        _baudSeen = rateOf(::cfgetospeed(&settings));
    char drain[256];
    while (::read(_master, drain, sizeof drain) > 0) {
    }
    if (_silent)
        return;
    QByteArray bytes = checksummed(_body);
    if (_baudSeen != _baud) {
        for (char &byte : bytes)
            byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    }
    [[maybe_unused]] const ssize_t written = ::write(_master, bytes.constData(), bytes.size());
}

} // namespace beamup::test
