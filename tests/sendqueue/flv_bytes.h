#pragma once

#include <cstdint>
#include <vector>

namespace beamup::test {

// The pieces of an FLV stream as FFmpeg writes them, for the send queue's tests.
namespace flv {

using Bytes = std::vector<std::uint8_t>;

// The stream's header with audio and video, and the first (empty) tag size.
inline Bytes header()
{
    return {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
}

// A tag of `type` at `ms` with `body`, padded to `size` bytes of body when that is larger.
inline Bytes tag(std::uint8_t type, std::uint32_t ms, Bytes body, std::size_t size = 0)
{
    if (body.size() < size)
        body.resize(size, 0x55);
    const std::uint32_t n = std::uint32_t(body.size());
    const std::uint32_t total = 11 + n;
    Bytes bytes;
    bytes.reserve(total + 4);
    for (const std::uint8_t byte : {type, std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n), std::uint8_t(ms >> 16),
                                    std::uint8_t(ms >> 8), std::uint8_t(ms), std::uint8_t(ms >> 24), std::uint8_t(0),
                                    std::uint8_t(0), std::uint8_t(0)})
        bytes.push_back(byte);
    bytes.insert(bytes.end(), body.begin(), body.end());
    for (const int shift : {24, 16, 8, 0})
        bytes.push_back(std::uint8_t(total >> shift));
    return bytes;
}

inline Bytes script(std::uint32_t ms = 0) { return tag(18, ms, {2, 0, 10, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a'}); }
inline Bytes avcHeader() { return tag(9, 0, {0x17, 0, 0, 0, 0, 1, 0x64}); }
inline Bytes aacHeader() { return tag(8, 0, {0xaf, 0, 0x12, 0x10}); }
// An H.264 picture; a key frame begins a group of pictures.
inline Bytes picture(std::uint32_t ms, bool key, std::size_t size = 64)
{
    return tag(9, ms, {std::uint8_t(key ? 0x17 : 0x27), 1, 0, 0, 0}, size);
}
inline Bytes sound(std::uint32_t ms, std::size_t size = 32) { return tag(8, ms, {0xaf, 1}, size); }

inline void append(Bytes &to, const Bytes &bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// The start FFmpeg writes: header, metadata, the two sequence headers.
inline Bytes start()
{
    Bytes bytes = header();
    append(bytes, script());
    append(bytes, avcHeader());
    append(bytes, aacHeader());
    return bytes;
}

// `seconds` of a broadcast from `fromMs` on: 30 pictures a second with a key frame every 2 s, and
// a piece of sound every 23 ms, in time order.
inline Bytes media(std::uint32_t fromMs, std::uint32_t seconds, std::size_t pictureSize = 64)
{
    Bytes bytes;
    std::uint32_t sound = fromMs;
    for (std::uint32_t frame = 0; frame < seconds * 30; ++frame) {
        const std::uint32_t ms = fromMs + frame * 1000 / 30;
        while (sound <= ms) {
            append(bytes, flv::sound(sound));
            sound += 23;
        }
        append(bytes, picture(ms, ms % 2000 < 1000 / 30, pictureSize));
    }
    return bytes;
}

// The broadcast from `fromMs` up to `toMs`, as `media` makes it.
inline Bytes mediaBetween(std::uint32_t fromMs, std::uint32_t toMs, std::size_t pictureSize = 64)
{
    Bytes bytes;
    for (std::uint32_t frame = (fromMs * 30 + 999) / 1000; frame * 1000 / 30 < toMs; ++frame) {
        const std::uint32_t ms = frame * 1000 / 30;
        for (std::uint32_t sound = (ms + 22) / 23 * 23; sound < ms + 1000 / 30 && sound < toMs; sound += 23)
            append(bytes, flv::sound(sound));
        append(bytes, picture(ms, ms % 2000 < 1000 / 30, pictureSize));
    }
    return bytes;
}

} // namespace flv

} // namespace beamup::test
