#include "ingest_socket.h"

#include <algorithm>
#include <array>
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

// The most of the caller's bytes one write hands to TLS: one record.
constexpr std::size_t kRecordBytes = 16 * 1024;

// One TLS set-up per file of authorities, made when first needed and kept for the program's life.
SSL_CTX *tlsContext(const std::string &caFile)
{
    // `contexts[caFile]` makes a null entry on first use, and a failed set-up sets it back to
    // null, so the next call for the same file tries again.
    static std::map<std::string, SSL_CTX *> contexts;
    SSL_CTX *&context = contexts[caFile];
    if (context)
        return context;
    context = SSL_CTX_new(TLS_client_method());
    if (!context)
        return nullptr;
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // With no callback, a chain that doesn't check out against the loaded authorities makes the
    // handshake fail.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr) != 1) {
        SSL_CTX_free(context);
        context = nullptr;
    }
    return context;
}

std::string tlsError()
{
    // Takes the oldest queued error and clears the rest, so a later failure doesn't report this
    // one's leftovers.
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
    // Sized for IPv6, which also holds IPv4's four bytes; only whether either parse succeeds is
    // used.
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
    // SSL_free also frees the two memory BIOs handed over by SSL_set_bio.
    if (_ssl)
        SSL_free(_ssl);
    if (_fd >= 0) {
        // What came and was never read would make the system end the connection with a reset.
        std::array<std::uint8_t, 16 * 1024> rest;
        // At most 64 reads of 16 KiB, none of which block, so closing ends even while the ingest
        // keeps sending.
        for (int i = 0; i < 64 && ::recv(_fd, rest.data(), rest.size(), MSG_DONTWAIT) > 0; ++i) {
        }
        ::close(_fd);
    }
}

void IngestSocket::connect(const sockaddr *address, socklen_t length)
{
    // Non-blocking from creation, so connect returns at once with EINPROGRESS and completion shows
    // as POLLOUT.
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
    // A connect that completes at once goes the same way as one poll reports: `ready` checks
    // SO_ERROR and starts TLS.
    if (::connect(_fd, address, length) == 0) {
        ready(POLLOUT);
        return;
    }
    if (errno != EINPROGRESS)
        _fail(std::string("can't connect: ") + std::strerror(errno));
}

short IngestSocket::events(bool writing) const
{
    if (_fd < 0 || (_status != Status::connecting && _status != Status::open))
        return 0;
    // Until the connect completes, only writability (or an error) tells anything.
    if (!_tcpConnected)
        return POLLOUT;
    short events = POLLIN;
    // POLLOUT is wanted while ciphertext waits, even while greeting or finishing, but for the
    // caller's bytes only when open and not finishing.
    if (!_cipherOut.empty() || (_status == Status::open && writing && !_finishing))
        events |= POLLOUT;
    return events;
}

void IngestSocket::ready(short revents)
{
    if (_status != Status::connecting && _status != Status::open)
        return;
    if (!_tcpConnected) {
        // POLLERR and POLLHUP also end the wait, so a refused connect is read from SO_ERROR
        // instead of waited on.
        if (!(revents & (POLLOUT | POLLERR | POLLHUP)))
            return;
        int error = 0;
        socklen_t size = sizeof error;
        // When getsockopt itself fails, its errno is reported as the reason.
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
        // When no context could be made for the file, `_ssl` stays null and the connection fails
        // with OpenSSL's reason.
        SSL_CTX *context = tlsContext(_caFile);
        _ssl = context ? SSL_new(context) : nullptr;
        BIO *in = BIO_new(BIO_s_mem());
        BIO *out = BIO_new(BIO_s_mem());
        if (!_ssl || !in || !out) {
            // BIO_free takes null, so whichever of the two was made is freed; once SSL_set_bio
            // succeeds the SSL owns both.
            BIO_free(in);
            BIO_free(out);
            _fail("no TLS: " + tlsError());
            return;
        }
        SSL_set_bio(_ssl, in, out);
        // The certificate must be the host's: its name, or its address when it was given as one.
        if (isAddress(_host)) {
            // SNI carries only names, so for an address none is sent, and the certificate's
            // address entries are checked instead.
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(_ssl), _host.c_str());
        } else {
            SSL_set_tlsext_host_name(_ssl, _host.c_str());
            // The first sends the name as SNI; the second makes verification require the
            // certificate to match it.
            SSL_set1_host(_ssl, _host.c_str());
        }
        _handshake();
        return;
    }
    if (revents & POLLOUT)
        _send();
    if (_status == Status::connecting && (revents & (POLLIN | POLLERR | POLLHUP))) {
        // The handshake runs again unless `_receive` ended the connection: it returns false with
        // the status left connecting when nothing came, closed when the ingest hung up, or failed.
        if (_receive() || _status == Status::connecting)
            _handshake();
        if (_status == Status::closed)
            _fail("the ingest ended the connection during TLS's greeting");
    }
    // Once finishing, the write side closes only when this last flush has emptied `_cipherOut`.
    _shutDownOnceFlushed();
}

