#pragma once

#include "amf0.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace beamup {

// What an ingest says of a call in an `onStatus` or an `_error`: its level, its code and its own
// words, all as it sent them.
struct IngestStatus {
    std::string level;
    std::string code;
    std::string description;

    // The most of an ingest's code or words that goes into a line of the log, in characters.
    static constexpr std::size_t kMostSaid = 200;

    // The status an answer's information object carries; what it doesn't say is empty.
    [[nodiscard]] static IngestStatus of(const amf0::Value &info);

    [[nodiscard]] bool error() const { return level == "error"; }
    // The connection is refused (NetConnection.Connect.Rejected or .Failed).
    [[nodiscard]] bool refusesConnection() const;
    // The publish is refused because the stream's name is published already: the code that means
    // it (NetStream.Publish.BadName), or words that say it ("Already publishing").
    [[nodiscard]] bool alreadyPublishing() const;
    // The code and the words, "code (words)", as one line of the log: without control characters
    // or terminal escapes, without what isn't UTF-8, each at most `kMostSaid` characters (cut
    // with "…"), and with the stream's name `stream`, which is its key, said as "<key>".
    [[nodiscard]] std::string text(std::string_view stream) const;
};

} // namespace beamup
