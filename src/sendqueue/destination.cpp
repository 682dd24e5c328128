#include "destination.h"

#include <array>
#include <cerrno>
#include <utility>

#include <unistd.h>

namespace beamup {

namespace {

constexpr std::size_t kReadSize = 256 * 1024;
// The entries a destination adds to the poll: its stream, its connection, a new connection.
constexpr int kPolls = 3;

} // namespace

Destination::Destination(int output, RtmpUrl url, int in, const Settings &settings,
                         std::function<void(const std::string &)> say, std::int64_t now)
    : _output(output),
      _url(std::move(url)),
      _in(in),
      _settings(settings),
      _say(std::move(say)),
      _queue(settings.queue),
      _watch(settings.watch),
      _current(std::make_unique<IngestConnection>(_url, settings.caFile, now, settings.answerMs))
{
}

Destination::~Destination()
{
    _closeInput();
}

void Destination::want(std::vector<pollfd> &polls) const
{
    polls.push_back({_done ? -1 : _in, POLLIN, 0});
    for (const std::unique_ptr<IngestConnection> *connection : {&_current, &_fresh}) {
        const bool waits = !_done && *connection && (*connection)->fd() >= 0;
        polls.push_back({waits ? (*connection)->fd() : -1, waits ? (*connection)->events() : short(0), 0});
    }
}

void Destination::handle(std::span<const pollfd> polls, std::int64_t now)
{
    if (_done || polls.size() < kPolls)
        return;
    if (polls[0].fd >= 0 && polls[0].revents != 0)
        _read(now);
    if (_current && polls[1].fd >= 0 && polls[1].revents != 0)
        _current->handle(polls[1].revents, now);
    if (_fresh && polls[2].fd >= 0 && polls[2].revents != 0)
        _fresh->handle(polls[2].revents, now);
}

void Destination::_read(std::int64_t now)
{
    std::array<std::uint8_t, kReadSize> buffer;
    for (;;) {
        const ssize_t got = ::read(_in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (got <= 0) {
            end(now);
            return;
        }
        _reader.feed(std::span<const std::uint8_t>(buffer.data(), std::size_t(got)));
        while (std::optional<FlvPiece> piece = _reader.next())
            _queue.push(std::move(*piece), now);
        if (_reader.failed()) {
            _giveUp("what the broadcast wrote is not an FLV stream", SendQueueReport::Why::fault);
            return;
        }
        if (std::size_t(got) < buffer.size())
            return;
    }
}

void Destination::step(std::int64_t now)
{
    if (_done)
        return;
    _connections(now);
    if (_done)
        return;
    _feed();
    _taken();
    _queue.trim(now);
    const bool live = _current && _current->state() == IngestConnection::State::live;
    const DestinationWatch::State was = _watch.state();
    const DestinationWatch::State state =
        _watch.look({.now = now,
                     .live = live,
                     .connection = _connection,
                     .taken = live ? _current->taken() : 0,
                     .unacknowledged = live ? _current->unacknowledged() : 0,
                     .onItsWay = live ? _current->onItsWay() : 0,
                     .backlogMs = _queue.backlogMs(),
                     .droppedMs = _queue.droppedMs()});
    if (state == DestinationWatch::State::gone) {
        _giveUp("nothing got through for " + std::to_string(_watch.stalledMs() / 1000) + " s", SendQueueReport::Why::gone);
        return;
    }
    if (state != was)
        _tell(was, state);
    if (_endingBy)
        _finish(now);
}

void Destination::_connections(std::int64_t now)
{
    using State = IngestConnection::State;
    for (const std::unique_ptr<IngestConnection> *connection : {&_current, &_fresh}) {
        if (*connection)
            (*connection)->tick(now);
    }
    if (_current && _current->state() == State::failed) {
        if (!_everLive) {
            _giveUp(_current->failure(), SendQueueReport::Why::unreachable);
            return;
        }
        _say("the connection to " + _url.where() + " was lost: " + _current->failure());
        _taken();
        _takenEarlier = _takenBytes;
        _current.reset();
    }
    if (_current && _current->state() == State::ready && !_queue.empty() && !_endingBy)
        _current->publish(now);
    if (_current && _current->state() == State::live && !std::exchange(_everLive, true)) {
        _queue.connectionReady(now);
        _say("the ingest at " + _url.where() + " takes the stream");
    }

    if (_fresh && _fresh->state() == State::failed) {
        _say("a new connection to " + _url.where() + " failed: " + _fresh->failure());
        _fresh.reset();
        _nextAttempt = now + _settings.retryMs;
    } else if (_fresh && _fresh->state() == State::ready) {
        _fresh->publish(now);
    } else if (_fresh && _fresh->state() == State::live) {
        // The new connection takes over, from the newest key frame that waits; what the old one
        // sent and didn't deliver is lost.
        _taken();
        if (!_untaken.empty()) {
            const Sent from = _delivered.value_or(_untaken.front());
            const Sent &to = _untaken.back();
            _abandonedMs += std::max<std::int64_t>(0, to.ms - from.ms - (to.droppedMs - from.droppedMs));
        }
        _untaken.clear();
        _delivered.reset();
        if (_current)
            _current->abort();
        _takenEarlier = _takenBytes;
        _current = std::move(_fresh);
        ++_connection;
        _queue.beginAfresh();
        for (const FlvPiece *piece : _queue.streamStart())
            _current->send(*piece);
        _queue.connectionReady(now);
        _say("a new connection to " + _url.where() + " takes the stream");
        // The watch has yet to see this connection: until it has, it still says held up, and no
        // other connection may be tried on that word (the ingest would refuse it as a second
        // publish, or take it and end this one).
        return;
    }
    // A new connection under way goes on even when the old one seems to come back: after a long
    // dead spot the ingest may have let the old one go, and only the new one will carry on.
    const bool stuck = _everLive && (!_current || _watch.state() == DestinationWatch::State::heldUp);
    if (!_fresh && stuck && !_endingBy && now >= _nextAttempt) {
        _fresh = std::make_unique<IngestConnection>(_url, _settings.caFile, now, _settings.freshAnswerMs);
    }
}

void Destination::_tell(DestinationWatch::State was, DestinationWatch::State now)
{
    using State = DestinationWatch::State;
    const auto seconds = [](std::int64_t ms) { return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s"; };
    if (now == State::heldUp) {
        _heldUpMissedMs = _missedMs();
        _say(_current ? "nothing gets through: nothing taken for " + seconds(_watch.stalledMs())
                      : "nothing gets through: no connection");
    } else if (was == State::heldUp) {
        _say("gets through again; " + seconds(_missedMs() - _heldUpMissedMs) + " of the broadcast missed meanwhile");
    }
    if (now == State::tooSlow)
        _say("its upload can't keep up: " + std::to_string(_queue.droppedGroups()) + " groups of pictures left out so far ("
             + seconds(_queue.droppedMs()) + "), " + seconds(_queue.backlogMs()) + " waiting");
    else if (was == State::tooSlow)
        _say("its upload keeps up again");
}

void Destination::_feed()
{
    while (_current && _current->wantsMore()) {
        const FlvPiece *piece = _queue.front();
        if (!piece)
            return;
        _current->send(*piece);
        if (piece->media)
            _untaken.push_back({_current->said(), piece->ms, _queue.droppedMs()});
        _queue.pop();
    }
}

void Destination::_taken()
{
    if (!_current)
        return;
    const std::uint64_t taken = _current->taken();
    _takenBytes = _takenEarlier + taken;
    while (!_untaken.empty() && _untaken.front().end <= taken) {
        _delivered = _untaken.front();
        _untaken.pop_front();
    }
}

void Destination::end(std::int64_t now)
{
    _closeInput();
    if (!_endingBy)
        _endingBy = now + _settings.endingMs;
}

void Destination::_finish(std::int64_t now)
{
    using State = IngestConnection::State;
    const bool talking = _current && (_current->state() == State::live || _current->state() == State::publishing);
    if (!talking) {
        // It had not begun the stream: it leaves without a word.
        _fresh.reset();
        _current.reset();
        _done = true;
        return;
    }
    _fresh.reset();
    if (_queue.empty() || now >= *_endingBy)
        _current->goodbye();
    // A goodbye that can't be written soon won't be heard.
    if (_current->state() == State::ended || now >= *_endingBy + _settings.endingMs) {
        _current->abort();
        _done = true;
    }
}

void Destination::_giveUp(const std::string &why, SendQueueReport::Why kind)
{
    _say(why + "; given up");
    _givenUp = kind;
    _closeInput();
    _fresh.reset();
    if (_current)
        _current->abort();
    _current.reset();
    _done = true;
}

void Destination::_closeInput()
{
    if (_in >= 0)
        ::close(_in);
    _in = -1;
}

SendQueueReport Destination::report() const
{
    using State = SendQueueReport::State;
    SendQueueReport r{.output = _output};
    if (_done) {
        r.state = _givenUp ? State::closed : State::ended;
        r.why = _givenUp.value_or(SendQueueReport::Why::fault);
        return r;
    }
    switch (_watch.state()) {
    case DestinationWatch::State::connecting:
        r.state = State::connecting;
        break;
    case DestinationWatch::State::sending:
        r.state = State::sending;
        break;
    case DestinationWatch::State::tooSlow:
        r.state = State::tooSlow;
        break;
    case DestinationWatch::State::heldUp:
    case DestinationWatch::State::gone:
        r.state = State::heldUp;
        break;
    }
    r.stalledMs = _watch.stalledMs();
    r.backlogMs = _queue.backlogMs();
    r.droppedGroups = _queue.droppedGroups();
    r.droppedMs = _queue.droppedMs();
    r.missedMs = _missedMs();
    r.takenBytes = std::int64_t(_takenBytes);
    return r;
}

} // namespace beamup
