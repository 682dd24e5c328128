/*
 * The constructor starts one worker thread that waits for a single client on a loopback port
 * chosen by the system, connects it to the target port and pumps bytes both ways until both
 * directions are done or the destructor asks it to stop. Bytes from the client are released by a
 * budget that grows with the time since the client arrived. Bytes from the server pass as soon as
 * they arrive. The test thread reads the client's ending while the worker writes it.
 */
#pragma once

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace beamup::test {

// A TCP relay on 127.0.0.1 in front of a local server that carries what its one client sends at a
// limited rate, as a link slower than the stream, and everything back at once. Its own buffer is
// small, so the client's system feels the pace. It tells how the client ended its side: with its
// goodbye (FIN), or with a reset.
class PacedRelay {
public:
    // open while the client's side has not ended; fin when recv returned 0; reset when recv failed
    // with ECONNRESET.
    enum class End { open, fin, reset };

    // When creating, binding or listening fails, no thread starts and port() stays 0.
    PacedRelay(quint16 target, qint64 bytesPerSecond) : _target(target), _rate(bytesPerSecond)
    {
        _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The accepted socket inherits this receive buffer from the listener, so the relay holds
        // little of what the client sent beyond what it has paced out.
        const int small = 32 * 1024;
        ::setsockopt(_listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        // Port 0 lets the system pick a free port, which getsockname reads back below.
        sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
        socklen_t length = sizeof address;
        if (::bind(_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(_listener, 1) != 0
            || ::getsockname(_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        _port = ntohs(address.sin_port);
        _thread = std::thread([this] { _run(); });
    }
    ~PacedRelay()
    {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
        ::close(_listener);
    }
    PacedRelay(const PacedRelay &) = delete;
    PacedRelay &operator=(const PacedRelay &) = delete;

    [[nodiscard]] quint16 port() const { return _port; }
    [[nodiscard]] End clientEnd() const { return _end; }

private:
    void _run()
    {
        pollfd accepting{_listener, POLLIN, 0};
        // Waits in 50 ms slices so a stop is noticed even when no client ever comes.
        while (!_stop && ::poll(&accepting, 1, 50) <= 0) {
        }
        if (_stop)
            return;
        const int client = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(_target), .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
        if (client < 0 || server < 0 || ::connect(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(client);
            ::close(server);
            return;
        }
        std::array<char, 64 * 1024> buffer;
        const auto start = std::chrono::steady_clock::now();
        qint64 carried = 0;
        bool serverOpen = true;
        // Runs until the client's side has ended and the server has closed or failed, or a stop is
        // asked.
        while (!_stop && (_end == End::open || serverOpen)) {
            // A negative descriptor makes poll skip that entry, so a finished direction is no
            // longer watched.
            std::array<pollfd, 2> polls{pollfd{_end == End::open ? client : -1, POLLIN, 0}, pollfd{serverOpen ? server : -1, POLLIN, 0}};
            ::poll(polls.data(), polls.size(), 5);
            // At 1000 bytes/s and 2500 ms since the client arrived, due is 2500; with 2000 already
            // carried, at most 500 bytes are read now, and never more than the 64 KiB buffer.
            const qint64 due = _rate * std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count() / 1000;
            if (_end == End::open && due > carried) {
                const ssize_t got = ::recv(client, buffer.data(), std::size_t(std::min<qint64>(qint64(buffer.size()), due - carried)), MSG_DONTWAIT);
                if (got > 0) {
                    carried += got;
                    _sendAll(server, buffer.data(), std::size_t(got));
                } else if (got == 0) {
                    // The client's goodbye is passed on as a half-close, so the server can still
                    // answer.
                    _end = End::fin;
                    ::shutdown(server, SHUT_WR);
                } else if (errno == ECONNRESET) {
                    // Any other error, such as EAGAIN when nothing waits yet, leaves the client's
                    // side open.
                    _end = End::reset;
                    ::shutdown(server, SHUT_WR);
                }
            }
            // POLLHUP is included so a server that has closed is read once more and its end of
            // stream is seen.
            if (serverOpen && (polls[1].revents & (POLLIN | POLLHUP))) {
                const ssize_t got = ::recv(server, buffer.data(), buffer.size(), MSG_DONTWAIT);
                // After the client's side has ended, the server's bytes are still read but
                // dropped.
                if (got > 0 && _end == End::open)
                    _sendAll(client, buffer.data(), std::size_t(got));
                else if (got == 0 || (got < 0 && errno != EAGAIN))
                    serverOpen = false;
            }
        }
        ::close(client);
        ::close(server);
    }

    // Loops over partial sends and gives up on the first error or zero. MSG_NOSIGNAL turns a
    // closed peer into an error instead of SIGPIPE.
    static void _sendAll(int fd, const char *data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            data += sent;
            size -= std::size_t(sent);
        }
    }

    quint16 _target;
    qint64 _rate;
    int _listener = -1;
    quint16 _port = 0;
    std::thread _thread;
    // Set by the destructor on the test thread and read by the worker.
    std::atomic<bool> _stop = false;
    std::atomic<End> _end = End::open;
};

} // namespace beamup::test
