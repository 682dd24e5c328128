#include "flv_tag_reader.h"

#include <algorithm>

namespace beamup {

namespace {

constexpr std::size_t kFileHeader = 9;
constexpr std::size_t kTagHeader = FlvPiece::kTagHeader;
constexpr std::size_t kTagSizeField = FlvPiece::kTagSizeField;
constexpr std::uint8_t kAudio = 8;
constexpr std::uint8_t kVideo = 9;
constexpr std::uint8_t kAac = 10;
constexpr std::uint8_t kAvc = 7;
constexpr std::uint8_t kHevc = 12;
constexpr std::uint8_t kKeyFrame = 1;
constexpr std::uint8_t kCommandFrame = 5;

std::uint32_t bigEndian(const std::uint8_t *bytes, int count)
{
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

} // namespace

void FlvTagReader::feed(std::span<const std::uint8_t> bytes)
{
    if (_failed)
        return;
    // What was read goes once it is half the buffer, so the buffer never holds more than twice
    // what waits to be read.
    if (_at > 0 && _at >= _buffer.size() / 2) {
        _buffer.erase(_buffer.begin(), _buffer.begin() + std::ptrdiff_t(_at));
        _at = 0;
    }
    _buffer.insert(_buffer.end(), bytes.begin(), bytes.end());
}

std::optional<FlvPiece> FlvTagReader::next()
{
    if (_failed)
        return std::nullopt;
    return _headerRead ? _tag() : _header();
}

std::optional<FlvPiece> FlvTagReader::_header()
{
    if (_available() < kFileHeader)
        return std::nullopt;
    const std::uint8_t *at = _buffer.data() + _at;
    const std::uint32_t dataOffset = bigEndian(at + 5, 4);
    // "FLV", then where the tags begin: after the header, which may grow in later versions of the
    // format but never beyond reason.
    if (at[0] != 'F' || at[1] != 'L' || at[2] != 'V' || dataOffset < kFileHeader || dataOffset > 1024) {
        _failed = true;
        return std::nullopt;
    }
    if (_available() < dataOffset + kTagSizeField)
        return std::nullopt;
    _headerRead = true;
    return _take(dataOffset + kTagSizeField);
}

std::optional<FlvPiece> FlvTagReader::_tag()
{
    if (_available() < kTagHeader)
        return std::nullopt;
    const std::uint8_t *at = _buffer.data() + _at;
    const std::size_t size = bigEndian(at + 1, 3);
    if (_available() < kTagHeader + size + kTagSizeField)
        return std::nullopt;
    const std::uint8_t type = at[0] & 0x1f;
    const std::uint32_t ms = bigEndian(at + 4, 3) | (std::uint32_t(at[7]) << 24);
    const std::uint8_t *body = at + kTagHeader;

    bool media = false;
    bool keyFrame = false;
    if (type == kVideo && size >= 1) {
        const std::uint8_t frameType = body[0] >> 4;
        const std::uint8_t codec = body[0] & 0x0f;
        // H.264 and H.265 say in their second byte whether this is the codec's sequence header
        // (0) or a picture (1).
        const bool hasPacketType = codec == kAvc || codec == kHevc;
        const bool picture = frameType != kCommandFrame && (!hasPacketType || (size >= 2 && body[1] == 1));
        media = picture;
        keyFrame = picture && frameType == kKeyFrame;
    } else if (type == kAudio && size >= 1) {
        // AAC says in its second byte whether this is its sequence header (0) or sound (1).
        media = (body[0] >> 4) != kAac || (size >= 2 && body[1] == 1);
    }
    FlvPiece piece = _take(kTagHeader + size + kTagSizeField);
    piece.ms = _unwrap(ms);
    piece.media = media;
    piece.keyFrame = keyFrame;
    piece.type = type;
    return piece;
}

FlvPiece FlvTagReader::_take(std::size_t size)
{
    FlvPiece piece;
    piece.bytes.assign(_buffer.begin() + std::ptrdiff_t(_at), _buffer.begin() + std::ptrdiff_t(_at + size));
    _at += size;
    return piece;
}

std::int64_t FlvTagReader::_unwrap(std::uint32_t ms)
{
    // A time far below the newest has wrapped; one far above it is a tag of the other stream from
    // just before the wrap.
    constexpr std::uint32_t half = 0x80000000u;
    if (_lastMs && ms < *_lastMs && *_lastMs - ms > half)
        ++_wraps;
    else if (_lastMs && ms > *_lastMs && ms - *_lastMs > half)
        return ((_wraps - 1) << 32) + ms;
    _lastMs = ms;
    return (_wraps << 32) + ms;
}

} // namespace beamup
