#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include <sys/socket.h>

using SSL = struct ssl_st;

namespace beamup {

// A non-blocking TCP connection to an ingest, in TLS for an rtmps:// one (its certificate checked
// against the given authorities and its host's name). It tells what the ingest has taken of what
// was written, so that a connection is judged by what really reached the other end. The system
// keeps little of the stream unsent (`kUnsentBytes`): what can't go yet waits with the caller, who
// can still leave it out.
class IngestSocket {
public:
    enum class Status { connecting, open, closed, failed };

    static constexpr int kUnsentBytes = 128 * 1024;

    // `host` is the name the certificate must carry; `caFile` the authorities it is checked
    // against; a plain connection without `secure`.
    IngestSocket(bool secure, std::string host, std::string caFile);
    ~IngestSocket();
    IngestSocket(const IngestSocket &) = delete;
    IngestSocket &operator=(const IngestSocket &) = delete;

    // Begins connecting; the status tells how it goes.
    void connect(const sockaddr *address, socklen_t length);
    [[nodiscard]] Status status() const { return _status; }
    [[nodiscard]] const std::string &failure() const { return _failure; }

    [[nodiscard]] int fd() const { return _fd; }
    // What to wait for on `fd`: `writing` when something waits to be written.
    [[nodiscard]] short events(bool writing) const;
    // Goes on connecting after `fd` was ready.
    void ready(short revents);

    // Once open: writes what it can of `bytes` now; reads what has come, up to `into`'s size.
    // Either may end the connection (closed by the ingest, or failed).
    [[nodiscard]] std::size_t write(std::span<const std::uint8_t> bytes);
    [[nodiscard]] std::size_t read(std::span<std::uint8_t> into);
    // Ends the connection, with TLS's own goodbye where there is one.
    void close();
    // Ends the connection at once, dropping what its system still holds for the ingest.
    void abort();

    // Bytes the ingest has taken so far: what its system acknowledged, as far as the ingest has
    // read it. An ingest that hangs takes nothing, though its system still acknowledges what fits
    // into its buffer: the window it offers then closes by what it acknowledges, so the window's
    // far edge stands still; what is acknowledged counts only as that edge moves on.
    [[nodiscard]] std::uint64_t taken();
    // Bytes written that its system has not acknowledged yet, and of those the bytes already
    // sent on their way to it.
    [[nodiscard]] std::size_t unacknowledged() const;
    [[nodiscard]] std::size_t onItsWay() const;

private:
    void _handshake();
    // Handles an OpenSSL result that is not success; true when the call may be tried again.
    bool _tlsWait(int result, const char *what);
    void _fail(std::string why);

    bool _secure;
    std::string _host;
    std::string _caFile;
    int _fd = -1;
    SSL *_ssl = nullptr;
    Status _status = Status::connecting;
    bool _tcpConnected = false;
    // What TLS waits for before it can go on.
    bool _tlsWantsWrite = false;
    std::string _failure;
    // The far edge of the window the ingest's system offered when it last took something, and
    // what it had taken then.
    std::uint64_t _windowEdge = 0;
    // The most the window's far edge moves by its rounding alone (the coarsest scale a system
    // may give its window).
    static constexpr std::uint64_t kEdgeRounding = 16 * 1024;
    std::uint64_t _taken = 0;
};

} // namespace beamup
