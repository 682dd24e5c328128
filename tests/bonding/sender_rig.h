/*
 * Builds SRT and SRTLA test datagrams and a rig that runs an SrtlaSender over fake UDP sockets on
 * a fake clock. The byte helpers write 32-bit fields big-endian. SenderRig owns the clock, the
 * fake network and the network list that the sender's options callback returns, so a test can
 * change networks, listError or beforeList between listings. The usual order is make or start,
 * then registerGroup, then connectSrt; startConnected runs these in that order and then clears
 * what was sent.
 */
#pragma once

#include "fake_clock.h"
#include "fake_udp_network.h"
#include "services/bonding/srtla_packet.h"
#include "services/bonding/srtla_sender.h"
#include "task_await.h"

#include <QTest>

namespace beamup::test {

constexpr quint16 kReg1 = SrtlaPacket::kReg1;
constexpr quint16 kReg2 = SrtlaPacket::kReg2;
constexpr quint16 kReg3 = SrtlaPacket::kReg3;
constexpr quint16 kRegNgp = SrtlaPacket::kRegNgp;
constexpr quint16 kRegErr = SrtlaPacket::kRegErr;
constexpr quint16 kKeepalive = SrtlaPacket::kKeepalive;

inline PcNetwork network(const QString &name, const QString &address, bool mobile = false, const QString &interface = {})
{
    return {name, QHostAddress(address), mobile, interface};
}

inline QByteArray be32(quint32 value)
{
    // Most significant byte first, so 0x01020304 gives bytes 01 02 03 04; the char conversions
    // keep the low 8 bits of each shift.
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

// An SRT data packet of the usual size.
inline QByteArray dataPacket(qint32 seq, int size = 1332)
{
    // Four sequence bytes plus size - 4 filler bytes, so the datagram is exactly size long: 1332
    // bytes by default.
    QByteArray packet = be32(quint32(seq)) + QByteArray(size - 4, 'd');
    return packet;
}

inline QByteArray handshake(quint32 handshakeType, int size = 64)
{
    // Two header bytes and 34 zero bytes put the handshake type at offsets 36 to 39, for 40 bytes
    // before any padding.
    QByteArray packet = QByteArray::fromHex("8000") + QByteArray(34, '\0') + be32(handshakeType);
    // Pads with zeros up to size; a size under 40 makes truncate cut the packet short instead.
    packet += QByteArray(std::max(0, int(size - packet.size())), '\0');
    packet.truncate(size);
    return packet;
}

// Four header bytes and 12 zero bytes put the acknowledged number at offset 16; with 24 trailing
// zeros the packet is 44 bytes.
inline QByteArray srtAck(quint32 number) { return QByteArray::fromHex("80020000") + QByteArray(12, '\0') + be32(number) + QByteArray(24, '\0'); }

inline QByteArray nakHeader() { return QByteArray::fromHex("80030000 00000000 0000abcd 00001234"); }

inline QByteArray nak(const QList<quint32> &entries)
{
    // Each loss-list entry goes after the fixed 16-byte header as one big-endian word.
    QByteArray packet = nakHeader();
    for (const quint32 entry : entries)
        packet += be32(entry);
    return packet;
}

inline QByteArray srtlaAck(const QList<qint32> &numbers)
{
    QByteArray packet = QByteArray::fromHex("91000000");
    // A negative number is written as its quint32 bit pattern.
    for (const qint32 number : numbers)
        packet += be32(quint32(number));
    return packet;
}

inline QByteArray typed(quint16 type, const QByteArray &body = {}) { return SrtlaPacket::typed(type, body); }

// A bonding sender over fake sockets and in virtual time. The test plays FFmpeg on the loopback
// side and the relay's receiver on every link.
class SenderRig {
public:
    SenderRig() = default;
    SenderRig(const SenderRig &) = delete;
    SenderRig &operator=(const SenderRig &) = delete;

    FakeClock clock;
    FakeUdpNetwork net;
    QList<PcNetwork> networks{network(QStringLiteral("Wi-Fi"), QStringLiteral("127.0.0.2")),
                              network(QStringLiteral("Phone (USB)"), QStringLiteral("127.0.0.3"), true)};
    std::optional<AppError> listError;
    // Awaited by every listing of the networks before it answers.
    std::function<QCoro::Task<>()> beforeList;
    QStringList log;
    const UdpPeer relay = UdpPeer::of(QHostAddress(QStringLiteral("127.0.0.1")), 5000);
    const UdpPeer ffmpeg = UdpPeer::of(QHostAddress(QStringLiteral("127.0.0.1")), 41000);
    std::unique_ptr<SrtlaSender> sender;

    void make()
    {
        SrtlaSender::Options options;
        // The callback reads the rig's members on every listing, so later changes reach the
        // sender. beforeList is awaited first, then a set listError is returned in place of the
        // list.
        options.networks = [this]() -> QCoro::Task<Result<QList<PcNetwork>>> {
            if (beforeList)
                co_await beforeList();
            if (listError)
                co_return std::unexpected(*listError);
            co_return QList<PcNetwork>(networks);
        };
        options.bind = net.binder();
        options.clock = &clock;
        sender = std::make_unique<SrtlaSender>([this](const QString &line) { log << line; }, relay.port,
                                               relay.host(), std::move(options));
    }

    // Makes and starts the sender.
    void start()
    {
        make();
        // The started sender must report the port of the fake socket bound on LocalHost.
        const Result<quint16> port = await(sender->start());
        QVERIFY(port);
        QCOMPARE(*port, local()->port);
    }

    [[nodiscard]] FakeUdpSocket *local() const { return net.socket(QHostAddress(QHostAddress::LocalHost)); }
    // Looks up the fake socket by networks[i].address. clearSent skips a null result, so a network
    // may have no socket.
    [[nodiscard]] FakeUdpSocket *socket(int i) const { return net.socket(networks[i].address); }
    [[nodiscard]] SrtlaLink &link(int i) const { return *sender->links()[size_t(i)]; }

    void fromFfmpeg(const QByteArray &packet, std::optional<UdpPeer> from = std::nullopt)
    {
        local()->deliver(packet, from.value_or(ffmpeg));
    }
    void fromRelay(int i, const QByteArray &packet) { socket(i)->deliver(packet, relay); }
    [[nodiscard]] QList<QByteArray> toFfmpeg() const { return local()->sentTo(ffmpeg); }
    [[nodiscard]] QList<QByteArray> toRelay(int i) const { return socket(i)->sentTo(relay); }
    [[nodiscard]] QList<qint32> dataTo(int i) const
    {
        QList<qint32> seqs;
        for (const QByteArray &packet : toRelay(i)) {
            // sequenceOf gives a negative value for packets it does not count as data, and those
            // are skipped.
            if (const qint32 seq = SrtlaPacket::sequenceOf(packet); seq >= 0)
                seqs << seq;
        }
        return seqs;
    }
    void clearSent()
    {
        for (int i = 0; i < networks.size(); ++i) {
            if (FakeUdpSocket *s = socket(i))
                s->sent.clear();
        }
        local()->sent.clear();
    }

    // The receiver's half of the group id.
    [[nodiscard]] QByteArray accepted() const { return sender->group().left(SrtlaPacket::kGroupHalf) + QByteArray(128, 'r'); }
    // Answers the waiting REG1 on link `i` and lets every link join.
    void registerGroup(int i = 0)
    {
        // The REG2 body is the sender's group half followed by 128 'r' bytes. After it the sender
        // must report itself registered, and then every link gets a REG3.
        fromRelay(i, typed(SrtlaPacket::kReg2, accepted()));
        QVERIFY(sender->isRegistered());
        for (int l = 0; l < int(sender->links().size()); ++l)
            fromRelay(l, typed(SrtlaPacket::kReg3));
    }
    // FFmpeg's handshake out and the listener's conclusion back.
    void connectSrt()
    {
        fromFfmpeg(handshake(1));
        // Only link 0 carries the relay's answer, which must be enough for the sender to report
        // itself connected.
        fromRelay(0, handshake(0xFFFFFFFF));
        QVERIFY(sender->isConnected());
    }
    // Started, registered over every link and connected.
    void startConnected()
    {
        start();
        registerGroup();
        connectSrt();
        // Clears everything sent so far, so a test's later checks see only new traffic.
        clearSent();
    }
    void advance(int ms) { clock.advance(std::chrono::milliseconds(ms)); }
};

} // namespace beamup::test
