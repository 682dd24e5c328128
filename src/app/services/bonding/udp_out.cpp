/*
 * Sends datagrams through a UdpSocket, and holds in a queue whatever the socket can't take yet
 * until the socket reports it is writable. send writes straight to the socket only while nothing
 * is waiting, so datagrams always leave in the order they were given; flush drains the queue from
 * the front and asks for write events again once the socket blocks.
 */
#include "services/bonding/udp_out.h"

namespace beamup {

UdpOut::UdpOut(UdpSocket &socket)
    : _socket(&socket)
{
    _listen();
}

void UdpOut::retarget(UdpSocket &socket)
{
    _queue.clear();
    _socket = &socket;
    _listen();
}

void UdpOut::_listen()
{
    QObject::connect(_socket, &UdpSocket::writable, _socket, [this] { flush(); });
}

UdpOut::Sent UdpOut::send(QByteArrayView datagram, UdpPeer to)
{
    // While anything is waiting, a new datagram joins the back of the queue, so it can never
    // overtake older ones.
    if (!_queue.empty()) {
        if (_queue.size() >= kLimit)
            return Sent::busy;
        _queue.push_back({datagram.toByteArray(), to});
        return Sent::ok;
    }
    switch (_socket->sendTo(datagram, to)) {
    case UdpSocket::Sent::taken:
        return Sent::ok;
    case UdpSocket::Sent::failed:
        return Sent::failed;
    case UdpSocket::Sent::wouldBlock:
        _queue.push_back({datagram.toByteArray(), to});
        _socket->setWriteEvents(true);
        return Sent::ok;
    }
    return Sent::failed;
}

void UdpOut::flush()
{
    while (!_queue.empty()) {
        const Waiting &next = _queue.front();
        if (_socket->sendTo(next.datagram, next.to) == UdpSocket::Sent::wouldBlock) {
            _socket->setWriteEvents(true);
            return;
        }
        _queue.pop_front();
    }
}

} // namespace beamup