void IngestSocket::_handshake()
{
    // Each call consumes what sits in the read BIO and leaves its answer in the write BIO, which
    // `_collect` and `_send` pass to the system.
    const int result = SSL_connect(_ssl);
    _collect();
    _send();
    if (result == 1) {
        // Only connecting turns open: a send that failed during the call leaves the status failed.
        _status = _status == Status::connecting ? Status::open : _status;
        return;
    }
    if (_tlsWait(result, "TLS handshake"))
        return;
    // After a failed handshake, a certificate that didn't verify gives the reason in place of
    // OpenSSL's general message.
    const long verdict = SSL_get_verify_result(_ssl);
    if (verdict != X509_V_OK && _status == Status::failed)
        _failure = std::string("the ingest's certificate can't be trusted: ") + X509_verify_cert_error_string(verdict);
}

std::size_t IngestSocket::write(std::span<const std::uint8_t> bytes)
{
    if (_status != Status::open || _finishing || bytes.empty())
        return 0;
    if (!_secure) {
        // MSG_NOSIGNAL turns a vanished ingest into EPIPE instead of SIGPIPE.
        const ssize_t written = ::send(_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written >= 0)
            return std::size_t(written);
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            _fail(std::string("can't send: ") + std::strerror(errno));
        return 0;
    }
    // TLS makes its records only once the system has taken the last ones: what it holds unsent
    // stays bounded by the system's.
    _send();
    // No new record is made while ciphertext waits, so at most one record lies outside the system;
    // a 50 KiB write takes 16 KiB now and the caller offers the rest later.
    if (!_cipherOut.empty() || _status != Status::open)
        return 0;
    const int result = SSL_write(_ssl, bytes.data(), int(std::min(bytes.size(), kRecordBytes)));
    if (result <= 0) {
        _tlsWait(result, "can't send");
        return 0;
    }
    _plainWritten += std::size_t(result);
    _collect();
    // Recorded after `_collect`, so `wireEnd` covers this write's whole record: plain writes of
    // 100 and 200 bytes that made 129 and 229 wire bytes give {100,129},{300,358}.
    _records.push_back({_plainWritten, _wireMade});
    _send();
    return std::size_t(result);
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
    for (;;) {
        // The cap keeps the length within an int.
        const int result = SSL_read(_ssl, into.data(), int(std::min<std::size_t>(into.size(), 1 << 30)));
        // Reading may make TLS answer the ingest.
        _collect();
        _send();
        if (result > 0)
            return std::size_t(result);
        if (SSL_get_error(_ssl, result) != SSL_ERROR_WANT_READ) {
            _tlsWait(result, "can't receive");
            return 0;
        }
        // Only SSL_ERROR_WANT_READ loops: more ciphertext is pulled from the socket until TLS
        // yields plaintext or nothing more has come.
        if (!_receive())
            return 0;
    }
}

bool IngestSocket::_receive()
{
    std::array<std::uint8_t, 16 * 1024> buffer;
    const ssize_t got = ::recv(_fd, buffer.data(), buffer.size(), 0);
    if (got > 0) {
        BIO_write(SSL_get_rbio(_ssl), buffer.data(), int(got));
        return true;
    }
    if (got == 0)
        _status = Status::closed;
    else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        _fail(std::string("can't receive: ") + std::strerror(errno));
    return false;
}

void IngestSocket::_collect()
{
    BIO *out = SSL_get_wbio(_ssl);
    std::array<std::uint8_t, 16 * 1024> buffer;
    for (;;) {
        const int got = BIO_read(out, buffer.data(), int(buffer.size()));
        if (got <= 0)
            return;
        _cipherOut.insert(_cipherOut.end(), buffer.begin(), buffer.begin() + got);
        _wireMade += std::size_t(got);
    }
}

void IngestSocket::_send()
{
    if (_cipherOut.empty() || _fd < 0 || _status == Status::failed)
        return;
    const ssize_t written = ::send(_fd, _cipherOut.data(), _cipherOut.size(), MSG_NOSIGNAL);
    // A partial send leaves the rest at the front for the next POLLOUT.
    if (written > 0)
        _cipherOut.erase(_cipherOut.begin(), _cipherOut.begin() + written);
    else if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        _fail(std::string("can't send: ") + std::strerror(errno));
}

