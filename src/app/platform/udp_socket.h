#pragma once

#include "core/app_error.h"

#include <QByteArrayView>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <span>

namespace beamup {

// An IPv4 address and UDP port, cheap to compare for every datagram.
struct UdpPeer {
    // The address in host byte order.
    quint32 address = 0;
    quint16 port = 0;

    [[nodiscard]] static UdpPeer of(const QHostAddress &host, quint16 port) { return {host.toIPv4Address(), port}; }
    [[nodiscard]] QHostAddress host() const { return QHostAddress(address); }

    friend bool operator==(const UdpPeer &, const UdpPeer &) = default;
};

// A non-blocking IPv4 UDP socket. A read event asks its owner to take every waiting datagram; a
// send says whether the socket took the datagram, would have blocked or failed; write events
// come only while asked for.
class UdpSocket : public QObject {
    Q_OBJECT

public:
    enum class Sent { taken, wouldBlock, failed };

    using QObject::QObject;

    virtual Sent sendTo(QByteArrayView datagram, UdpPeer to) = 0;
    // Copies the next waiting datagram into `into` and gives its length (cut to the space), or
    // -1 when none waits.
    virtual qint64 receive(std::span<char> into, UdpPeer &from) = 0;
    // Write events on or off.
    virtual void setWriteEvents(bool on) = 0;
    // Asks for send and receive buffers of this many bytes; false when the system refused.
    virtual bool setBufferSizes(int bytes) = 0;
    // Ties the socket to the network interface of that name, so its datagrams leave by that
    // interface whatever the routing table prefers.
    [[nodiscard]] virtual Result<void> bindToDevice(const QString &interfaceName) = 0;
    [[nodiscard]] virtual quint16 localPort() const = 0;
    // The text of the last failed send.
    [[nodiscard]] virtual QString errorText() const = 0;

    // A socket bound to the address and port (0: the system picks one).
    using Binder = std::function<Result<std::unique_ptr<UdpSocket>>(const QHostAddress &address, quint16 port)>;
    // Binds real sockets of the system.
    [[nodiscard]] static Result<std::unique_ptr<UdpSocket>> bind(const QHostAddress &address, quint16 port);

signals:
    void readable();
    void writable();
};

} // namespace beamup
