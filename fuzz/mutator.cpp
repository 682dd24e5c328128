#include "mutator.h"

#include <array>
#include <cctype>

namespace beamup::fuzz {

namespace {

// Texts that make readers of numbers and markup take their edges.
const std::array<QByteArray, 18> kTokens{
    "0", "-1", "2147483647", "-2147483648", "4294967296", "9223372036854775807", "-9223372036854775808",
    "18446744073709551616", "1e308", "-1e308", "1e-320", "NaN", "\"\"", "null", "<", "</", ">", "&amp;"};

} // namespace

QByteArray Mutator::mutate(const QByteArray &input, const QList<QByteArray> &corpus, qsizetype maxSize)
{
    QByteArray data = input;
    // Mostly one change, sometimes a stack of them.
    const int changes = 1 << below(4);
    for (int i = 0; i < changes; ++i)
        _once(data, corpus);
    if (data.size() > maxSize)
        data.truncate(maxSize);
    return data;
}

std::pair<qsizetype, qsizetype> Mutator::_piece(const QByteArray &source)
{
    if (source.isEmpty())
        return {0, 0};
    const qsizetype start = qsizetype(below(quint64(source.size())));
    const qsizetype most = std::min<qsizetype>(source.size() - start, below(4) == 0 ? source.size() : 16);
    return {start, 1 + qsizetype(below(quint64(most)))};
}

void Mutator::_once(QByteArray &data, const QList<QByteArray> &corpus)
{
    const auto at = [&](qsizetype extra = 0) { return qsizetype(below(quint64(data.size() + extra))); };
    switch (below(data.isEmpty() ? 1 : 11)) {
    case 0: { // insert random bytes
        QByteArray bytes(1 + qsizetype(below(8)), Qt::Uninitialized);
        for (char &c : bytes)
            c = char(below(256));
        data.insert(at(1), bytes);
        break;
    }
    case 1: { // flip a bit
        const qsizetype i = at();
        data[i] = char(quint8(data[i]) ^ (1u << below(8)));
        break;
    }
    case 2: // set a byte
        data[at()] = char(below(256));
        break;
    case 3: { // a byte or a 16- or 32-bit number on an edge of its type, in either byte order
        static constexpr std::array<quint32, 8> edges{0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0x7FFFFFFF};
        const quint32 value = below(2) ? edges[below(edges.size())] : ~edges[below(edges.size())];
        const qsizetype width = qsizetype(1) << below(3);
        if (data.size() < width)
            break;
        const qsizetype start = qsizetype(below(quint64(data.size() - width + 1)));
        const bool bigEndian = below(2);
        for (qsizetype i = 0; i < width; ++i)
            data[start + i] = char(value >> (8 * (bigEndian ? width - 1 - i : i)));
        break;
    }
    case 4: { // cut a piece out
        const auto [start, length] = _piece(data);
        data.remove(start, length);
        break;
    }
    case 5: { // repeat a piece
        const auto [start, length] = _piece(data);
        const QByteArray piece = data.mid(start, length);
        data.insert(at(1), piece.repeated(1 + qsizetype(below(below(8) == 0 ? 64 : 4))));
        break;
    }
    case 6: { // copy a piece over another place
        const auto [start, length] = _piece(data);
        const QByteArray piece = data.mid(start, length);
        data.replace(at(), piece.size(), piece);
        break;
    }
    case 7: { // a piece of another input, put in or over
        if (corpus.isEmpty())
            break;
        const QByteArray &other = corpus[qsizetype(below(quint64(corpus.size())))];
        const auto [start, length] = _piece(other);
        if (below(2))
            data.insert(at(1), other.mid(start, length));
        else
            data.replace(at(), length, other.mid(start, length));
        break;
    }
    case 8: { // a number or markup token in place of a run of digits, or anywhere
        const QByteArray &token = kTokens[below(kTokens.size())];
        qsizetype start = at();
        qsizetype end = start;
        while (end < data.size() && (std::isdigit(quint8(data[end])) || data[end] == '.' || data[end] == '-'))
            ++end;
        data.replace(start, end - start, token);
        break;
    }
    case 9: // cut the end off
        data.truncate(at());
        break;
    case 10: { // add or take a little from a byte
        const qsizetype i = at();
        data[i] = char(quint8(data[i]) + quint8(below(2) ? 1 + below(8) : 256 - 1 - below(8)));
        break;
    }
    }
}

} // namespace beamup::fuzz
