#include "ingest_connection.h"

#include <array>
#include <utility>

#include <poll.h>

namespace beamup {

IngestConnection::IngestConnection(const RtmpUrl &url, const std::string &caFile, std::int64_t now,
                                   std::int64_t answerMs)
    : _url(url),
      _caFile(caFile),
      _answerMs(answerMs),
      _deadline(now + answerMs),
      _lookup(std::make_unique<HostLookup>(url.host, url.port)),
      _publish(url)
{
    if (_lookup->done())
        _connectNext();
}

int IngestConnection::fd() const
{
    if (_state == State::ended || _state == State::failed)
        return -1;
    if (_socket)
        return _socket->fd();
    return _lookup ? _lookup->fd() : -1;
}

short IngestConnection::events() const
{
    if (_socket)
        return _socket->events(!_publish.pending().empty());
    return POLLIN;
}

void IngestConnection::handle(short revents, std::int64_t now)
{
    if (_state == State::ended || _state == State::failed)
        return;
    if (!_socket) {
        if (_lookup->done())
            _connectNext();
        return;
    }
    _socket->ready(revents);
    _converse();
    tick(now);
}

void IngestConnection::tick(std::int64_t now)
{
    if ((_state != State::greeting && _state != State::publishing) || now < _deadline)
        return;
    const std::string seconds = std::to_string(_answerMs / 1000) + " s";
    _fail(_state == State::greeting ? "the ingest didn't answer its greeting within " + seconds
                                    : "the ingest didn't take the stream within " + seconds);
}

void IngestConnection::_connectNext()
{
    const auto &addresses = _lookup->addresses();
    if (addresses.empty()) {
        _fail("can't find " + _url.host + ": " + _lookup->failure());
        return;
    }
    std::string failure;
    while (_nextAddress < addresses.size()) {
        const HostLookup::Address &address = addresses[_nextAddress++];
        _socket = std::make_unique<IngestSocket>(_url.secure, _url.host, _caFile);
        _socket->connect(reinterpret_cast<const sockaddr *>(&address.address), address.length);
        if (_socket->status() != IngestSocket::Status::failed) {
            _converse();
            return;
        }
        failure = _socket->failure();
    }
    _fail(failure);
}

void IngestConnection::_converse()
{
    if (_socket->status() == IngestSocket::Status::failed && !_saidHello
        && _nextAddress < _lookup->addresses().size()) {
        // This address doesn't answer; the host's next one may.
        _connectNext();
        return;
    }
    if (_socket->status() == IngestSocket::Status::open) {
        if (!std::exchange(_saidHello, true))
            _publish.begin();
        std::array<std::uint8_t, 16 * 1024> buffer;
        while (const std::size_t got = _socket->read(buffer))
            _publish.receive(std::span<const std::uint8_t>(buffer.data(), got));
        while (!_publish.pending().empty()) {
            const std::size_t written = _socket->write(_publish.pending());
            if (written == 0)
                break;
            _publish.written(written);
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
        if (_leaving)
            _state = State::ended;
        else
            _fail("the ingest closed the connection");
        return;
    default:
        break;
    }
    if (_leaving && _publish.pending().empty()) {
        _socket->close();
        _state = State::ended;
    }
}

void IngestConnection::publish(std::int64_t now)
{
    if (_state != State::ready)
        return;
    _publish.publish();
    _state = State::publishing;
    _deadline = now + _answerMs;
    _converse();
}

bool IngestConnection::wantsMore() const
{
    return _state == State::live && !_leaving && _publish.pending().size() < kUnwrittenBytes;
}

void IngestConnection::send(const FlvPiece &piece)
{
    if (_state != State::live)
        return;
    _publish.send(piece);
    _converse();
}

void IngestConnection::goodbye()
{
    if (_state == State::live || _state == State::publishing) {
        _publish.goodbye();
        _leaving = true;
        _converse();
        return;
    }
    abort();
}

void IngestConnection::abort()
{
    if (_socket)
        _socket->abort();
    if (_state != State::failed)
        _state = State::ended;
}

std::uint64_t IngestConnection::taken()
{
    return _socket ? _socket->taken() : 0;
}

std::size_t IngestConnection::unacknowledged() const
{
    return _socket ? _socket->unacknowledged() : 0;
}

std::size_t IngestConnection::onItsWay() const
{
    return _socket ? _socket->onItsWay() : 0;
}

void IngestConnection::_fail(const std::string &why)
{
    if (_state == State::failed)
        return;
    _state = State::failed;
    _failure = why;
    if (_socket)
        _socket->abort();
}

} // namespace beamup
