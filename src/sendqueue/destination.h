#pragma once

#include "connection.h"
#include "delivery.h"
#include "destination_watch.h"
#include "flv_tag_reader.h"
#include "send_queue.h"
#include "send_queue_report.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <poll.h>

namespace beamup {

// One destination of the broadcast: its FLV stream as the broadcast writes it (read from a
// descriptor), its send queue, and its connections to the ingest, made by the factory it is
// given.
//
// While nothing gets through, new connections are tried beside the old one, begun one after the
// other so that one of them always tries to reach the ingest, and whichever takes the stream
// first carries it on, from a key frame. Connections that reach the ingest and get nothing
// through are tried again at a pace that slows each time; a refusal of the stream is asked
// again slowly. The destination is given up when its first connection can't reach the ingest,
// or when nothing has got through for far longer than a dead spot: its stream is then read no
// more, so the broadcast's write into it fails and the broadcast drops the output.
class Destination {
public:
    struct Settings {
        SendQueue::Limits queue;
        DestinationWatch::Limits watch;
        // How long an ingest gets to answer the greeting, on each of its addresses, and then the
        // publish.
        std::int64_t answerMs = 8000;
        // The same for each new connection while nothing gets through.
        std::int64_t freshAnswerMs = 5000;
        // How often a new connection is begun while nothing gets through and none reaches the
        // ingest: each one's system tries again later and later, so begun one after the other
        // they keep trying. Once connections in a row reach the ingest and get nothing through,
        // the second one after waits this long, then twice as long for each such one more.
        std::int64_t retryMs = 1000;
        // How long after the ingest refused the stream it is asked again, then twice as long.
        std::int64_t refusedRetryMs = 5000;
        // How long what waits may still go out once the broadcast has ended, before the goodbye;
        // with the goodbye's own time (`kGoodbyeMs`), well within the 3 s the program gives the
        // send queue at a broadcast's end.
        std::int64_t endingMs = 2000;
    };

    // The most new connections tried at once.
    static constexpr int kMostAttempts = 5;
    // The longest wait before the ingest is asked again.
    static constexpr std::int64_t kLongestWaitMs = 30000;
    // How long a connection carries the stream before its end no longer slows the next ones.
    static constexpr std::int64_t kSteadyMs = 30000;
    // How long after the old connection was let go for its publish the next asks.
    static constexpr std::int64_t kLetGoMs = 200;
    // How long the ingest gets to close its side once the goodbye was said; what the system still
    // holds for it goes on after that without this program.
    static constexpr std::int64_t kGoodbyeMs = 500;

    // `where` names the ingest in what it says (never with the stream's key); `say` takes the
    // lines for the log.
    Destination(int output, std::string where, int in, const Settings &settings, Connection::Factory connections,
                std::function<void(const std::string &)> say, std::int64_t now);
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
    void _currentFailed(std::int64_t now);
    void _attemptFailed(const Connection &attempt, std::int64_t now);
    // A connection that reached the ingest got nothing through: the next waits longer.
    void _missed(std::int64_t now);
    void _refusedBy(const Connection &connection, std::int64_t now);
    void _takeOver(std::unique_ptr<Connection> attempt, std::int64_t now);
    // Lets the current connection go: once given up or replaced, at once.
    void _dropCurrent(bool abort, std::int64_t now);
    // What the connection let go had sent and never delivered, when the next begins at `resumeMs`.
    void _abandon(std::optional<std::int64_t> resumeMs);
    void _begin(std::int64_t now);
    [[nodiscard]] bool _stuck(std::int64_t now) const;
    void _feed();
    // Follows what the current connection's ingest has taken.
    void _follow(std::int64_t now);
    // What the ingest missed so far.
    [[nodiscard]] std::int64_t _missedMs() const { return _queue.droppedMs() + _abandonedMs; }
    // Tells the log that the destination fares otherwise.
    void _tell(DestinationWatch::State was, DestinationWatch::State now);
    void _finish(std::int64_t now);
    void _giveUp(const std::string &why, SendQueueReport::Why kind);
    void _closeInput();

    int _output;
    std::string _where;
    int _in;
    Settings _settings;
    Connection::Factory _connectionsMade;
    std::function<void(const std::string &)> _say;
    FlvTagReader _reader;
    SendQueue _queue;
    DestinationWatch _watch;
    // The connection that carries the stream, or is to; and new ones that may take it over.
    std::unique_ptr<Connection> _current;
    std::vector<std::unique_ptr<Connection>> _fresh;
    // A connection has taken the stream.
    bool _begun = false;
    // Before that, the current connection waits, greeted, for the broadcast to begin; or none
    // does, and the next is made once it has begun.
    bool _currentWaits = false;
    bool _awaitBroadcast = false;
    // Raised for every connection that takes the stream.
    int _connection = 0;
    // When the current connection took the stream, and whether the ingest has taken pictures or
    // sound of it.
    std::int64_t _currentSince = 0;
    bool _currentDelivered = false;
    // The stream's start goes first on the current connection, at its first picture's time.
    bool _startDue = false;
    // What the current connection, or the last one until another takes over, has delivered.
    Delivery _delivery;
    // What the ingest had missed when nothing began to get through.
    std::int64_t _heldUpMissedMs = 0;
    // What connections let go had sent that never arrived.
    std::int64_t _abandonedMs = 0;
    // When the next connection may be begun; connections in a row that reached the ingest and got
    // nothing through, and refusals in a row.
    std::int64_t _nextAttempt = 0;
    int _misses = 0;
    int _refusals = 0;
    // The ingest refuses the stream (it is told so); its last word was a refusal of any kind,
    // one because the stream is published already too.
    bool _refused = false;
    bool _refusedLast = false;
    // Why new connections don't reach the ingest, as last told.
    std::string _unreachedTold;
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
