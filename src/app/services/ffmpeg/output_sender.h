#pragma once

#include <QStringList>

namespace beamup {

// An RTMP destination that the broadcast's FFmpeg writes into a pipe rather than to the network: a
// second FFmpeg, its sender, reads the stream from that pipe and copies it unchanged to the
// destination. An ingest that stops taking data then holds up only its own sender, which also says
// its goodbye to that ingest alone, while the broadcast, the other destinations, the recording and
// the preview go on. When the sender ends, the broadcast's write into its pipe fails and FFmpeg
// drops that one output as it drops any failing destination.
struct OutputSender {
    // The broadcast writes the stream of sender k into its descriptor kFirstFd + k ("pipe:N"),
    // after the preview's frames (descriptor 3).
    static constexpr int kFirstFd = 4;

    // The broadcast's tee output that feeds the pipe.
    int output = 0;
    // The sender's FFmpeg arguments; it reads the stream on its standard input.
    QStringList arguments;

    friend bool operator==(const OutputSender &, const OutputSender &) = default;
};

} // namespace beamup
