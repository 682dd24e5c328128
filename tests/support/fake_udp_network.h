#pragma once

#include "platform/udp_socket.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSet>

namespace beamup::test {

// A UDP socket that sends nothing anywhere: it records what it is given, takes the outcomes the
// test scripts, and reads the datagrams the test delivers.
class FakeUdpSocket final : public UdpSocket {
    Q_OBJECT

public:
    struct Datagram {
        QByteArray bytes;
        UdpPeer peer;
    };

    FakeUdpSocket(const QHostAddress &address, quint16 port);

    Sent sendTo(QByteArrayView datagram, UdpPeer to) override;
    qint64 receive(std::span<char> into, UdpPeer &from) override;
    void setWriteEvents(bool on) override { writeEvents = on; }
    bool setBufferSizes(int bytes) override;
    Result<void> bindToDevice(const QString &interfaceName) override;
    [[nodiscard]] quint16 localPort() const override { return port; }
    [[nodiscard]] QString errorText() const override { return QStringLiteral("Network is unreachable"); }

    // Hands the socket a datagram and tells its owner, as a read event would.
    void deliver(const QByteArray &bytes, UdpPeer from);
    // The socket can take datagrams again: a write event, when asked for.
    void drain();
    // What was sent, with the types of the packets (first two bytes) when asked for.
    [[nodiscard]] QList<QByteArray> sentTo(UdpPeer peer) const;
    [[nodiscard]] int countSent(quint16 type) const;

    const QHostAddress address;
    const quint16 port;
    // The outcomes of the next sends, in order; then `outcome` for every send.
    QList<Sent> script;
    Sent outcome = Sent::taken;
    bool writeEvents = false;
    int bufferBytes = 0;
    QString device;
    // Interface names it can't be tied to.
    QSet<QString> refusedDevices;
    QList<Datagram> sent;

private:
    QList<Datagram> _incoming;
};

// Binds fake sockets: every bound socket stays reachable by its address, and addresses can be
// made to refuse binding.
class FakeUdpNetwork {
public:
    [[nodiscard]] UdpSocket::Binder binder();

    // The newest socket bound at the address.
    [[nodiscard]] FakeUdpSocket *socket(const QHostAddress &address) const;
    [[nodiscard]] int bound() const { return int(_sockets.size()); }

    QSet<QString> refused;
    // Interface names the sockets can't be tied to.
    QSet<QString> refusedDevices;

private:
    QList<QPointer<FakeUdpSocket>> _sockets;
    quint16 _nextPort = 40000;
};

} // namespace beamup::test
