#include "ingest_status.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace beamup {

namespace {

constexpr char kEscape = 0x1b;

// The character that begins at `at`, and how many bytes it takes; none (taking one byte) where
// no well-formed UTF-8 character begins.
std::optional<char32_t> characterAt(std::string_view text, std::size_t at, std::size_t &size)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size = 1;
    if (lead < 0x80)
        return lead;
    std::size_t length = 0;
    char32_t c = 0;
    char32_t least = 0;
    if ((lead & 0xe0) == 0xc0) {
        length = 2;
        c = lead & 0x1f;
        least = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3;
        c = lead & 0x0f;
        least = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4;
        c = lead & 0x07;
        least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (at + length > text.size())
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80)
            return std::nullopt;
        c = c << 6 | (byte(at + i) & 0x3f);
    }
    // Overlong forms, UTF-16's surrogates and what lies beyond Unicode are not characters.
    if (c < least || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
        return std::nullopt;
    size = length;
    return c;
}

// Where the terminal escape that begins at `at` (its ESC) ends.
std::size_t pastEscape(std::string_view text, std::size_t at)
{
    const auto within = [&](std::size_t i, char low, char high) { return i < text.size() && text[i] >= low && text[i] <= high; };
    ++at;
    if (at >= text.size())
        return at;
    const char kind = text[at];
    if (kind == '[') {
        // A control sequence: parameters, then a final byte.
        ++at;
        while (within(at, 0x20, 0x3f))
            ++at;
        return within(at, 0x40, 0x7e) ? at + 1 : at;
    }
    if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
        // A string for the terminal, up to BEL or the string terminator (ESC \).
        for (++at; at < text.size(); ++at) {
            if (text[at] == 0x07)
                return at + 1;
            if (text[at] == kEscape)
                return at + 1 < text.size() && text[at + 1] == '\\' ? at + 2 : at;
        }
        return at;
    }
    // Any other: intermediates, then a final byte.
    while (within(at, 0x20, 0x2f))
        ++at;
    return within(at, 0x30, 0x7e) ? at + 1 : at;
}

// `text` as one line: line breaks and tabs as a space, other control characters (C0, DEL and
// C1), terminal escapes and what isn't UTF-8 left out.
std::string oneLine(std::string_view text)
{
    std::string line;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t size = 1;
        const std::optional<char32_t> c = characterAt(text, at, size);
        if (c == char32_t(kEscape)) {
            at = pastEscape(text, at);
            continue;
        }
        if (c == U'\n' || c == U'\r' || c == U'\t') {
            if (!line.empty() && line.back() != ' ')
                line += ' ';
        } else if (c && *c >= 0x20 && (*c < 0x7f || *c >= 0xa0)) {
            line.append(text.substr(at, size));
        }
        at += size;
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

// `line` cut after `most` characters, the cut marked.
std::string bounded(std::string line, std::size_t most)
{
    std::size_t characters = 0;
    for (std::size_t at = 0; at < line.size(); ++at) {
        if ((static_cast<unsigned char>(line[at]) & 0xc0) == 0x80)
            continue;
        if (characters++ == most) {
            line.resize(at);
            return line + "…";
        }
    }
    return line;
}

void replaceAll(std::string &text, std::string_view what, std::string_view with)
{
    if (what.empty())
        return;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// An ingest's words for the log; the stream's name, and that name without its query, said as
// "<key>".
std::string said(std::string_view words, std::string_view stream)
{
    std::string line = oneLine(words);
    replaceAll(line, stream, "<key>");
    replaceAll(line, stream.substr(0, stream.find('?')), "<key>");
    return bounded(std::move(line), IngestStatus::kMostSaid);
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

} // namespace

IngestStatus IngestStatus::of(const amf0::Value &info)
{
    return {.level = info.property("level").value_or(""),
            .code = info.property("code").value_or(""),
            .description = info.property("description").value_or("")};
}

bool IngestStatus::refusesConnection() const
{
    return code == "NetConnection.Connect.Rejected" || code == "NetConnection.Connect.Failed";
}

bool IngestStatus::alreadyPublishing() const
{
    return code == "NetStream.Publish.BadName" || lower(description).find("already publishing") != std::string::npos;
}

std::string IngestStatus::text(std::string_view stream) const
{
    std::string line = said(code, stream);
    if (line.empty())
        line = "no code";
    if (const std::string words = said(description, stream); !words.empty())
        line += " (" + words + ")";
    return line;
}

} // namespace beamup