bool IngestSocket::_tlsWait(int result, const char *what)
{
    switch (SSL_get_error(_ssl, result)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return true;
    // The ingest's TLS close_notify: an orderly end, not a failure.
    case SSL_ERROR_ZERO_RETURN:
        _status = Status::closed;
        return false;
    case SSL_ERROR_SYSCALL:
        _fail(std::string(what) + ": the connection ended");
        // Entries left in the queue would otherwise show up in a later `tlsError`.
        ERR_clear_error();
        return false;
    default:
        _fail(std::string(what) + ": " + tlsError());
        return false;
    }
}

void IngestSocket::takeAll()
{
    // 0 is the system's own limit, none.
    const int unbounded = 0;
    if (_fd >= 0)
        ::setsockopt(_fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unbounded, sizeof unbounded);
}

void IngestSocket::finish()
{
    if (_finishing || _fd < 0)
        return;
    _finishing = true;
    // close_notify is made only in an open session; it waits as ciphertext and goes out before the
    // write side closes.
    if (_ssl && _status == Status::open) {
        SSL_shutdown(_ssl);
        _collect();
        _send();
    }
    _shutDownOnceFlushed();
}

void IngestSocket::_shutDownOnceFlushed()
{
    if (!_finishing || _finished || !_cipherOut.empty() || _fd < 0)
        return;
    ::shutdown(_fd, SHUT_WR);
    _finished = true;
}

void IngestSocket::abort()
{
    if (_fd >= 0) {
        // A linger of zero makes close send a reset and discard unsent data.
        const linger now{.l_onoff = 1, .l_linger = 0};
        ::setsockopt(_fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        ::close(_fd);
        _fd = -1;
    }
    // A failed socket stays failed, keeping its reason.
    if (_status == Status::open || _status == Status::connecting)
        _status = Status::closed;
}

Connection::Progress IngestSocket::progress()
{
    tcp_info info{};
    socklen_t size = sizeof info;
    // A shorter tcp_info means the kernel didn't fill in `tcpi_bytes_acked`, so nothing is
    // reported.
    if (_fd < 0 || ::getsockopt(_fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0
        || size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        return {};
    const std::uint64_t acknowledged = info.tcpi_bytes_acked;
    // Of what the system holds, what it has not sent yet: the rest is on its way.
    int held = 0;
    int unsent = 0;
    if (::ioctl(_fd, SIOCOUTQ, &held) != 0 || ::ioctl(_fd, SIOCOUTQNSD, &unsent) != 0)
        held = unsent = 0;
    // SIOCOUTQ counts unacknowledged plus unsent bytes, SIOCOUTQNSD only unsent; acknowledged
    // 1000, held 300, unsent 100 gives 1200 sent out.
    const std::uint64_t sentOut = acknowledged + std::uint64_t(std::max(0, held - std::max(0, unsent)));
    const bool toldWindow = size >= offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd;
    // The furthest byte the ingest's window allows now, or 0 when the kernel doesn't say.
    const std::uint64_t edge = toldWindow ? acknowledged + info.tcpi_snd_wnd : 0;
    if (!_secure)
        return {.acknowledged = acknowledged, .windowEdge = edge, .sentOut = sentOut};

    // Writes the ingest's system has acknowledged are of no more use, but the newest.
    while (_records.size() > 1 && _records[1].wireEnd <= acknowledged)
        _records.pop_front();
    // Beyond what TLS made, wire bytes count one for one: with 300 plain and 358 wire bytes
    // written, an edge of 400 gives 342.
    const std::uint64_t plainEdge = !toldWindow              ? 0
                                  : edge <= _wireMade        ? _plainBefore(edge)
                                                             : _plainWritten + (edge - _wireMade);
    return {.acknowledged = _plainBefore(acknowledged), .windowEdge = plainEdge, .sentOut = _plainBefore(sentOut)};
}

std::uint64_t IngestSocket::_plainBefore(std::uint64_t wire) const
{
    // The first record ending after `wire`; the one before it is the last write wholly before it:
    // with {100,129},{300,358}, wire 200 gives 100.
    const auto after = std::ranges::upper_bound(_records, wire, {}, &Record::wireEnd);
    return after == _records.begin() ? 0 : std::prev(after)->plainEnd;
}

void IngestSocket::_fail(std::string why)
{
    // A later failure replaces the earlier reason.
    _status = Status::failed;
    _failure = std::move(why);
}

} // namespace beamup
