// The bonding sender's reading of single packets: types, handshakes, ACKs, SRTLA ACKs and NAK
// loss lists, and the NAK it writes back for FFmpeg.

#include "fuzz_target.h"
#include "sender_rig.h"

namespace beamup::fuzz {

namespace {

void run(QByteArrayView packet)
{
    if (packet.size() >= 2)
        (void)SrtlaPacket::type(packet);
    (void)SrtlaPacket::sequenceOf(packet);
    (void)SrtlaPacket::isInduction(packet);
    (void)SrtlaPacket::isConclusion(packet);
    (void)SrtlaPacket::acknowledged(packet);
    (void)SrtlaPacket::srtlaAcked(packet);
    QList<qint32> firsts;
    for (const SrtlaPacket::LossRange &range : SrtlaPacket::lossList(packet)) {
        (void)range.last();
        firsts.append(range.first);
    }
    if (packet.size() >= SrtlaPacket::kNakHeaderSize)
        (void)SrtlaPacket::nakFor(packet.first(SrtlaPacket::kNakHeaderSize).toByteArray(), firsts);
}

QList<QByteArray> seeds()
{
    using namespace test;
    return {dataPacket(7), dataPacket(0x7FFFFFFF, 20), handshake(1), handshake(0xFFFFFFFF), srtAck(1234),
            nak({5}), nak({0x80000005, 9, 12}), nak({0x80000000, 0x7FFFFFFF}), nak({0x80000009, 5}),
            srtlaAck({1, 2, 3}), typed(kReg1, QByteArray(256, 'g')), typed(kReg2, QByteArray(256, 'r')), typed(kReg3),
            typed(kRegErr), typed(kRegNgp), typed(kKeepalive)};
}

// A NAK of `size` bytes of single lost packets, each read and written back.
QByteArray manyLosses(qsizetype size)
{
    QList<quint32> entries;
    for (quint32 seq = 1; test::nakHeader().size() + 4 * (entries.size() + 1) <= size; seq += 2)
        entries.append(seq);
    return test::nak(entries);
}

// An SRTLA ACK of `size` bytes of sequence numbers.
QByteArray manyAcked(qsizetype size)
{
    QList<qint32> numbers;
    for (qint32 seq = 0; 4 * (numbers.size() + 2) <= size; ++seq)
        numbers.append(seq);
    return test::srtlaAck(numbers);
}

// The longest datagram, read on the bonding thread.
constexpr Budget kDatagram{.size = kWidestNakSize, .aim = kWidestNakAim};

const FuzzRegistration registration{{.name = QStringLiteral("srtla_packet"),
                                     .run = run,
                                     .seeds = seeds,
                                     .growth = {{.name = QStringLiteral("a NAK of many single losses"),
                                                 .make = manyLosses,
                                                 .budget = kDatagram},
                                                {.name = QStringLiteral("an SRTLA ACK of many sequence numbers"),
                                                 .make = manyAcked,
                                                 .budget = kDatagram}},
                                     .maxInput = kWidestNakSize,
                                     .aim = kWidestNakAim}};

} // namespace

} // namespace beamup::fuzz
