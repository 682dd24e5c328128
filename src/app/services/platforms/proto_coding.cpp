#include "services/platforms/proto_coding.h"

namespace beamup::proto {

namespace {

constexpr qsizetype kLongestVarint = 10;
constexpr quint64 kLargestField = (quint64(1) << 29) - 1;

std::unexpected<QString> failure(const char *text) { return std::unexpected(QString::fromLatin1(text)); }

std::unexpected<QString> wrongType(const Tag &tag)
{
    return std::unexpected(QStringLiteral("wire type %1 for field %2").arg(tag.wireType).arg(tag.field));
}

} // namespace

void Writer::_varint(quint64 value)
{
    while (value >= 0x80) {
        _out.append(char((value & 0x7F) | 0x80));
        value >>= 7;
    }
    _out.append(char(value));
}

void Writer::bytes(quint32 field, QByteArrayView value)
{
    _varint((quint64(field) << 3) | lengthDelimitedType);
    _varint(quint64(value.size()));
    _out.append(value);
}

Parsed<quint64> Reader::varint()
{
    // Most numbers (every tag of a small field, short lengths) are one byte.
    if (_position < _buffer.size() && quint8(_buffer[_position]) < 0x80)
        return quint8(_buffer[_position++]);
    quint64 value = 0;
    for (qsizetype k = 0;; ++k) {
        if (_position >= _buffer.size())
            return failure("cut-off varint");
        if (k == kLongestVarint)
            return failure("overlong varint");
        const auto byte = quint8(_buffer[_position++]);
        // Bits that would land beyond bit 63 fall off the left.
        value |= quint64(byte & 0x7F) << (7 * k);
        if (byte < 0x80)
            return value;
    }
}

Parsed<void> Reader::_advance(qsizetype count)
{
    if (count > _buffer.size() - _position)
        return failure("cut-off field");
    _position += count;
    return {};
}

Parsed<QByteArrayView> Reader::bytes()
{
    const Parsed<quint64> length = varint();
    if (!length)
        return std::unexpected(length.error());
    // Compared with what is left, so that no length can overflow the position.
    if (*length > quint64(_buffer.size() - _position))
        return failure("cut-off field");
    const QByteArrayView value = _buffer.sliced(_position, qsizetype(*length));
    _position += qsizetype(*length);
    return value;
}

Parsed<Tag> Reader::tag()
{
    const Parsed<quint64> tag = varint();
    if (!tag)
        return std::unexpected(tag.error());
    const quint64 field = *tag >> 3;
    if (field == 0 || field > kLargestField)
        return std::unexpected(QStringLiteral("invalid field number %1").arg(field));
    return Tag{quint32(field), int(*tag & 7)};
}

Parsed<void> Reader::skip(int wireType)
{
    switch (wireType) {
    case varintType:
        if (const Parsed<quint64> value = varint(); !value)
            return std::unexpected(value.error());
        return {};
    case fixed64Type:
        return _advance(8);
    case lengthDelimitedType:
        if (const Parsed<QByteArrayView> value = bytes(); !value)
            return std::unexpected(value.error());
        return {};
    case fixed32Type:
        return _advance(4);
    default:
        return std::unexpected(QStringLiteral("unknown wire type %1").arg(wireType));
    }
}

Parsed<QByteArrayView> Reader::bytes(const Tag &tag)
{
    if (tag.wireType != lengthDelimitedType)
        return wrongType(tag);
    return bytes();
}

Parsed<quint64> Reader::varint(const Tag &tag)
{
    if (tag.wireType != varintType)
        return wrongType(tag);
    return varint();
}

} // namespace beamup::proto
