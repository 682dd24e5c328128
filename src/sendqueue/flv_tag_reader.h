#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace beamup {

// A piece of an FLV stream, whole: the stream's own header, or one tag with the size that follows
// it. Pieces are passed on byte for byte.
struct FlvPiece {
    std::vector<std::uint8_t> bytes;
    // The tag's time in milliseconds; 0 for the stream's header.
    std::int64_t ms = 0;
    // A picture or a piece of sound. Everything else (the stream's header, its script data, the
    // codecs' sequence headers) is what a player needs to begin with and is never left out.
    bool media = false;
    // A picture that a player can begin with: a group of pictures starts here.
    bool keyFrame = false;
    // The tag's type (8 sound, 9 picture, 18 script data); 0 for the stream's header.
    std::uint8_t type = 0;

    static constexpr std::size_t kTagHeader = 11;
    static constexpr std::size_t kTagSizeField = 4;
    // The tag's own data, between its header and the size that follows it; empty for the
    // stream's header.
    [[nodiscard]] std::span<const std::uint8_t> body() const
    {
        if (type == 0)
            return {};
        return std::span<const std::uint8_t>(bytes).subspan(kTagHeader, bytes.size() - kTagHeader - kTagSizeField);
    }
};

// Cuts an FLV stream, as it arrives in parts of any size, into its pieces.
class FlvTagReader {
public:
    // Takes the next part of the stream.
    void feed(std::span<const std::uint8_t> bytes);
    // The next whole piece; none until more has arrived, or once the stream turned out not to be FLV.
    [[nodiscard]] std::optional<FlvPiece> next();
    // What arrived is not an FLV stream; nothing more is read.
    [[nodiscard]] bool failed() const { return _failed; }

private:
    [[nodiscard]] std::optional<FlvPiece> _header();
    [[nodiscard]] std::optional<FlvPiece> _tag();
    [[nodiscard]] std::size_t _available() const { return _buffer.size() - _at; }
    [[nodiscard]] FlvPiece _take(std::size_t size);
    // The tag's 32-bit time, counted on across its wrap every 49.7 days.
    [[nodiscard]] std::int64_t _unwrap(std::uint32_t ms);

    std::vector<std::uint8_t> _buffer;
    std::size_t _at = 0;
    bool _headerRead = false;
    bool _failed = false;
    std::optional<std::uint32_t> _lastMs;
    std::int64_t _wraps = 0;
};

} // namespace beamup
