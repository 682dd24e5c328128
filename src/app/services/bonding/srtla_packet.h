#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

namespace beamup {

// The packets of a bonded upload: SRT's, as FFmpeg and the relay's SRT listener send them, and
// SRTLA's own, with which the sender registers its links as one group at the relay's receiver.
// Every field is big-endian; a packet's type is the 16-bit number of its first two bytes.
struct SrtlaPacket {
    // SRT control packets.
    static constexpr quint16 kHandshake = 0x8000;
    static constexpr quint16 kAck = 0x8002;
    static constexpr quint16 kNak = 0x8003;
    // SRTLA packets.
    static constexpr quint16 kKeepalive = 0x9000;
    static constexpr quint16 kSrtlaAck = 0x9100;
    static constexpr quint16 kReg1 = 0x9200;
    static constexpr quint16 kReg2 = 0x9201;
    static constexpr quint16 kReg3 = 0x9202;
    // The receiver refuses a registration.
    static constexpr quint16 kRegErr = 0x9210;
    static constexpr quint16 kRegNgp = 0x9211;

    static constexpr int kGroupSize = 256;
    // REG1 and REG2: the type and the group id.
    static constexpr int kRegSize = 2 + kGroupSize;
    // REG2 from the receiver repeats this much of the sender's id.
    static constexpr int kGroupHalf = 128;
    static constexpr int kHandshakeSize = 40;
    static constexpr int kAckSize = 20;
    static constexpr int kNakHeaderSize = 16;
    // The most numbers taken from one range of a loss list.
    static constexpr int kRangeCap = 1000;
    // Sequence numbers count modulo 2^31.
    static constexpr quint32 kSequenceMask = 0x7FFFFFFF;

    [[nodiscard]] static quint16 u16(QByteArrayView packet) { return quint16(quint8(packet[0]) << 8 | quint8(packet[1])); }
    [[nodiscard]] static quint32 u32(QByteArrayView packet, qsizetype offset)
    {
        return quint32(quint8(packet[offset])) << 24 | quint32(quint8(packet[offset + 1])) << 16
             | quint32(quint8(packet[offset + 2])) << 8 | quint32(quint8(packet[offset + 3]));
    }

    // The type of a packet of 2 bytes or more.
    [[nodiscard]] static quint16 type(QByteArrayView packet) { return u16(packet); }
    // The sequence number of an SRT data packet (4 bytes or more, top bit clear), or -1 for
    // every other packet.
    [[nodiscard]] static qint32 sequenceOf(QByteArrayView packet)
    {
        if (packet.size() < 4 || (quint8(packet[0]) & 0x80))
            return -1;
        return qint32(u32(packet, 0));
    }
    // A handshake of 40 bytes or more of that handshake type (1: induction, 0xFFFFFFFF: conclusion).
    [[nodiscard]] static bool isHandshake(QByteArrayView packet, quint32 handshakeType)
    {
        return packet.size() >= kHandshakeSize && type(packet) == kHandshake && u32(packet, 36) == handshakeType;
    }
    [[nodiscard]] static bool isInduction(QByteArrayView packet) { return isHandshake(packet, 1); }
    [[nodiscard]] static bool isConclusion(QByteArrayView packet) { return isHandshake(packet, 0xFFFFFFFF); }
    // The number an SRT ACK of 20 bytes or more acknowledges (every packet before it arrived).
    [[nodiscard]] static std::optional<qint32> acknowledged(QByteArrayView ack);

    // A run of lost numbers in a loss list: `count` numbers counted upward from `first`, modulo
    // 2^31. A single number is a run of one.
    struct LossRange {
        qint32 first = 0;
        qint32 count = 1;

        [[nodiscard]] qint32 last() const { return qint32((quint32(first) + quint32(count) - 1) & kSequenceMask); }
        friend bool operator==(const LossRange &, const LossRange &) = default;
    };
    // The runs of an SRT NAK's loss list in order, each cut to its first kRangeCap numbers. The
    // runs are not written out number by number: a NAK of a few bytes can name millions.
    [[nodiscard]] static QList<LossRange> lossList(QByteArrayView nak);
    // A NAK for FFmpeg: the header, then the numbers in runs of consecutive numbers; none
    // without a header.
    [[nodiscard]] static std::optional<QByteArray> nakFor(const std::optional<QByteArray> &header,
                                                          const QList<qint32> &numbers);
    // The type followed by the body.
    [[nodiscard]] static QByteArray typed(quint16 type, QByteArrayView body = {});
    // The numbers of an SRTLA ACK: from offset 4, as many whole 4-byte numbers as fit.
    [[nodiscard]] static QList<qint32> srtlaAcked(QByteArrayView ack);
};

} // namespace beamup
