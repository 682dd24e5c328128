#pragma once

#include "host_lookup.h"
#include "ingest_socket.h"
#include "rtmp_publish.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace beamup {

// One connection of a destination to its RTMP ingest, from the look-up of its host to the
// goodbye: the socket and the conversation on it, with a time limit on the greeting and on the
// publish, so that an ingest that doesn't answer fails in seconds.
class IngestConnection {
public:
    enum class State {
        // Looking up, connecting, greeting.
        greeting,
        // Ready to publish.
        ready,
        // The publish is asked for.
        publishing,
        // The ingest takes the stream.
        live,
        // The goodbye is said and written; the connection is closed.
        ended,
        failed,
    };

    // What the conversation may hold unwritten before the next piece is given to it.
    static constexpr std::size_t kUnwrittenBytes = 64 * 1024;

    // Begins at `now` (milliseconds of the caller's steady clock); the greeting and then the
    // publish each get `answerMs`.
    IngestConnection(const RtmpUrl &url, const std::string &caFile, std::int64_t now, std::int64_t answerMs);

    [[nodiscard]] State state() const { return _state; }
    [[nodiscard]] const std::string &failure() const { return _failure; }

    // What to wait for: a descriptor (-1 for none) and its events.
    [[nodiscard]] int fd() const;
    [[nodiscard]] short events() const;
    // Goes on after its descriptor was ready, or its time came.
    void handle(short revents, std::int64_t now);
    void tick(std::int64_t now);

    void publish(std::int64_t now);
    // Takes the next piece of the stream now.
    [[nodiscard]] bool wantsMore() const;
    void send(const FlvPiece &piece);
    // Says goodbye once what waits has been written, then closes.
    void goodbye();
    // Ends the connection at once.
    void abort();

    // All this connection has said to the ingest so far, in bytes, written or still waiting.
    [[nodiscard]] std::uint64_t said() const { return _publish.said(); }
    // What the ingest has taken of this connection (see IngestSocket::taken), and what its system
    // has yet to acknowledge.
    [[nodiscard]] std::uint64_t taken();
    [[nodiscard]] std::size_t unacknowledged() const;
    [[nodiscard]] std::size_t onItsWay() const;

private:
    void _connectNext();
    void _converse();
    void _fail(const std::string &why);

    RtmpUrl _url;
    std::string _caFile;
    std::int64_t _answerMs;
    std::int64_t _deadline;
    State _state = State::greeting;
    std::string _failure;
    std::unique_ptr<HostLookup> _lookup;
    std::size_t _nextAddress = 0;
    std::unique_ptr<IngestSocket> _socket;
    RtmpPublish _publish;
    bool _saidHello = false;
    bool _leaving = false;
};

} // namespace beamup
