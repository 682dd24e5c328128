// The bonding sender's group registration over three links: the receiver's answers in any order,
// on any link, with time passing between them, from a sender that starts unregistered. The input
// is a list of records: a byte naming what happens (0 to 2: the receiver sends the datagram on
// that link; 3: time passes by the length in milliseconds; 4: FFmpeg sends the datagram; 5: the
// receiver accepts a REG1 on the link the length names, with the datagram as its half of the
// group id), a 16-bit big-endian length, then the datagram.

#include "fuzz_target.h"
#include "record_reader.h"
#include "sender_rig.h"

namespace beamup::fuzz {

namespace {

constexpr auto record = RecordReader::record;

QByteArray later(int ms) { return record(3, QByteArray(ms, '\0')); }

QByteArray accept(int link) { return record(5, QByteArray(link, 'r')); }

void run(QByteArrayView input)
{
    test::SenderRig rig;
    rig.networks << test::network(QStringLiteral("Ethernet"), QStringLiteral("127.0.0.4"));
    rig.start();
    RecordReader records(input);
    while (const std::optional<RecordReader::Record> next = records.next()) {
        const QByteArray &datagram = next->datagram;
        switch (const int what = next->kind % 6) {
        case 0:
        case 1:
        case 2: rig.fromRelay(what, datagram); break;
        case 3: rig.advance(int(datagram.size())); break;
        case 4: rig.fromFfmpeg(datagram); break;
        case 5: {
            QByteArray half = datagram.left(SrtlaPacket::kGroupHalf);
            half += QByteArray(SrtlaPacket::kGroupHalf - half.size(), 'r');
            rig.fromRelay(int(datagram.size() % 3), test::typed(test::kReg2, rig.sender->group().left(SrtlaPacket::kGroupHalf) + half));
            break;
        }
        }
    }
    rig.sender->stop();
}

QList<QByteArray> seeds()
{
    using namespace test;
    const QByteArray reg3 = typed(kReg3);
    const QByteArray err = typed(kRegErr);
    const QByteArray ngp = typed(kRegNgp);
    return {// Registered; one link refused before the others joined, then taken from a fresh socket.
            accept(0) + record(0, err) + record(1, reg3) + record(2, reg3) + later(1000) + record(0, reg3),
            // The REG1's answer lost; another link registers; the refusal comes after the REG3s.
            later(5000) + accept(1) + record(1, reg3) + record(2, reg3) + record(0, err) + later(1000) + record(0, reg3),
            // A receiver forgetting the group as soon as it made it, then refusing for a while.
            accept(0) + record(0, ngp) + record(1, ngp) + later(1000) + accept(1) + record(1, err) + record(2, err)
                + later(1000) + record(1, err) + later(1000) + record(1, reg3) + record(2, reg3),
            // FFmpeg's handshake waits for a link; a REG3 from before the group was given up.
            record(4, handshake(1)) + accept(0) + record(0, ngp) + record(1, reg3) + later(6000) + accept(0)
                + record(0, reg3) + record(0, handshake(0xFFFFFFFF)),
            // A refused REG1, a fresh socket, silence and a return.
            record(0, err) + later(1000) + accept(0) + record(0, reg3) + later(5000) + record(0, reg3)};
}

// `records` over and over, about `size` bytes, after the group is registered on the first link.
QByteArray repeatedRecords(qsizetype size, const QByteArray &records)
{
    QByteArray input = accept(0);
    while (input.size() + records.size() <= size)
        input += records;
    return input;
}

// What the receiver sends on a link that joins and is then forgotten, over and over.
QByteArray joiningAndForgotten(qsizetype size)
{
    using namespace test;
    return repeatedRecords(size, record(1, typed(kReg3)) + record(2, typed(kReg3)) + record(1, typed(kRegNgp)));
}

// Time passing in the shortest steps, each a turn of the sender's timers.
QByteArray manySteps(qsizetype size) { return repeatedRecords(size, later(1)); }

constexpr Budget kRecords{.size = kMostRecords, .aim = kRecordsAim};

const FuzzRegistration registration{{.name = QStringLiteral("srtla_registration"),
                                     .run = run,
                                     .seeds = seeds,
                                     .growth = {{.name = QStringLiteral("links joining and forgotten, over and over"),
                                                 .make = joiningAndForgotten,
                                                 .budget = kRecords},
                                                {.name = QStringLiteral("time passing in many steps"),
                                                 .make = manySteps,
                                                 .budget = kRecords}},
                                     .maxInput = kMostRecords,
                                     .aim = kRecordsAim}};

} // namespace

} // namespace beamup::fuzz
