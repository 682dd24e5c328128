#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <algorithm>
#include <optional>

namespace beamup::fuzz {

// Reads an input as a list of records, as the bonding sender's targets take it: a byte naming
// what happens, a 16-bit big-endian length, then a datagram of that length, cut where the input
// ends. Bytes too few for another record's first three are left unread.
class RecordReader {
public:
    struct Record {
        quint8 kind = 0;
        QByteArray datagram;
    };

    explicit RecordReader(QByteArrayView input)
        : _input(input)
    {
    }

    // The next record; none at the end.
    [[nodiscard]] std::optional<Record> next()
    {
        if (_at + 3 > _input.size())
            return std::nullopt;
        const qsizetype length = std::min<qsizetype>(quint8(_input[_at + 1]) << 8 | quint8(_input[_at + 2]),
                                                     _input.size() - _at - 3);
        Record record{quint8(_input[_at]), _input.sliced(_at + 3, length).toByteArray()};
        _at += 3 + length;
        return record;
    }

    // A record as the reader reads it back, for the targets' seeds.
    [[nodiscard]] static QByteArray record(quint8 kind, const QByteArray &datagram)
    {
        return QByteArray(1, char(kind)) + char(datagram.size() >> 8) + char(datagram.size() & 0xFF) + datagram;
    }

private:
    QByteArrayView _input;
    qsizetype _at = 0;
};

} // namespace beamup::fuzz
