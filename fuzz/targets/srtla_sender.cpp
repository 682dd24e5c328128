// The bonding sender's handling of what comes in: datagrams from FFmpeg on the loopback side and
// from the relay on each link, and time passing between them. The input is a list of records:
// a byte naming the source (0: FFmpeg, 1 and 2: the relay on the first or second link, 3: time
// passes by the length in milliseconds), a 16-bit big-endian length, then the datagram.

#include "fuzz_target.h"
#include "record_reader.h"
#include "sender_rig.h"
#include "worst_inputs.h"

namespace beamup::fuzz {

namespace {

constexpr auto record = RecordReader::record;

void run(QByteArrayView input)
{
    test::SenderRig rig;
    rig.startConnected();
    for (qint32 seq = 0; seq < 64; ++seq)
        rig.link(seq % 2).note(seq);
    RecordReader records(input);
    while (const std::optional<RecordReader::Record> next = records.next()) {
        const QByteArray &datagram = next->datagram;
        switch (next->kind % 4) {
        case 0: rig.fromFfmpeg(datagram); break;
        case 1: rig.fromRelay(0, datagram); break;
        case 2: rig.fromRelay(1, datagram); break;
        case 3: rig.advance(int(datagram.size())); break;
        }
    }
    rig.sender->stop();
}

QList<QByteArray> seeds()
{
    using namespace test;
    return {record(0, dataPacket(64)) + record(0, dataPacket(65)) + record(1, srtAck(60)) + record(2, srtlaAck({64, 65})),
            record(1, nak({0x80000005, 9, 12})) + record(3, QByteArray(300, '\0')),
            record(2, nak({0x80000000, 0x7FFFFFFF})) + record(1, nak({0x80000009, 5})),
            record(0, handshake(1)) + record(1, handshake(0xFFFFFFFF)) + record(1, typed(kKeepalive)),
            record(1, typed(kRegErr)) + record(2, typed(kRegNgp)) + record(3, QByteArray(3000, '\0')),
            record(0, srtAck(30)) + record(0, nak({40})) + record(3, QByteArray(1200, '\0'))};
}

std::function<void(QByteArrayView)> inFlight(QByteArrayView)
{
    auto sender = std::make_shared<InFlightSender>();
    return [sender](QByteArrayView nak) { sender->fromRelay(nak); };
}

const FuzzRegistration registration{
    {.name = QStringLiteral("srtla_sender"),
     .run = run,
     .seeds = seeds,
     .growth = {{.name = QStringLiteral("NAK of distinct wide ranges, 1024 packets in flight"),
                 .make = [](qsizetype size) { return InFlightSender().widestNak(size); },
                 .size = kWidestNakSize / 10,
                 .prepare = inFlight,
                 .budget = Budget{.size = kWidestNakSize, .aim = kWidestNakAim}}},
     .maxInput = kMostRecords,
     .aim = kRecordsAim}};

} // namespace

} // namespace beamup::fuzz
