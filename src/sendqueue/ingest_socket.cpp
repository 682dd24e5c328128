#include "ingest_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace beamup {

namespace {

// One TLS set-up per file of authorities, made when first needed and kept for the program's life.
SSL_CTX *tlsContext(const std::string &caFile)
{
    static std::map<std::string, SSL_CTX *> contexts;
    SSL_CTX *&context = contexts[caFile];
    if (context)
        return context;
    context = SSL_CTX_new(TLS_client_method());
    if (!context)
        return nullptr;
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr) != 1) {
        SSL_CTX_free(context);
        context = nullptr;
    }
    return context;
}

std::string tlsError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "no reason given";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

bool isAddress(const std::string &host)
{
    unsigned char address[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), address) == 1 || ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

} // namespace

IngestSocket::IngestSocket(bool secure, std::string host, std::string caFile)
    : _secure(secure), _host(std::move(host)), _caFile(std::move(caFile))
{
}

IngestSocket::~IngestSocket()
{
    if (_ssl)
        SSL_free(_ssl);
    if (_fd >= 0)
        ::close(_fd);
}

void IngestSocket::connect(const sockaddr *address, socklen_t length)
{
    _fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (_fd < 0) {
        _fail(std::string("no socket: ") + std::strerror(errno));
        return;
    }
    // Each message goes as soon as it is written; the system keeps what it can't send yet small.
    const int on = 1;
    const int unsent = kUnsentBytes;
    ::setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(_fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof unsent);
    if (::connect(_fd, address, length) == 0) {
        ready(POLLOUT);
        return;
    }
    if (errno != EINPROGRESS)
        _fail(std::string("can't connect: ") + std::strerror(errno));
}

short IngestSocket::events(bool writing) const
{
    if (_status != Status::connecting && _status != Status::open)
        return 0;
    if (!_tcpConnected)
        return POLLOUT;
    short events = POLLIN;
    if (_tlsWantsWrite || (_status == Status::open && writing))
        events |= POLLOUT;
    return events;
}

void IngestSocket::ready(short revents)
{
    if (_status != Status::connecting)
        return;
    if (!_tcpConnected) {
        if (!(revents & (POLLOUT | POLLERR | POLLHUP)))
            return;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(_fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
        if (error != 0) {
            _fail(std::string("can't connect: ") + std::strerror(error));
            return;
        }
        _tcpConnected = true;
        if (!_secure) {
            _status = Status::open;
            return;
        }
        SSL_CTX *context = tlsContext(_caFile);
        _ssl = context ? SSL_new(context) : nullptr;
        if (!_ssl) {
            _fail("no TLS: " + tlsError());
            return;
        }
        SSL_set_fd(_ssl, _fd);
        SSL_set_mode(_ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        // The certificate must be the host's: its name, or its address when it was given as one.
        if (isAddress(_host)) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(_ssl), _host.c_str());
        } else {
            SSL_set_tlsext_host_name(_ssl, _host.c_str());
            SSL_set1_host(_ssl, _host.c_str());
        }
    }
    _handshake();
}

void IngestSocket::_handshake()
{
    const int result = SSL_connect(_ssl);
    if (result == 1) {
        _tlsWantsWrite = false;
        _status = Status::open;
        return;
    }
    if (_tlsWait(result, "TLS handshake"))
        return;
    const long verdict = SSL_get_verify_result(_ssl);
    if (verdict != X509_V_OK && _status == Status::failed)
        _failure = std::string("the ingest's certificate can't be trusted: ") + X509_verify_cert_error_string(verdict);
}

std::size_t IngestSocket::write(std::span<const std::uint8_t> bytes)
{
    if (_status != Status::open || bytes.empty())
        return 0;
    if (!_secure) {
        const ssize_t written = ::send(_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written >= 0)
            return std::size_t(written);
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            _fail(std::string("can't send: ") + std::strerror(errno));
        return 0;
    }
    const int result = SSL_write(_ssl, bytes.data(), int(std::min<std::size_t>(bytes.size(), 1 << 30)));
    if (result > 0) {
        _tlsWantsWrite = false;
        return std::size_t(result);
    }
    _tlsWait(result, "can't send");
    return 0;
}

