#pragma once

#include "connection.h"
#include "host_lookup.h"
#include "ingest_socket.h"
#include "rtmp_publish.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace beamup {

// One connection of a destination to its RTMP ingest over a socket, from the look-up of its host
// to the goodbye, with a time limit on each step: the look-up, the greeting on each of the host's
// addresses, the wait for the broadcast once greeted, the publish.
class IngestConnection final : public Connection {
public:
    // What the conversation may hold unwritten before the next piece is given to it, and before
    // more of what the ingest says is read: an ingest that doesn't read what it is sent is not
    // fed more.
    static constexpr std::size_t kUnwrittenBytes = 64 * 1024;
    // The most of what the ingest says that is read in one go, so that no ingest holds the others up.
    static constexpr std::size_t kReadBytes = 64 * 1024;
    // How long a greeted connection waits for the broadcast to begin before it ends, so that the
    // one that publishes is never an old one the ingest or the way to it may have forgotten.
    static constexpr std::int64_t kReadyMs = 20000;

    // The addresses a destination's connections found for its host, and when.
    struct KnownAddresses {
        std::vector<HostLookup::Address> addresses;
        std::int64_t foundAt = 0;
    };
    // How long addresses found stay good for the next connections: a connection tried while
    // nothing gets through doesn't wait for a look-up across a link that is down.
    static constexpr std::int64_t kAddressesKeepMs = 10 * 60 * 1000;

    // Connections to `url`, whose certificates (rtmps://) are checked against `caFile`; they share
    // the addresses found for its host.
    [[nodiscard]] static Factory factory(const RtmpUrl &url, const std::string &caFile);

    IngestConnection(const RtmpUrl &url, const std::string &caFile, std::int64_t now, std::int64_t answerMs,
                     std::shared_ptr<KnownAddresses> known = std::make_shared<KnownAddresses>());

    [[nodiscard]] State state() const override { return _state; }
    [[nodiscard]] bool reached() const override { return _reached; }
    [[nodiscard]] const std::string &failure() const override { return _failure; }
    [[nodiscard]] RtmpPublish::Fault fault() const override { return _publish.fault(); }

    [[nodiscard]] int fd() const override;
    [[nodiscard]] short events() const override;
    void handle(short revents, std::int64_t now) override;
    void tick(std::int64_t now) override;

    void publish(std::int64_t now) override;
    [[nodiscard]] bool wantsMore() const override;
    void send(const FlvPiece &piece) override;
    void goodbye(std::int64_t now, std::int64_t until) override;
    void abort() override;

    [[nodiscard]] std::uint64_t said() const override { return _publish.said(); }
    [[nodiscard]] Progress progress() override;
    [[nodiscard]] std::vector<std::string> takeNotes() override { return _publish.takeNotes(); }

private:
    void _lookedUp(std::int64_t now);
    void _connectNext(std::int64_t now);
    void _converse();
    void _write();
    void _fail(const std::string &why);

    RtmpUrl _url;
    std::string _caFile;
    std::int64_t _answerMs;
    // The time when it was last told it.
    std::int64_t _now;
    // When the present step runs out of time.
    std::int64_t _deadline;
    bool _waitsReady = false;
    State _state = State::connecting;
    std::string _failure;
    std::shared_ptr<KnownAddresses> _known;
    std::unique_ptr<HostLookup> _lookup;
    std::vector<HostLookup::Address> _addresses;
    std::size_t _nextAddress = 0;
    std::unique_ptr<IngestSocket> _socket;
    RtmpPublish _publish;
    bool _reached = false;
    bool _saidHello = false;
};

} // namespace beamup
