#pragma once

#include <QString>

namespace beamup {

// An RTMP destination that the broadcast's FFmpeg writes into a pipe rather than to the network:
// the send queue program (src/sendqueue) reads the stream from that pipe and sends it over a
// connection of its own to the destination's ingest. An ingest that stops taking data then holds
// up only its own connection, while the broadcast, the other destinations, the recording and the
// preview go on. When the program gives the destination up, the broadcast's write into its pipe
// fails and FFmpeg drops that one output as it drops any failing destination.
struct OutputSender {
    // The broadcast writes the stream of sender k into its descriptor kFirstFd + k ("pipe:N"),
    // after the preview's frames (descriptor 3).
    static constexpr int kFirstFd = 4;

    // The broadcast's tee output that feeds the pipe.
    int output = 0;
    // The ingest's address, stream key included.
    QString url;

    friend bool operator==(const OutputSender &, const OutputSender &) = default;
};

// Why the send queue sends nothing more to a destination while the broadcast goes on.
enum class SenderEnd {
    // A fault of the sending part itself: the program ended, or couldn't read what the broadcast
    // wrote.
    fault,
    // Its address can never be sent to.
    address,
    // Its ingest couldn't be reached, or didn't answer as an RTMP ingest does.
    unreachable,
    // Its ingest refused the connection or the stream.
    refused,
    // Nothing got through to it for far longer than a dead spot.
    gone,
};

} // namespace beamup
