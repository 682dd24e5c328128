#pragma once

#include "destination_watch.h"
#include "flv_tag_reader.h"
#include "ingest_connection.h"
#include "rtmp_url.h"
#include "send_queue.h"
#include "send_queue_report.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <poll.h>

namespace beamup {

// One destination of the broadcast: its FLV stream as the broadcast writes it (read from a
// descriptor), its send queue, and its connection to the ingest. While nothing gets through, a new
// connection is tried beside the old one every few seconds, and whichever connection takes the
// stream first carries it on, from a key frame. The destination is given up when its first
// connection fails, or when nothing has got through for far longer than a dead spot: its stream is
// then read no more, so the broadcast's write into it fails and the broadcast drops the output.
class Destination {
public:
    struct Settings {
        // The authorities an rtmps:// ingest's certificate is checked against.
        std::string caFile;
        SendQueue::Limits queue;
        DestinationWatch::Limits watch;
        // How long an ingest gets to answer the greeting, and then the publish.
        std::int64_t answerMs = 8000;
        // The same for a new connection while nothing gets through, and how long after one failed
        // the next is tried.
        std::int64_t freshAnswerMs = 5000;
        std::int64_t retryMs = 1000;
        // How long what waits may still go out once the broadcast has ended, before the goodbye,
        // and then how long the goodbye may take: together well within the time the program gives
        // the send queue at a broadcast's end.
        std::int64_t endingMs = 1000;
    };

    // `say` takes the lines for the log.
    Destination(int output, RtmpUrl url, int in, const Settings &settings, std::function<void(const std::string &)> say,
                std::int64_t now);
    ~Destination();
    Destination(const Destination &) = delete;
    Destination &operator=(const Destination &) = delete;

    [[nodiscard]] int output() const { return _output; }
    // Its stream has ended and its goodbye is said, or it was given up: nothing more to do.
    [[nodiscard]] bool done() const { return _done; }

    // Appends what it waits for; `handle` gets the same entries back once `poll` has filled them.
    void want(std::vector<pollfd> &polls) const;
    void handle(std::span<const pollfd> polls, std::int64_t now);
    // Goes on with what needs no descriptor: time limits, judgement, the next pieces.
    void step(std::int64_t now);
    // Ends its stream as if the broadcast had ended.
    void end(std::int64_t now);

    [[nodiscard]] SendQueueReport report() const;

private:
    void _read(std::int64_t now);
    void _connections(std::int64_t now);
    void _feed();
    // Follows what the connection's ingest has taken.
    void _taken();
    // What the ingest missed so far.
    [[nodiscard]] std::int64_t _missedMs() const { return _queue.droppedMs() + _abandonedMs; }
    // Tells the log that the destination fares otherwise.
    void _tell(DestinationWatch::State was, DestinationWatch::State now);
    void _finish(std::int64_t now);
    void _giveUp(const std::string &why, SendQueueReport::Why kind);
    void _closeInput();

    int _output;
    RtmpUrl _url;
    int _in;
    Settings _settings;
    std::function<void(const std::string &)> _say;
    FlvTagReader _reader;
    SendQueue _queue;
    DestinationWatch _watch;
    std::unique_ptr<IngestConnection> _current;
    std::unique_ptr<IngestConnection> _fresh;
    // Raised for every connection that takes the stream.
    int _connection = 0;
    bool _everLive = false;
    // What the ingest had missed when nothing began to get through.
    std::int64_t _heldUpMissedMs = 0;
    // The pictures and sound the connection has sent and the ingest has yet to take: where each
    // ends in what the connection said, its time, and how much the queue had left out by then
    // (what it leaves out between two of them never went to the connection). Bytes of TLS make
    // the ends a little early; what they tell is good to a fraction of a second.
    struct Sent {
        std::uint64_t end = 0;
        std::int64_t ms = 0;
        std::int64_t droppedMs = 0;
    };
    std::deque<Sent> _untaken;
    // The newest picture or sound the ingest has taken on this connection.
    std::optional<Sent> _delivered;
    // What connections given up for new ones had sent that never arrived.
    std::int64_t _abandonedMs = 0;
    std::int64_t _nextAttempt = 0;
    // The broadcast has ended: what waits goes out until then, then the goodbye.
    std::optional<std::int64_t> _endingBy;
    bool _done = false;
    std::optional<SendQueueReport::Why> _givenUp;
    // The bytes the ingest has taken over all the connections so far, and of those the connections
    // before the current one.
    std::uint64_t _takenBytes = 0;
    std::uint64_t _takenEarlier = 0;
};

} // namespace beamup