std::size_t IngestSocket::read(std::span<std::uint8_t> into)
{
    if (_status != Status::open || into.empty())
        return 0;
    if (!_secure) {
        const ssize_t got = ::recv(_fd, into.data(), into.size(), 0);
        if (got > 0)
            return std::size_t(got);
        if (got == 0)
            _status = Status::closed;
        else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            _fail(std::string("can't receive: ") + std::strerror(errno));
        return 0;
    }
    const int result = SSL_read(_ssl, into.data(), int(std::min<std::size_t>(into.size(), 1 << 30)));
    if (result > 0)
        return std::size_t(result);
    _tlsWait(result, "can't receive");
    return 0;
}

bool IngestSocket::_tlsWait(int result, const char *what)
{
    switch (SSL_get_error(_ssl, result)) {
    case SSL_ERROR_WANT_READ:
        _tlsWantsWrite = false;
        return true;
    case SSL_ERROR_WANT_WRITE:
        _tlsWantsWrite = true;
        return true;
    case SSL_ERROR_ZERO_RETURN:
        _status = Status::closed;
        return false;
    case SSL_ERROR_SYSCALL:
        if (errno == EAGAIN || errno == EINTR)
            return true;
        _fail(std::string(what) + ": " + (errno != 0 ? std::strerror(errno) : "the connection ended"));
        ERR_clear_error();
        return false;
    default:
        _fail(std::string(what) + ": " + tlsError());
        return false;
    }
}

void IngestSocket::close()
{
    if (_ssl && _status == Status::open)
        SSL_shutdown(_ssl);
    if (_fd >= 0)
        ::shutdown(_fd, SHUT_WR);
    if (_status == Status::open || _status == Status::connecting)
        _status = Status::closed;
}

void IngestSocket::abort()
{
    if (_fd >= 0) {
        const linger now{.l_onoff = 1, .l_linger = 0};
        ::setsockopt(_fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        ::close(_fd);
        _fd = -1;
    }
    if (_status == Status::open || _status == Status::connecting)
        _status = Status::closed;
}

std::uint64_t IngestSocket::taken()
{
    tcp_info info{};
    socklen_t size = sizeof info;
    if (_fd < 0 || ::getsockopt(_fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0
        || size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        return _taken;
    // A system that doesn't tell the window: what it acknowledged.
    const bool toldWindow = size >= offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd;
    const std::uint64_t edge = info.tcpi_bytes_acked + (toldWindow ? info.tcpi_snd_wnd : 0u);
    // The edge creeps by the window's rounding while the ingest reads nothing: only a move
    // beyond that says it read.
    if (!toldWindow || edge > _windowEdge + kEdgeRounding) {
        _windowEdge = edge;
        _taken = info.tcpi_bytes_acked;
    }
    return _taken;
}

std::size_t IngestSocket::unacknowledged() const
{
    int queued = 0;
    if (_fd < 0 || ::ioctl(_fd, SIOCOUTQ, &queued) != 0 || queued < 0)
        return 0;
    return std::size_t(queued);
}

std::size_t IngestSocket::onItsWay() const
{
    int unsent = 0;
    if (_fd < 0 || ::ioctl(_fd, SIOCOUTQNSD, &unsent) != 0 || unsent < 0)
        return 0;
    const std::size_t unacknowledgedNow = unacknowledged();
    return unacknowledgedNow - std::min(unacknowledgedNow, std::size_t(unsent));
}

void IngestSocket::_fail(std::string why)
{
    _status = Status::failed;
    _failure = std::move(why);
}

} // namespace beamup
