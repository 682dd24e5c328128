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

const FuzzRegistration registration{{.name = QStringLiteral("srtla_packet"),
                                     .run = run,
                                     .seeds = seeds,
                                     .maxInput = 1500}};

} // namespace

} // namespace beamup::fuzz
