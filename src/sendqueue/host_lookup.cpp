/*
 * Finds a host's addresses for a stream connection without blocking the caller. A numeric address
 * is parsed at once in the constructor. A name is resolved on a detached thread, which stores its
 * result in a mutex-guarded shared block and then writes one byte to a non-blocking pipe. The
 * caller polls the pipe's read end, and done() copies the result out once that byte has arrived.
 */
#include "host_lookup.h"

#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

namespace beamup {

// Owned jointly by the object and its thread, so the thread can still store its result after the
// HostLookup has been destroyed.
struct HostLookup::Shared {
    std::mutex mutex;
    std::vector<Address> addresses;
    std::string failure;
};

namespace {

// The host's addresses for a stream connection to `port`, or why there are none.
std::string lookUp(const std::string &host, std::uint16_t port, int flags, std::vector<HostLookup::Address> &addresses)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | flags;
    addrinfo *found = nullptr;
    const int error = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (error != 0)
        return ::gai_strerror(error);
    for (const addrinfo *at = found; at; at = at->ai_next) {
        HostLookup::Address address;
        if (at->ai_addrlen > sizeof(address.address))
            continue;
        std::memcpy(&address.address, at->ai_addr, at->ai_addrlen);
        address.length = at->ai_addrlen;
        addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    // An empty string means success; a look-up whose every address was too large for
    // sockaddr_storage still fails, as "no address".
    return addresses.empty() ? "no address" : "";
}

} // namespace

HostLookup::HostLookup(const std::string &host, std::uint16_t port)
{
    // With AI_NUMERICHOST getaddrinfo fails at once on a name instead of resolving it, so only a
    // literal address finishes here.
    if (lookUp(host, port, AI_NUMERICHOST, _addresses).empty()) {
        _done = true;
        return;
    }
    _addresses.clear();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        _done = true;
        _failure = "no pipe for the look-up";
        return;
    }
    _fd = ends[0];
    _shared = std::make_shared<Shared>();
    // A look-up can't be called off: the thread ends by itself, and only tells what it found to
    // whoever still listens.
    std::thread([shared = _shared, host, port, done = ends[1]] {
        std::vector<Address> addresses;
        const std::string failure = lookUp(host, port, 0, addresses);
        {
            const std::lock_guard lock(shared->mutex);
            shared->addresses = std::move(addresses);
            shared->failure = failure;
        }
        const char byte = 1;
        (void)!::write(done, &byte, 1);
        ::close(done);
    }).detach();
}

HostLookup::~HostLookup()
{
    if (_fd >= 0)
        ::close(_fd);
}

bool HostLookup::done()
{
    if (_done)
        return true;
    char byte = 0;
    // The pipe is non-blocking, so a read before the thread has written returns at once without a
    // byte, and done() stays false.
    if (::read(_fd, &byte, 1) != 1)
        return false;
    const std::lock_guard lock(_shared->mutex);
    _addresses = _shared->addresses;
    _failure = _shared->failure;
    _done = true;
    return true;
}

} // namespace beamup
