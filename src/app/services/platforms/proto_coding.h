#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <expected>

namespace beamup {

// The Protocol Buffers wire format, written and read field by field: no generated code.
namespace proto {

enum WireType : int { varintType = 0, fixed64Type = 1, lengthDelimitedType = 2, fixed32Type = 5 };

// What went wrong reading a buffer: "cut-off varint", "cut-off field", "unknown wire type 3", …
template <typename T>
using Parsed = std::expected<T, QString>;

struct Tag {
    quint32 field = 0;
    int wireType = 0;
};

// Writes fields one after the other.
class Writer {
public:
    // A length-delimited field (texts, bytes, nested messages).
    void bytes(quint32 field, QByteArrayView value);
    void text(quint32 field, const QString &value) { bytes(field, value.toUtf8()); }

    [[nodiscard]] const QByteArray &data() const { return _out; }

private:
    void _varint(quint64 value);
    QByteArray _out;
};

// Reads one buffer from its start. Never reads past its end and never allocates by a length it
// read: every length is checked against what is left first.
class Reader {
public:
    explicit Reader(QByteArrayView buffer) : _buffer(buffer) {}

    [[nodiscard]] bool atEnd() const { return _position >= _buffer.size(); }
    // A base-128 number of at most 10 bytes; bits beyond 64 are dropped.
    [[nodiscard]] Parsed<quint64> varint();
    // A length and that many bytes; a view into the buffer.
    [[nodiscard]] Parsed<QByteArrayView> bytes();
    // A field's tag; field numbers run from 1 to 2^29 - 1.
    [[nodiscard]] Parsed<Tag> tag();
    // Moves past a field of this wire type.
    [[nodiscard]] Parsed<void> skip(int wireType);
    // The bytes of a length-delimited field whose tag was just read; an error for another wire type.
    [[nodiscard]] Parsed<QByteArrayView> bytes(const Tag &tag);
    // The number of a varint field whose tag was just read; an error for another wire type.
    [[nodiscard]] Parsed<quint64> varint(const Tag &tag);

private:
    [[nodiscard]] Parsed<void> _advance(qsizetype count);

    QByteArrayView _buffer;
    qsizetype _position = 0;
};

// UTF-8 text with malformed sequences replaced.
[[nodiscard]] inline QString text(QByteArrayView bytes) { return QString::fromUtf8(bytes); }

} // namespace proto

} // namespace beamup
