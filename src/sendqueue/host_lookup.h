#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace beamup {

// The addresses of an ingest's host, looked up without holding anybody up: an address given as
// numbers at once, a name on a thread of its own, whose end the descriptor `fd` tells.
class HostLookup {
public:
    struct Address {
        sockaddr_storage address{};
        socklen_t length = 0;
    };

    HostLookup(const std::string &host, std::uint16_t port);
    ~HostLookup();
    HostLookup(const HostLookup &) = delete;
    HostLookup &operator=(const HostLookup &) = delete;

    // Readable once the look-up has ended; -1 when it had ended at once.
    [[nodiscard]] int fd() const { return _fd; }
    // Whether the look-up has ended; then its addresses, or why there are none.
    [[nodiscard]] bool done();
    [[nodiscard]] const std::vector<Address> &addresses() const { return _addresses; }
    [[nodiscard]] const std::string &failure() const { return _failure; }

private:
    struct Shared;

    std::shared_ptr<Shared> _shared;
    int _fd = -1;
    bool _done = false;
    std::vector<Address> _addresses;
    std::string _failure;
};

} // namespace beamup
