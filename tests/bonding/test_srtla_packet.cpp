// Reading and building the packets of a bonded upload: SRT's as they pass, and SRTLA's own.
#include "services/bonding/srtla_packet.h"

#include <QTest>

using namespace beamup;

namespace {

// Writes the value as four bytes, most significant first, so 0x80000005 becomes 80 00 00 05, which
// matches how the tests expect the parser to read each 32-bit word.
QByteArray be32(quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

// A 16-byte control header with leading word 0x8003; the loss entries of every NAK built here
// start at byte 16.
QByteArray nakHeader() { return QByteArray::fromHex("80030000 00000000 00000001 00000002"); }

// Appends each entry as a big-endian word; an entry with its top bit set opens a range that the
// next entry closes.
QByteArray nak(const QList<quint32> &entries)
{
    QByteArray packet = nakHeader();
    for (const quint32 entry : entries)
        packet += be32(entry);
    return packet;
}

using Ranges = QList<SrtlaPacket::LossRange>;

// The numbers of a loss list, written out.
QList<qint32> numbersOf(const Ranges &ranges)
{
    QList<qint32> numbers;
    for (const SrtlaPacket::LossRange &range : ranges) {
        for (qint32 i = 0; i < range.count; ++i)
            numbers.append(qint32((quint32(range.first) + quint32(i)) & 0x7FFFFFFF));
    }
    return numbers;
}

} // namespace

// Needed so QTest::addColumn<Ranges> and QFETCH can carry loss lists as row data.
Q_DECLARE_METATYPE(Ranges)

class TestSrtlaPacket : public QObject {
    Q_OBJECT

private slots:
    void sequenceOf_data()
    {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<int>("seq");
        // Fewer than four bytes, or a first word with the top bit set (a control packet), gives
        // -1; bytes after the first word are ignored.
        QTest::newRow("empty") << QByteArray() << -1;
        QTest::newRow("3 bytes") << QByteArray::fromHex("000001") << -1;
        QTest::newRow("4 bytes") << QByteArray::fromHex("00000001") << 1;
        QTest::newRow("largest number") << QByteArray::fromHex("7fffffff00") << 0x7FFFFFFF;
        QTest::newRow("control") << QByteArray::fromHex("80020000") << -1;
    }

    void sequenceOf()
    {
        QFETCH(QByteArray, packet);
        QFETCH(int, seq);
        QCOMPARE(SrtlaPacket::sequenceOf(packet), seq);
    }

    void handshakes_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<quint32>("handshakeType");
        QTest::addColumn<bool>("induction");
        QTest::addColumn<bool>("conclusion");
        // A handshake is recognised only from 40 bytes on, since its type word fills bytes 36 to
        // 39.
        QTest::newRow("induction of 39 bytes") << 39 << 1u << false << false;
        QTest::newRow("induction of 40 bytes") << 40 << 1u << true << false;
        QTest::newRow("induction of 64 bytes") << 64 << 1u << true << false;
        QTest::newRow("conclusion of 40 bytes") << 40 << 0xFFFFFFFFu << false << true;
        QTest::newRow("conclusion of 39 bytes") << 39 << 0xFFFFFFFFu << false << false;
        QTest::newRow("other type") << 48 << 2u << false << false;
    }

    void handshakes()
    {
        QFETCH(int, length);
        QFETCH(quint32, handshakeType);
        QFETCH(bool, induction);
        QFETCH(bool, conclusion);
        // Two leading bytes plus 34 zeros put the type word at offset 36; truncating to 39 cuts
        // its last byte off.
        QByteArray packet = QByteArray::fromHex("8000") + QByteArray(34, '\0') + be32(handshakeType) + QByteArray(64, '\0');
        packet.truncate(length);
        QCOMPARE(SrtlaPacket::isInduction(packet), induction);
        QCOMPARE(SrtlaPacket::isConclusion(packet), conclusion);
    }

    void acknowledged_data()
    {
        QTest::addColumn<QByteArray>("ack");
        QTest::addColumn<int>("number");
        // Sixteen header bytes; the acknowledged number is the word at bytes 16 to 19, read with
        // its top bit cleared, so 0x80000005 reads as 5.
        const QByteArray head = QByteArray::fromHex("80020000") + QByteArray(12, '\0');
        QTest::newRow("19 bytes") << head + QByteArray::fromHex("000005") << -1;
        QTest::newRow("20 bytes") << head + be32(5) << 5;
        QTest::newRow("top bit set") << head + be32(0x80000005) << 5;
        QTest::newRow("longer") << head + be32(77) + QByteArray(8, '\1') << 77;
    }

    void acknowledged()
    {
        QFETCH(QByteArray, ack);
        QFETCH(int, number);
        // An empty optional, as for a 19-byte ACK, compares as -1.
        QCOMPARE(SrtlaPacket::acknowledged(ack).value_or(-1), number);
    }

