#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace beamup {

// One RTMP message, whole.
struct RtmpMessage {
    enum Type : std::uint8_t {
        kSetChunkSize = 1,
        kAbort = 2,
        kAcknowledgement = 3,
        kUserControl = 4,
        kWindowAckSize = 5,
        kSetPeerBandwidth = 6,
        kAudio = 8,
        kVideo = 9,
        kAmf3Command = 17,
        kData = 18,
        kCommand = 20,
    };

    std::uint8_t type = 0;
    std::uint32_t streamId = 0;
    std::uint32_t timestamp = 0;
    std::vector<std::uint8_t> payload;
};

// Cuts messages into the chunks an RTMP connection carries, each message whole with a full header
// on its chunk stream (so a message never depends on the one before it), its continuations with
// the short header.
class RtmpChunkWriter {
public:
    // The chunk size announced to the peer before anything larger is written.
    void setChunkSize(std::size_t size) { _chunkSize = size; }
    [[nodiscard]] std::size_t chunkSize() const { return _chunkSize; }

    // Appends `message`, on chunk stream `chunkStream` (2 to 63), to `out`.
    void write(const RtmpMessage &message, std::uint8_t chunkStream, std::vector<std::uint8_t> &out) const;
    // The same for a message whose payload is `payload`, without copying it first.
    void write(std::uint8_t type, std::uint32_t streamId, std::uint32_t timestamp, std::span<const std::uint8_t> payload,
               std::uint8_t chunkStream, std::vector<std::uint8_t> &out) const;

private:
    std::size_t _chunkSize = 128;
};

// Puts the messages of an RTMP connection back together from its chunks, as they arrive in parts
// of any size. What a peer may make it keep is bounded: an ingest answers a publisher with a few
// short commands, so a message longer than `kMostMessage`, or messages under way on more chunk
// streams than `kMostStreams` at once, are a fault of the peer. What each chunk stream's last
// header said is kept for the shorter headers that follow it; there are at most 65,599 ids.
class RtmpChunkReader {
public:
    static constexpr std::size_t kMostMessage = 256 * 1024;
    static constexpr std::size_t kMostStreams = 16;

    // Takes the next part of what arrived.
    void feed(std::span<const std::uint8_t> bytes);
    // The next whole message; none until more has arrived, or once the reader failed.
    [[nodiscard]] std::optional<RtmpMessage> next();
    // What arrived is not RTMP, or breaks its bounds; nothing more is read.
    [[nodiscard]] bool failed() const { return !_failure.empty(); }
    [[nodiscard]] const std::string &failure() const { return _failure; }

private:
    // What a chunk stream's last headers said.
    struct Stream {
        std::uint32_t timestamp = 0;
        std::uint32_t delta = 0;
        std::uint32_t length = 0;
        std::uint32_t streamId = 0;
        // The extended time (or delta) its last header with a time carried, which the
        // continuations after it repeat, or, as some peers write them, leave out.
        std::uint32_t extendedTime = 0;
        std::uint8_t type = 0;
        bool extended = false;
        bool began = false;
    };

    // Reads one chunk from the buffer; a whole message when it ends one.
    [[nodiscard]] std::optional<RtmpMessage> _chunk(bool &progressed);
    // Follows the peer's chunk size and aborts.
    void _control(const RtmpMessage &message);
    void _fail(std::string why);

    std::vector<std::uint8_t> _buffer;
    std::size_t _at = 0;
    std::size_t _chunkSize = 128;
    // By chunk stream id.
    std::vector<Stream> _streams;
    // The part read of each message under way, by its chunk stream's id.
    std::map<std::uint32_t, std::vector<std::uint8_t>> _underWay;
    std::string _failure;
};

} // namespace beamup
