#include "rtmp_url.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace beamup {

namespace {

// `text` begins with `prefix`, its letters in any case.
bool beginsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size()
        && std::ranges::equal(text.substr(0, prefix.size()), prefix,
                              [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

} // namespace

std::expected<RtmpUrl, std::string> RtmpUrl::read(std::string_view url)
{
    RtmpUrl parsed;
    if (beginsWith(url, "rtmps://")) {
        parsed.secure = true;
        parsed.port = 443;
        url.remove_prefix(8);
    } else if (beginsWith(url, "rtmp://")) {
        url.remove_prefix(7);
    } else {
        return std::unexpected("The address must begin with rtmp:// or rtmps://.");
    }
    const std::size_t slash = url.find('/');
    std::string_view authority = url.substr(0, slash);
    const std::string_view path = slash == std::string_view::npos ? std::string_view() : url.substr(slash + 1);
    // A stream-key ingest is reached with its key alone: a login has no place in its address.
    if (authority.find('@') != std::string_view::npos)
        return std::unexpected("The server address has a user name or password in it, which Beamup can't send. Use the "
                               "address the service gives, with the stream key in its own field.");
    std::string_view portText;
    bool hasPort = false;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::unexpected("The server address has no host name Beamup can read.");
        parsed.host = authority.substr(1, close - 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::unexpected("The server address has no host name Beamup can read.");
            portText = rest.substr(1);
            hasPort = true;
        }
    } else {
        const std::size_t colon = authority.rfind(':');
        parsed.host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            portText = authority.substr(colon + 1);
            hasPort = true;
        }
    }
    if (parsed.host.empty())
        return std::unexpected("The server address has no host name.");
    if (hasPort) {
        unsigned port = 0;
        const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (portText.empty() || error != std::errc() || end != portText.data() + portText.size() || port == 0
            || port > 65535)
            return std::unexpected("The server address's port must be a number from 1 to 65535.");
        parsed.port = std::uint16_t(port);
    }

    // "/app/instance/stream": a second folder belongs to the application, unless what follows the
    // first has a colon before its next slash ("/app/mp4:folder/stream").
    const std::size_t first = path.find('/');
    const std::size_t second = first == std::string_view::npos ? first : path.find('/', first + 1);
    const std::size_t colon = first == std::string_view::npos ? first : path.find(':', first + 1);
    const std::size_t appEnd = second == std::string_view::npos || (colon != std::string_view::npos && colon < second)
                                   ? first
                                   : second;
    if (appEnd == std::string_view::npos || appEnd == 0)
        return std::unexpected("The server address needs the application's name after the host, as in "
                               "rtmp://host/live.");
    parsed.app = path.substr(0, appEnd);
    parsed.stream = path.substr(appEnd + 1);
    if (parsed.stream.empty())
        return std::unexpected("The address has no stream key at its end.");
    return parsed;
}

std::string RtmpUrl::where() const
{
    const bool bracketed = host.find(':') != std::string::npos;
    return (bracketed ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string RtmpUrl::tcUrl() const
{
    return std::string(secure ? "rtmps://" : "rtmp://") + where() + "/" + app;
}

} // namespace beamup
