/*
 * Drives one connection to an RTMP ingest through its states: finding addresses, trying a socket
 * per address, the greeting, waiting ready, publishing, live and the goodbye. Addresses come from
 * a cache shared by all connections of one factory, or from a HostLookup. The caller polls fd()
 * for events(), calls handle() when it is ready and tick() as time passes. Each state has a
 * deadline, and its passing tries the next address, ends quietly or fails with a reason.
 * _converse() is the common step: it writes what the publish protocol has pending, reads the
 * ingest's replies, and moves the state on from the protocol's phase and the socket's status.
 */
#include "ingest_connection.h"

#include <array>
#include <utility>

#include <poll.h>

namespace beamup {

namespace {

// Integer division rounds down: 2500 ms reads "2 s".
std::string seconds(std::int64_t ms)
{
    return std::to_string(ms / 1000) + " s";
}

} // namespace

Connection::Factory IngestConnection::factory(const RtmpUrl &url, const std::string &caFile)
{
    // `known` is shared by every connection this factory makes, so a new connection within
    // kAddressesKeepMs of a look-up skips it.
    return [url, caFile, known = std::make_shared<KnownAddresses>()](std::int64_t now, std::int64_t answerMs) {
        return std::make_unique<IngestConnection>(url, caFile, now, answerMs, known);
    };
}

IngestConnection::IngestConnection(const RtmpUrl &url, const std::string &caFile, std::int64_t now,
                                   std::int64_t answerMs, std::shared_ptr<KnownAddresses> known)
    : _url(url),
      _caFile(caFile),
      _answerMs(answerMs),
      _now(now),
      _deadline(now + answerMs),
      _known(std::move(known)),
      _publish(url)
{
    if (!_known->addresses.empty() && now - _known->foundAt < kAddressesKeepMs) {
        _addresses = _known->addresses;
        _connectNext(now);
        return;
    }
    _lookup = std::make_unique<HostLookup>(url.host, url.port);
    // A numeric host is looked up inside the HostLookup constructor, so connecting starts without
    // waiting for its descriptor.
    if (_lookup->done())
        _lookedUp(now);
}

int IngestConnection::fd() const
{
    if (_state == State::ended || _state == State::failed)
        return -1;
    if (_socket)
        return _socket->fd();
    // Before a socket exists, the look-up's pipe is what the caller waits on.
    return _lookup ? _lookup->fd() : -1;
}

short IngestConnection::events() const
{
    if (_socket)
        return _socket->events(!_publish.pending().empty());
    // Before a socket exists, the descriptor is the look-up's pipe, which only needs reading.
    return POLLIN;
}

void IngestConnection::handle(short revents, std::int64_t now)
{
    _now = now;
    if (_state == State::ended || _state == State::failed)
        return;
    if (!_socket) {
        if (_lookup && _lookup->done())
            _lookedUp(now);
        return;
    }
    _socket->ready(revents);
    _converse();
    tick(now);
}

void IngestConnection::tick(std::int64_t now)
{
    _now = now;
    // std::exchange sets this deadline on the first tick in ready only, so a ready connection
    // waits at most kReadyMs from that tick.
    if (_state == State::ready && !std::exchange(_waitsReady, true))
        _deadline = now + kReadyMs;
    if (_state == State::ended || _state == State::failed || now < _deadline)
        return;
    switch (_state) {
    case State::connecting:
        // No socket yet means the look-up itself outlasted the deadline.
        if (!_socket) {
            _fail("looking up " + _url.host + " took longer than " + seconds(_answerMs));
        } else if (_nextAddress < _addresses.size()) {
            // This address doesn't answer; the host's next one may.
            _connectNext(now);
        } else {
            _fail(_url.where() + " didn't take the connection within " + seconds(_answerMs));
        }
        return;
    case State::greeting:
        _fail("the ingest didn't answer its greeting within " + seconds(_answerMs));
        return;
    case State::ready:
        // The broadcast hasn't begun: it leaves without a word, for a new one to wait in its place.
        _socket.reset();
        _state = State::ended;
        return;
    case State::publishing:
        _fail("the ingest didn't take the stream within " + seconds(_answerMs));
        return;
    case State::ending:
        // The goodbye had its time: what the system still holds goes on without this program.
        _socket.reset();
        _state = State::ended;
        return;
    default:
        return;
    }
}

void IngestConnection::_lookedUp(std::int64_t now)
{
    _addresses = _lookup->addresses();
    if (_addresses.empty()) {
        _fail("can't find " + _url.host + ": " + _lookup->failure());
        return;
    }
    *_known = {_addresses, now};
    _connectNext(now);
}

void IngestConnection::_connectNext(std::int64_t now)
{
    std::string failure;
    while (_nextAddress < _addresses.size()) {
        // Post-increment: _nextAddress already points past the address being tried, so a later
        // check against the size means another address remains.
        const HostLookup::Address &address = _addresses[_nextAddress++];
        _socket = std::make_unique<IngestSocket>(_url.secure, _url.host, _caFile);
        _socket->connect(reinterpret_cast<const sockaddr *>(&address.address), address.length);
        // A connect that fails at once moves straight on to the next address; if none succeeds,
        // the last one's reason is reported.
        if (_socket->status() != IngestSocket::Status::failed) {
            _deadline = now + _answerMs;
            _converse();
            return;
        }
        failure = _socket->failure();
    }
    _fail(failure);
}

void IngestConnection::_converse()
{
    // Once the greeting has begun on this socket, a failure is reported rather than retried on
    // another address.
    if (_socket->status() == IngestSocket::Status::failed && !_saidHello && _nextAddress < _addresses.size()) {
        // This address doesn't answer; the host's next one may.
        _connectNext(_now);
        return;
    }
    if (_state == State::connecting && _socket->reached()) {
        _state = State::greeting;
        _reached = true;
    }
    if (_socket->status() == IngestSocket::Status::open) {
        if (!std::exchange(_saidHello, true))
            _publish.begin();
        _write();
        // What the ingest says is read in bounded parts, and not while what it was told waits
        // unwritten.
        std::array<std::uint8_t, 16 * 1024> buffer;
        for (std::size_t read = 0; read < kReadBytes && _publish.pending().size() < kUnwrittenBytes;) {
            const std::size_t got = _socket->read(buffer);
            if (got == 0)
                break;
            read += got;
            _publish.receive(std::span<const std::uint8_t>(buffer.data(), got));
            _write();
        }
    }
    switch (_publish.phase()) {
    case RtmpPublish::Phase::failed:
        _fail(_publish.failure());
        return;
    case RtmpPublish::Phase::ready:
        if (_state == State::greeting)
            _state = State::ready;
        break;
    case RtmpPublish::Phase::live:
        if (_state == State::publishing)
            _state = State::live;
        break;
    default:
        break;
    }
    switch (_socket->status()) {
    case IngestSocket::Status::failed:
        _fail(_socket->failure());
        return;
    case IngestSocket::Status::closed:
        // A close while ending is the ingest's answer to the goodbye; at any other time it is a
        // failure.
        if (_state == State::ending) {
            _socket.reset();
            _state = State::ended;
        } else {
            _fail("the ingest closed the connection");
        }
        return;
    default:
        break;
    }
    // The socket is finished only once everything the goodbye queued has been written, so the
    // goodbye isn't cut short.
    if (_state == State::ending && _publish.pending().empty())
        _socket->finish();
}

void IngestConnection::_write()
{
    while (!_publish.pending().empty()) {
        const std::size_t written = _socket->write(_publish.pending());
        if (written == 0)
            return;
        _publish.written(written);
    }
}

void IngestConnection::publish(std::int64_t now)
{
    _now = now;
    if (_state != State::ready)
        return;
    _publish.publish();
    _state = State::publishing;
    _deadline = now + _answerMs;
    _converse();
}

bool IngestConnection::wantsMore() const
{
    // Holds the caller back while more than kUnwrittenBytes wait unwritten, so the queue, not this
    // connection, keeps the backlog.
    return _state == State::live && _publish.pending().size() < kUnwrittenBytes;
}

void IngestConnection::send(const FlvPiece &piece)
{
    if (_state != State::live)
        return;
    _publish.send(piece);
    _converse();
}

void IngestConnection::goodbye(std::int64_t now, std::int64_t until)
{
    if (_state == State::live || _state == State::publishing) {
        _publish.goodbye();
        _socket->takeAll();
        _state = State::ending;
        // An `until` already past still gives the goodbye until the next tick.
        _deadline = std::max(now, until);
        _converse();
        return;
    }
    if (_state == State::ending || _state == State::ended || _state == State::failed)
        return;
    // It had not begun the stream: it leaves without a word.
    _socket.reset();
    _lookup.reset();
    _state = State::ended;
}

void IngestConnection::abort()
{
    if (_socket)
        _socket->abort();
    // A failure keeps its state and reason; anything else simply ends.
    if (_state != State::failed)
        _state = State::ended;
}

Connection::Progress IngestConnection::progress()
{
    return _socket ? _socket->progress() : Progress{};
}

void IngestConnection::_fail(const std::string &why)
{
    // Only the first failure's reason is kept.
    if (_state == State::failed)
        return;
    _state = State::failed;
    _failure = why;
    if (_socket)
        _socket->abort();
}

} // namespace beamup
