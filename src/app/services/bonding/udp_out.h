#pragma once

#include "platform/udp_socket.h"

#include <QByteArray>

#include <deque>

namespace beamup {

// A send queue over a UDP socket: what the socket can't take now waits, in order, for its write
// event. It holds at most 300 datagrams.
class UdpOut {
public:
    static constexpr int kLimit = 300;

    enum class Sent {
        // Sent, or queued for sending.
        ok,
        // The queue is full; nothing was queued.
        busy,
        // The socket refused it.
        failed,
    };

    explicit UdpOut(UdpSocket &socket);
    UdpOut(const UdpOut &) = delete;
    UdpOut &operator=(const UdpOut &) = delete;

    Sent send(QByteArrayView datagram, UdpPeer to);
    // Sends over `socket` from now on; what waited for the old one is dropped.
    void retarget(UdpSocket &socket);
    // Sends what waits until the socket would block again; a datagram the socket refuses is dropped.
    void flush();

    [[nodiscard]] qsizetype queued() const { return qsizetype(_queue.size()); }

private:
    struct Waiting {
        QByteArray datagram;
        UdpPeer to;
    };

    void _listen();

    UdpSocket *_socket;
    std::deque<Waiting> _queue;
};

} // namespace beamup
