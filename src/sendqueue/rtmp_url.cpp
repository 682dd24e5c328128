#include "rtmp_url.h"

#include <charconv>

namespace beamup {

std::optional<RtmpUrl> RtmpUrl::parse(std::string_view url)
{
    RtmpUrl parsed;
    if (url.starts_with("rtmps://")) {
        parsed.secure = true;
        parsed.port = 443;
        url.remove_prefix(8);
    } else if (url.starts_with("rtmp://")) {
        url.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    const std::size_t slash = url.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    std::string_view authority = url.substr(0, slash);
    std::string_view path = url.substr(slash + 1);
    // Logins in the address are not something an ingest of a stream key asks for.
    if (authority.find('@') != std::string_view::npos)
        return std::nullopt;
    std::string_view portText;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        parsed.host = authority.substr(1, close - 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            portText = rest.substr(1);
        }
    } else {
        const std::size_t colon = authority.rfind(':');
        parsed.host = authority.substr(0, colon);
        if (colon != std::string_view::npos)
            portText = authority.substr(colon + 1);
    }
    if (parsed.host.empty())
        return std::nullopt;
    if (!portText.empty()) {
        unsigned port = 0;
        const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (error != std::errc() || end != portText.data() + portText.size() || port == 0 || port > 65535)
            return std::nullopt;
        parsed.port = std::uint16_t(port);
    }

    const std::size_t first = path.find('/');
    if (first == std::string_view::npos)
        return std::nullopt;
    // "/app/instance/stream": a second folder belongs to the application, unless what follows the
    // first has a colon before its next slash ("/app/mp4:folder/stream").
    const std::size_t second = path.find('/', first + 1);
    const std::size_t colon = path.find(':', first + 1);
    const std::size_t appEnd = second == std::string_view::npos || (colon != std::string_view::npos && colon < second)
                                   ? first
                                   : second;
    parsed.app = path.substr(0, appEnd);
    parsed.stream = path.substr(appEnd + 1);
    if (parsed.app.empty() || parsed.stream.empty())
        return std::nullopt;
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
