/*
 * Turns RTMP messages into chunk bytes and chunk bytes back into whole messages. The writer gives
 * each message a full type 0 header and then type 3 continuations of at most the chunk size. The
 * reader buffers what `feed` hands it, and each `next` takes one chunk at a time from `_at`. For
 * every chunk stream id it keeps the last header's fields, so shorter headers can inherit them,
 * and it keeps the partial payload of each message still under way. A Set Chunk Size or Abort
 * message changes how the following chunks are read, and any failure clears all state for good.
 */
#include "rtmp_chunks.h"

#include <algorithm>

namespace beamup {

namespace {

constexpr std::uint32_t kExtendedMark = 0xffffff;

// Appends the low `size` bytes of `value`, most significant first; for example 0x010203 with size
// 3 gives 01 02 03.
void putBig(std::vector<std::uint8_t> &out, std::uint32_t value, int size)
{
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

// Reads `size` bytes as a big-endian number; the caller must make sure they are present.
std::uint32_t big(const std::uint8_t *bytes, int size)
{
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

} // namespace

void RtmpChunkWriter::write(const RtmpMessage &message, std::uint8_t chunkStream, std::vector<std::uint8_t> &out) const
{
    write(message.type, message.streamId, message.timestamp, message.payload, chunkStream, out);
}

void RtmpChunkWriter::write(std::uint8_t type, std::uint32_t streamId, std::uint32_t timestamp,
                            std::span<const std::uint8_t> payload, std::uint8_t chunkStream,
                            std::vector<std::uint8_t> &out) const
{
    // A time of exactly 0xffffff is extended too, because that value in the 3-byte field is what
    // marks an extended time.
    const bool extended = timestamp >= kExtendedMark;
    // The number of chunks, with at least one so that an empty payload still gets a header; for
    // example 300 bytes at size 128 gives 3 chunks of 128, 128 and 44 bytes.
    const std::size_t chunks = std::max<std::size_t>(1, (payload.size() + _chunkSize - 1) / _chunkSize);
    // Room for the whole message at once, growing as a vector grows: answers appended one by one
    // to what waits unwritten cost time in proportion to their bytes.
    const std::size_t needed = out.size() + payload.size() + 16 + chunks * (extended ? 5 : 1);
    if (needed > out.capacity())
        out.reserve(std::max(needed, 2 * out.capacity()));
    // Type 0: the whole header.
    out.push_back(chunkStream & 0x3f);
    putBig(out, extended ? kExtendedMark : timestamp, 3);
    putBig(out, std::uint32_t(payload.size()), 3);
    out.push_back(type);
    // The message stream id is the one little-endian field of the header.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(std::uint8_t(streamId >> shift));
    if (extended)
        putBig(out, timestamp, 4);
    std::size_t at = 0;
    for (;;) {
        const std::size_t size = std::min(_chunkSize, payload.size() - at);
        out.insert(out.end(), payload.begin() + std::ptrdiff_t(at), payload.begin() + std::ptrdiff_t(at + size));
        at += size;
        // An empty payload returns here after its header, with no data.
        if (at >= payload.size())
            return;
        // Type 3: a continuation, which repeats an extended time.
        out.push_back(std::uint8_t(0xc0 | (chunkStream & 0x3f)));
        if (extended)
            putBig(out, timestamp, 4);
    }
}

void RtmpChunkReader::feed(std::span<const std::uint8_t> bytes)
{
    if (failed())
        return;
    // Drops the consumed front only once it is at least half the buffer, so most feeds append
    // without moving bytes.
    if (_at > 0 && _at >= _buffer.size() / 2) {
        _buffer.erase(_buffer.begin(), _buffer.begin() + std::ptrdiff_t(_at));
        _at = 0;
    }
    _buffer.insert(_buffer.end(), bytes.begin(), bytes.end());
}

std::optional<RtmpMessage> RtmpChunkReader::next()
{
    // Keeps reading chunks while each one is consumed but ends no message, and stops at the first
    // whole message or when a chunk is incomplete.
    while (!failed()) {
        bool progressed = false;
        std::optional<RtmpMessage> message = _chunk(progressed);
        if (message || !progressed)
            return message;
    }
    return std::nullopt;
}

std::optional<RtmpMessage> RtmpChunkReader::_chunk(bool &progressed)
{
    const std::uint8_t *at = _buffer.data() + _at;
    const std::size_t available = _buffer.size() - _at;
    if (available < 1)
        return std::nullopt;
    const int format = at[0] >> 6;
    std::uint32_t id = at[0] & 0x3f;
    std::size_t used = 1;
    // Ids 0 and 1 mark a longer basic header; for example 01 10 02 is id 64 + 16 + 512 = 592, and
    // the largest id is 65,599.
    if (id == 0) {
        if (available < 2)
            return std::nullopt;
        id = 64 + at[1];
        used = 2;
    } else if (id == 1) {
        if (available < 3)
            return std::nullopt;
        id = 64 + at[1] + 256 * std::uint32_t(at[2]);
        used = 3;
    }
    constexpr int headerSizes[] = {11, 7, 3, 0};
    const std::size_t headerSize = std::size_t(headerSizes[format]);
    if (available < used + headerSize)
        return std::nullopt;
    const std::uint8_t *header = at + used;
    used += headerSize;

    // Only a type 0 header can open a chunk stream; shorter ones need what its earlier header
    // said.
    const Stream *known = id < _streams.size() && _streams[id].began ? &_streams[id] : nullptr;
    if (!known && format != 0) {
        _fail("a chunk continues a stream that never began");
        return std::nullopt;
    }
    // The header's fields, taken over only once the whole chunk has arrived.
    std::uint32_t time = 0;
    std::uint32_t length = known ? known->length : 0;
    std::uint8_t type = known ? known->type : 0;
    std::uint32_t streamId = known ? known->streamId : 0;
    // For types 1 and 2 this 3-byte time is a delta, not a timestamp.
    if (format <= 2)
        time = big(header, 3);
    if (format <= 1) {
        length = big(header + 3, 3);
        type = header[6];
    }
    if (format == 0)
        streamId = std::uint32_t(header[7]) | std::uint32_t(header[8]) << 8 | std::uint32_t(header[9]) << 16
                 | std::uint32_t(header[10]) << 24;
    // A continuation has no time field, so it follows the extended state its stream's last timed
    // header set.
    const bool extended = format <= 2 ? time == kExtendedMark : known->extended;
    if (extended) {
        if (available < used + 4)
            return std::nullopt;
        const std::uint32_t value = big(at + used, 4);
        if (format <= 2) {
            time = value;
            used += 4;
        } else if (value == known->extendedTime) {
            // A continuation that repeats its extended time; one that doesn't begins with its data.
            used += 4;
        }
    }
    if (length > kMostMessage) {
        _fail("a message longer than " + std::to_string(kMostMessage) + " bytes");
        return std::nullopt;
    }
    // Only a continuation goes on with the message under way; any other header begins anew.
    auto underWay = _underWay.find(id);
    const bool continues = format == 3 && underWay != _underWay.end();
    const std::size_t begun = continues ? underWay->second.size() : 0;
    const std::size_t size = std::min<std::size_t>(_chunkSize, length - begun);
    // Nothing is committed until the whole chunk is buffered, so an early return leaves `_at` and
    // every stream as they were and the chunk is parsed again after the next feed.
    if (available < used + size)
        return std::nullopt;
    const bool whole = begun + size == length;
    // The bound counts only new streams that would leave a message unfinished.
    if (!whole && underWay == _underWay.end() && _underWay.size() >= kMostStreams) {
        _fail("too many chunk streams at once");
        return std::nullopt;
    }

    if (id >= _streams.size())
        _streams.resize(id + 1);
    Stream &stream = _streams[id];
    // The times of a message's first chunk count; a continuation's repeat nothing new.
    if (!continues) {
        // Type 0 sets the time, while types 1 and 2 add a delta and remember it; a type 3 that
        // begins a new message adds that delta again. For example, 1000, then a delta of 40 gives
        // 1040, then a type 3 gives 1080.
        if (format == 0) {
            stream.timestamp = time;
            stream.delta = 0;
        } else if (format <= 2) {
            stream.delta = time;
            stream.timestamp += time;
        } else {
            stream.timestamp += stream.delta;
        }
    }
    if (format <= 2) {
        stream.extended = extended;
        stream.extendedTime = extended ? time : 0;
    }
    stream.length = length;
    stream.type = type;
    stream.streamId = streamId;
    stream.began = true;
    const std::span<const std::uint8_t> data(at + used, size);
    _at += used + size;
    progressed = true;
    if (!whole) {
        std::vector<std::uint8_t> &payload = _underWay[id];
        // A message that begins anew throws away whatever an unfinished one on this stream left.
        if (!continues)
            payload.clear();
        payload.insert(payload.end(), data.begin(), data.end());
        return std::nullopt;
    }

    RtmpMessage message{.type = stream.type, .streamId = stream.streamId, .timestamp = stream.timestamp, .payload = {}};
    if (continues) {
        message.payload = std::move(underWay->second);
        _underWay.erase(underWay);
    } else if (underWay != _underWay.end()) {
        // A new message in one chunk in place of one left unfinished.
        _underWay.erase(underWay);
    }
    message.payload.insert(message.payload.end(), data.begin(), data.end());
    // Control messages are applied after their own chunk, so a new chunk size holds from the next
    // chunk on.
    _control(message);
    if (failed())
        return std::nullopt;
    return message;
}

void RtmpChunkReader::_control(const RtmpMessage &message)
{
    if (message.payload.size() < 4)
        return;
    const std::uint32_t value = big(message.payload.data(), 4);
    if (message.type == RtmpMessage::kSetChunkSize) {
        // The top bit is masked away, so a size is at most 0x7fffffff.
        const std::size_t chunkSize = value & 0x7fffffff;
        if (chunkSize < 1) {
            _fail("a chunk size of " + std::to_string(chunkSize));
            return;
        }
        _chunkSize = chunkSize;
    } else if (message.type == RtmpMessage::kAbort) {
        // An Abort's value is a chunk stream id, and its partial message is dropped.
        _underWay.erase(value);
    }
}

// Clears all buffered and per-stream state, so `next` and `feed` do nothing from then on.
void RtmpChunkReader::_fail(std::string why)
{
    _failure = std::move(why);
    _buffer.clear();
    _at = 0;
    _streams.clear();
    _underWay.clear();
}

} // namespace beamup
