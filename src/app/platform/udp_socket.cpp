#include "platform/udp_socket.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace beamup {

namespace {

QString systemError(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

sockaddr_in socketAddress(UdpPeer peer)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(peer.address);
    address.sin_port = htons(peer.port);
    return address;
}

class PosixUdpSocket final : public UdpSocket {
public:
    explicit PosixUdpSocket(int fd)
        : _fd(fd)
        , _read(fd, QSocketNotifier::Read)
        , _write(fd, QSocketNotifier::Write)
    {
        _write.setEnabled(false);
        connect(&_read, &QSocketNotifier::activated, this, &UdpSocket::readable);
        connect(&_write, &QSocketNotifier::activated, this, [this] {
            _write.setEnabled(false);
            emit writable();
        });
    }

    ~PosixUdpSocket() override
    {
        _read.setEnabled(false);
        _write.setEnabled(false);
        ::close(_fd);
    }

    Sent sendTo(QByteArrayView datagram, UdpPeer to) override
    {
        const sockaddr_in address = socketAddress(to);
        const ssize_t sent = ::sendto(_fd, datagram.data(), size_t(datagram.size()), MSG_DONTWAIT,
                                      reinterpret_cast<const sockaddr *>(&address), sizeof address);
        if (sent >= 0)
            return Sent::taken;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)
            return Sent::wouldBlock;
        _error = systemError(errno);
        return Sent::failed;
    }

    qint64 receive(std::span<char> into, UdpPeer &from) override
    {
        for (;;) {
            sockaddr_in address{};
            socklen_t length = sizeof address;
            const ssize_t got = ::recvfrom(_fd, into.data(), into.size(), MSG_DONTWAIT | MSG_TRUNC,
                                           reinterpret_cast<sockaddr *>(&address), &length);
            if (got < 0) {
                // An error left on the socket by an earlier datagram is no datagram; keep reading.
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return -1;
                if (errno == EINTR || errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH)
                    continue;
                return -1;
            }
            from = {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
            return std::min<qint64>(got, qint64(into.size()));
        }
    }

    void setWriteEvents(bool on) override { _write.setEnabled(on); }

    bool setBufferSizes(int bytes) override
    {
        const bool send = ::setsockopt(_fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
        const bool receive = ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
        return send && receive;
    }

    Result<void> bindToDevice(const QString &interfaceName) override
    {
        const QByteArray name = interfaceName.toLocal8Bit();
        if (::setsockopt(_fd, SOL_SOCKET, SO_BINDTODEVICE, name.constData(), socklen_t(name.size())) != 0)
            return Err::of(QStringLiteral("Couldn't tie the socket to its network."), {.detail = systemError(errno)});
        return Ok();
    }

    [[nodiscard]] quint16 localPort() const override
    {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::getsockname(_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return 0;
        return ntohs(address.sin_port);
    }

    [[nodiscard]] QString errorText() const override { return _error; }

private:
    int _fd;
    QSocketNotifier _read;
    QSocketNotifier _write;
    QString _error;
};

} // namespace

Result<std::unique_ptr<UdpSocket>> UdpSocket::bind(const QHostAddress &address, quint16 port)
{
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return Err::of(QStringLiteral("Couldn't open a network socket."), {.detail = QStringLiteral("not an IPv4 address")});
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Err::of(QStringLiteral("Couldn't open a network socket."), {.detail = systemError(errno)});
    const sockaddr_in local = socketAddress(UdpPeer::of(address, port));
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        const int code = errno;
        ::close(fd);
        return Err::of(QStringLiteral("Couldn't open a network socket."), {.detail = systemError(code)});
    }
    return std::make_unique<PosixUdpSocket>(fd);
}

} // namespace beamup
