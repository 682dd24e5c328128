#pragma once

#include "connection.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include <sys/socket.h>

using SSL = struct ssl_st;

namespace beamup {

// A non-blocking TCP connection to an ingest, in TLS for an rtmps:// one (its certificate checked
// against the given authorities and its host's name or address). TLS goes through memory, so that
// this socket writes every byte itself and knows at what byte of the connection each write of
// the caller's ended: what the ingest's system acknowledged is told in the caller's bytes, on
// rtmp:// and rtmps:// alike. The system keeps little of the stream unsent (`kUnsentBytes`): what
// can't go yet waits with the caller, who can still leave it out.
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
    // The ingest's system took the connection (TLS may still be under way).
    [[nodiscard]] bool reached() const { return _tcpConnected; }

    [[nodiscard]] int fd() const { return _fd; }
    // What to wait for on `fd`: `writing` when the caller has something to write.
    [[nodiscard]] short events(bool writing) const;
    // Goes on connecting, and with what waits to be written, after `fd` was ready.
    void ready(short revents);

    // Once open: writes what it can of `bytes` now; reads what has come, up to `into`'s size.
    // Either may end the connection (closed by the ingest, or failed).
    [[nodiscard]] std::size_t write(std::span<const std::uint8_t> bytes);
    [[nodiscard]] std::size_t read(std::span<std::uint8_t> into);
    // Everything written has been handed to the system.
    [[nodiscard]] bool flushed() const { return _cipherOut.empty(); }
    // From now on the system takes all that is written, however much of it waits unsent: at the
    // end of the stream nothing more is left out, and the goodbye must not wait.
    void takeAll();
    // Closes its side once everything written has gone to the system (with TLS's own goodbye
    // first): the ingest gets the end of the stream after all of it. It may still read.
    void finish();
    // Its side is closed.
    [[nodiscard]] bool finished() const { return _finished; }
    // Ends the connection at once, dropping what its system still holds for the ingest.
    void abort();

    // How far what was written has got, in the caller's bytes.
    [[nodiscard]] Connection::Progress progress();

private:
    // A write of the caller's: where it ended in the caller's bytes and in the connection's.
    struct Record {
        std::uint64_t plainEnd = 0;
        std::uint64_t wireEnd = 0;
    };

    void _handshake();
    // Handles an OpenSSL result that is not success; true when the call may be tried again.
    bool _tlsWait(int result, const char *what);
    // Takes what TLS made to send, and sends what the system takes of it.
    void _collect();
    void _send();
    // Gives TLS what the system has received; false when nothing came.
    bool _receive();
    void _shutDownOnceFlushed();
    // The caller's bytes that lie wholly before `wire`, a byte of the connection; beyond what was
    // written, the connection's bytes count as the caller's.
    [[nodiscard]] std::uint64_t _plainBefore(std::uint64_t wire) const;
    void _fail(std::string why);

    bool _secure;
    std::string _host;
    std::string _caFile;
    int _fd = -1;
    SSL *_ssl = nullptr;
    Status _status = Status::connecting;
    bool _tcpConnected = false;
    bool _finishing = false;
    bool _finished = false;
    std::string _failure;
    // With TLS: what it made that the system has yet to take, and how many bytes of the
    // connection it has made in all; each write's end, from the newest one the ingest's system
    // has acknowledged on.
    std::vector<std::uint8_t> _cipherOut;
    std::uint64_t _wireMade = 0;
    std::uint64_t _plainWritten = 0;
    std::deque<Record> _records;
};

} // namespace beamup
