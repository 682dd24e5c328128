#include "fake_udp_network.h"

#include "services/bonding/srtla_packet.h"

#include <cstring>

namespace beamup::test {

FakeUdpSocket::FakeUdpSocket(const QHostAddress &address, quint16 port)
    : address(address)
    , port(port)
{
}

UdpSocket::Sent FakeUdpSocket::sendTo(QByteArrayView datagram, UdpPeer to)
{
    const Sent now = script.isEmpty() ? outcome : script.takeFirst();
    if (now == Sent::taken)
        sent.append({datagram.toByteArray(), to});
    return now;
}

qint64 FakeUdpSocket::receive(std::span<char> into, UdpPeer &from)
{
    if (_incoming.isEmpty())
        return -1;
    const Datagram next = _incoming.takeFirst();
    const qint64 length = std::min<qint64>(next.bytes.size(), qint64(into.size()));
    std::memcpy(into.data(), next.bytes.constData(), size_t(length));
    from = next.peer;
    return length;
}

bool FakeUdpSocket::setBufferSizes(int bytes)
{
    bufferBytes = bytes;
    return true;
}

Result<void> FakeUdpSocket::bindToDevice(const QString &interfaceName)
{
    if (refusedDevices.contains(interfaceName))
        return Err::of(QStringLiteral("Couldn't tie the socket to its network."), {.detail = QStringLiteral("No such device")});
    device = interfaceName;
    return Ok();
}

void FakeUdpSocket::deliver(const QByteArray &bytes, UdpPeer from)
{
    _incoming.append({bytes, from});
    emit readable();
}

void FakeUdpSocket::drain()
{
    outcome = Sent::taken;
    if (writeEvents) {
        writeEvents = false;
        emit writable();
    }
}

QList<QByteArray> FakeUdpSocket::sentTo(UdpPeer peer) const
{
    QList<QByteArray> to;
    for (const Datagram &datagram : sent) {
        if (datagram.peer == peer)
            to.append(datagram.bytes);
    }
    return to;
}

int FakeUdpSocket::countSent(quint16 type) const
{
    return int(std::ranges::count_if(sent, [type](const Datagram &d) {
        return d.bytes.size() >= 2 && SrtlaPacket::type(d.bytes) == type;
    }));
}

UdpSocket::Binder FakeUdpNetwork::binder()
{
    return [this](const QHostAddress &address, quint16 port) -> Result<std::unique_ptr<UdpSocket>> {
        if (refused.contains(address.toString()))
            return Err::of(QStringLiteral("Couldn't open a network socket."),
                           {.detail = QStringLiteral("Cannot assign requested address")});
        auto socket = std::make_unique<FakeUdpSocket>(address, port ? port : _nextPort++);
        socket->refusedDevices = refusedDevices;
        _sockets.append(socket.get());
        return std::unique_ptr<UdpSocket>(std::move(socket));
    };
}

FakeUdpSocket *FakeUdpNetwork::socket(const QHostAddress &address) const
{
    for (qsizetype i = _sockets.size() - 1; i >= 0; --i) {
        if (_sockets[i] && _sockets[i]->address == address)
            return _sockets[i];
    }
    return nullptr;
}

} // namespace beamup::test
