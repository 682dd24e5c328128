/*
 * Reads and builds the big-endian layouts of SRT and SRTLA packets: the number an SRT ACK
 * acknowledges, the runs of an SRT NAK's loss list, a NAK rebuilt from a saved header and a list
 * of numbers, a packet prefixed by its type, and the numbers of an SRTLA ACK. The functions are
 * static and keep no state; readers check sizes before each read and skip trailing bytes too short
 * for a whole field.
 */
#include "services/bonding/srtla_packet.h"

#include <algorithm>

namespace beamup {

namespace {

void appendU32(QByteArray &bytes, quint32 value)
{
    // Most significant byte first; each char conversion keeps only the low 8 bits of its shift.
    const char be[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    bytes.append(be, 4);
}

} // namespace

std::optional<qint32> SrtlaPacket::acknowledged(QByteArrayView ack)
{
    if (ack.size() < kAckSize)
        return std::nullopt;
    return qint32(u32(ack, 16) & kSequenceMask);
}

QList<SrtlaPacket::LossRange> SrtlaPacket::lossList(QByteArrayView nak)
{
    QList<LossRange> ranges;
    qsizetype offset = kNakHeaderSize;
    while (offset + 4 <= nak.size()) {
        const quint32 entry = u32(nak, offset);
        const qint32 first = qint32(entry & kSequenceMask);
        // A set top bit opens a range whose last number is the next 4 bytes; a range start with no
        // room left for its end is read as a single number.
        if ((entry & 0x80000000) && nak.size() - offset >= 8) {
            const quint32 last = u32(nak, offset + 4) & kSequenceMask;
            // The span wraps modulo 2^31: first 0x7FFFFFFE and last 1 give ((1 - 0x7FFFFFFE) &
            // mask) + 1 = 4, covering 0x7FFFFFFE, 0x7FFFFFFF, 0 and 1.
            const quint32 span = ((last - quint32(first)) & kSequenceMask) + 1;
            ranges.append({first, qint32(std::min<quint32>(span, kRangeCap))});
            offset += 8;
        } else {
            ranges.append({first, 1});
            offset += 4;
        }
    }
    return ranges;
}

std::optional<QByteArray> SrtlaPacket::nakFor(const std::optional<QByteArray> &header, const QList<qint32> &numbers)
{
    if (!header)
        return std::nullopt;
    QByteArray nak = *header;
    nak.reserve(header->size() + numbers.size() * 4);
    qsizetype i = 0;
    while (i < numbers.size()) {
        qsizetype end = i;
        // The run grows while each number is its predecessor plus one modulo 2^31, so 0x7FFFFFFF
        // followed by 0 stays one run; the numbers are written in the order given.
        while (end + 1 < numbers.size() && quint32(numbers[end + 1]) == ((quint32(numbers[end]) + 1) & kSequenceMask))
            ++end;
        if (end > i) {
            // A run of two or more becomes its first number with the top bit set, then its last,
            // which is the layout lossList reads back.
            appendU32(nak, quint32(numbers[i]) | 0x80000000);
            appendU32(nak, quint32(numbers[end]));
        } else {
            appendU32(nak, quint32(numbers[i]));
        }
        i = end + 1;
    }
    return nak;
}

QByteArray SrtlaPacket::typed(quint16 type, QByteArrayView body)
{
    QByteArray packet;
    packet.reserve(2 + body.size());
    packet.append(char(type >> 8));
    packet.append(char(type & 0xFF));
    packet.append(body);
    return packet;
}

QList<qint32> SrtlaPacket::srtlaAcked(QByteArrayView ack)
{
    QList<qint32> numbers;
    for (qsizetype offset = 4; offset + 4 <= ack.size(); offset += 4)
        numbers.append(qint32(u32(ack, offset)));
    return numbers;
}

} // namespace beamup
