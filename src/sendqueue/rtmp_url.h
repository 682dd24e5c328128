#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace beamup {

// Where an RTMP destination is: "rtmp://host[:port]/app/stream" or "rtmps://…" (the scheme in any
// case). The application is the address's first folder (its first two when three or more follow
// the host, as in "/app/instance/stream"), the stream's name the rest, with any query it carries.
struct RtmpUrl {
    bool secure = false;
    std::string host;
    std::uint16_t port = 1935;
    std::string app;
    std::string stream;

    // The address, or the sentence for the user that says why it can never be sent to. The
    // sentence never repeats the address, which carries the stream's key.
    [[nodiscard]] static std::expected<RtmpUrl, std::string> read(std::string_view url);
    // The address of the application, as the connection names it to the ingest.
    [[nodiscard]] std::string tcUrl() const;
    // Host and port, for what the program says of a destination: never its stream's name, which
    // is its key.
    [[nodiscard]] std::string where() const;
};

} // namespace beamup
