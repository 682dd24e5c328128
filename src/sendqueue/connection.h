#pragma once

#include "flv_tag_reader.h"
#include "rtmp_publish.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace beamup {

// One connection of a destination to its ingest, as the destination drives it: from finding the
// ingest to the goodbye. `IngestConnection` is the real one, over a socket; the destination is
// given a factory that makes them, so that its rules can be tried on connections of a script.
class Connection {
public:
    enum class State {
        // Looking up the host, or connecting to one of its addresses.
        connecting,
        // The ingest's system took the connection: the greeting is under way.
        greeting,
        // Ready to publish.
        ready,
        // The publish is asked for.
        publishing,
        // The ingest takes the stream.
        live,
        // The goodbye is said; the connection is closing, or closed.
        ending,
        // Closed, after its goodbye or without one.
        ended,
        failed,
    };

    // How far what this connection said has got, counted in what it said (what went through TLS
    // on an rtmps:// connection is counted before TLS).
    struct Progress {
        // What the ingest's system acknowledged.
        std::uint64_t acknowledged = 0;
        // The far edge of the window the ingest's system offered with that: it moves on as the
        // ingest reads, and stands still while it doesn't. 0 when the system doesn't tell.
        std::uint64_t windowEdge = 0;
        // What has left for the ingest: acknowledged, or sent and on its way.
        std::uint64_t sentOut = 0;
    };

    // Makes a connection that begins at `now` (milliseconds of the caller's steady clock) and
    // whose greeting, on each address tried, and then its publish, get `answerMs` each.
    using Factory = std::function<std::unique_ptr<Connection>(std::int64_t now, std::int64_t answerMs)>;

    Connection() = default;
    virtual ~Connection() = default;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    [[nodiscard]] virtual State state() const = 0;
    // The ingest's system took the connection at some point.
    [[nodiscard]] virtual bool reached() const = 0;
    // Once failed: why, for the log (never with the stream's key), and how the ingest took part.
    [[nodiscard]] virtual const std::string &failure() const = 0;
    [[nodiscard]] virtual RtmpPublish::Fault fault() const = 0;

    // What to wait for: a descriptor (-1 for none) and its events.
    [[nodiscard]] virtual int fd() const = 0;
    [[nodiscard]] virtual short events() const = 0;
    // Goes on after its descriptor was ready, or its time came.
    virtual void handle(short revents, std::int64_t now) = 0;
    virtual void tick(std::int64_t now) = 0;

    // Asks the ingest to take the stream, once ready.
    virtual void publish(std::int64_t now) = 0;
    // Takes the next piece of the stream now.
    [[nodiscard]] virtual bool wantsMore() const = 0;
    virtual void send(const FlvPiece &piece) = 0;
    // Ends the publish: what was given goes out, then the goodbye, then the connection is closed
    // from this side; it is ended once the ingest closed it too, or `until` came.
    virtual void goodbye(std::int64_t now, std::int64_t until) = 0;
    // Closes the connection at once, dropping what its system still holds for the ingest: for a
    // connection given up or replaced.
    virtual void abort() = 0;

    // All this connection has said to the ingest so far, in bytes, written or still waiting.
    [[nodiscard]] virtual std::uint64_t said() const = 0;
    [[nodiscard]] virtual Progress progress() = 0;
    // What the conversation noted for the log since it was last asked (answers the ingest gave to
    // what it needn't have known).
    [[nodiscard]] virtual std::vector<std::string> takeNotes() = 0;
};

} // namespace beamup