    void lossList_data()
    {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<Ranges>("ranges");
        QTest::newRow("shorter than a header") << nakHeader().left(15) << Ranges{};
        QTest::newRow("header alone") << nakHeader() << Ranges{};
        QTest::newRow("single numbers") << nak({7, 9}) << Ranges{{7, 1}, {9, 1}};
        QTest::newRow("a range") << nak({0x80000005, 7, 9}) << Ranges{{5, 3}, {9, 1}};
        // 0xFFFFFFFE clears to start 0x7FFFFFFE; counting up through the wrap to 1 covers four
        // numbers.
        QTest::newRow("a range over the wrap") << nak({0xFFFFFFFE, 1}) << Ranges{{0x7FFFFFFE, 4}};
        // The end lies below the start, so counting goes upward round the whole 31-bit space and
        // the count is capped at 1000.
        QTest::newRow("a reversed range counts upward, cut") << nak({0x80000009, 5}) << Ranges{{9, 1000}};
        QTest::newRow("a range 2^31 wide, cut") << nak({0x80000000, 0x7FFFFFFF}) << Ranges{{0, 1000}};
        QTest::newRow("a range of one") << nak({0x80000008, 8}) << Ranges{{8, 1}};
        // Only the first entry's top bit marks a range; the closing entry's is masked, so 8 to 0xA
        // is three numbers.
        QTest::newRow("the last's top bit is ignored") << nak({0x80000008, 0x8000000A}) << Ranges{{8, 3}};
        // A range flag on the final word has no closing entry, so that word is read as a single
        // number.
        QTest::newRow("a range flag in the last 4 bytes") << nak({3, 0x80000010}) << Ranges{{3, 1}, {0x10, 1}};
        // Trailing bytes too few for a whole word add nothing.
        QTest::newRow("1 byte left over") << nak({3}) + QByteArray(1, '\1') << Ranges{{3, 1}};
        QTest::newRow("3 bytes left over") << nak({3}) + QByteArray(3, '\1') << Ranges{{3, 1}};
        // The flagged word is followed by just three bytes, not a full closing word, so 4 stands
        // alone.
        QTest::newRow("range flag with 7 bytes left") << nak({0x80000004}) + QByteArray(3, '\0') << Ranges{{4, 1}};
    }

    void lossList()
    {
        QFETCH(QByteArray, packet);
        QFETCH(Ranges, ranges);
        QCOMPARE(SrtlaPacket::lossList(packet), ranges);
    }

    void nakFor_data()
    {
        QTest::addColumn<bool>("withHeader");
        QTest::addColumn<QList<qint32>>("numbers");
        QTest::addColumn<QByteArray>("entries");
        // Without a header there is nothing to build on, and the result is empty.
        QTest::newRow("no header") << false << QList<qint32>{7} << QByteArray();
        QTest::newRow("no numbers") << true << QList<qint32>{} << QByteArray();
        QTest::newRow("one number") << true << QList<qint32>{7} << QByteArray::fromHex("00000007");
        // A run of consecutive numbers collapses to a flagged start and a plain end; a lone number
        // stays one plain word.
        QTest::newRow("a run and one") << true << QList<qint32>{5, 6, 7, 9} << QByteArray::fromHex("80000005 00000007 00000009");
        // 0x7FFFFFFF followed by 0 still counts as a run, because 0 follows the largest number.
        QTest::newRow("a run over the wrap") << true << QList<qint32>{0x7FFFFFFF, 0} << QByteArray::fromHex("ffffffff 00000000");
        // Runs are found only between neighbours in list order, so 9 stays alone and 5, 6 still
        // form a run.
        QTest::newRow("in list order") << true << QList<qint32>{9, 5, 6} << QByteArray::fromHex("00000009 80000005 00000006");
    }

    void nakFor()
    {
        QFETCH(bool, withHeader);
        QFETCH(QList<qint32>, numbers);
        QFETCH(QByteArray, entries);
        const std::optional<QByteArray> built =
            SrtlaPacket::nakFor(withHeader ? std::optional(nakHeader()) : std::nullopt, numbers);
        QCOMPARE(built.has_value(), withHeader);
        if (withHeader) {
            QCOMPARE(*built, nakHeader() + entries);
            // What the sender builds reads back as the same numbers.
            QCOMPARE(numbersOf(SrtlaPacket::lossList(*built)), numbers);
        }
    }

    void srtlaAcked_data()
    {
        QTest::addColumn<QByteArray>("ack");
        QTest::addColumn<QList<qint32>>("numbers");
        // Numbers start at byte 4, one per four bytes; a partial word at the end, as in the last
        // row, is dropped.
        QTest::newRow("type only") << QByteArray::fromHex("9100") << QList<qint32>{};
        QTest::newRow("7 bytes") << QByteArray::fromHex("9100000000000a") << QList<qint32>{};
        QTest::newRow("one") << QByteArray::fromHex("910000000000000a") << QList<qint32>{10};
        QTest::newRow("two and a part") << QByteArray::fromHex("910000000000000a0000000b0000") << QList<qint32>{10, 11};
    }

    void srtlaAcked()
    {
        QFETCH(QByteArray, ack);
        QFETCH(QList<qint32>, numbers);
        QCOMPARE(SrtlaPacket::srtlaAcked(ack), numbers);
    }

    void typed()
    {
        // With no payload the packet is just the two type bytes.
        QCOMPARE(SrtlaPacket::typed(SrtlaPacket::kKeepalive), QByteArray::fromHex("9000"));
        const QByteArray group(256, 'g');
        const QByteArray reg1 = SrtlaPacket::typed(SrtlaPacket::kReg1, group);
        // A REG1 is two type bytes followed by the full 256-byte group.
        QCOMPARE(reg1.size(), SrtlaPacket::kRegSize);
        QCOMPARE(reg1.left(2), QByteArray::fromHex("9200"));
        QCOMPARE(reg1.mid(2), group);
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestSrtlaPacket)
#include "test_srtla_packet.moc"
