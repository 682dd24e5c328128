#include "destination.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include <unistd.h>

namespace beamup {

namespace {

constexpr std::size_t kReadSize = 256 * 1024;
// The most of its stream a destination reads in one go, so that no destination holds the others up.
constexpr int kReadsAtOnce = 4;
// The entries a destination adds to the poll: its stream, its connection, the new connections.
constexpr std::size_t kPolls = 2 + Destination::kMostAttempts;

using State = Connection::State;

std::string seconds(std::int64_t ms)
{
    return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
}

bool isRefusal(RtmpPublish::Fault fault)
{
    return fault == RtmpPublish::Fault::refusedConnection || fault == RtmpPublish::Fault::refusedStream;
}

} // namespace

Destination::Destination(int output, std::string where, int in, const Settings &settings, Connection::Factory connections,
                         std::function<void(const std::string &)> say, std::int64_t now)
    : _output(output),
      _where(std::move(where)),
      _in(in),
      _settings(settings),
      _connectionsMade(std::move(connections)),
      _say(std::move(say)),
      _queue(settings.queue),
      _watch(settings.watch),
      _current(_connectionsMade(now, settings.answerMs))
{
}

Destination::~Destination()
{
    _closeInput();
}

void Destination::want(std::vector<pollfd> &polls) const
{
    polls.push_back({_done ? -1 : _in, POLLIN, 0});
    const auto add = [&](const Connection *connection) {
        const bool waits = !_done && connection && connection->fd() >= 0;
        polls.push_back({waits ? connection->fd() : -1, waits ? connection->events() : short(0), 0});
    };
    add(_current.get());
    for (std::size_t i = 0; i < std::size_t(kMostAttempts); ++i)
        add(i < _fresh.size() ? _fresh[i].get() : nullptr);
}

void Destination::handle(std::span<const pollfd> polls, std::int64_t now)
{
    if (_done || polls.size() < kPolls)
        return;
    if (polls[0].fd >= 0 && polls[0].revents != 0)
        _read(now);
    const auto handle = [&](Connection *connection, const pollfd &poll) {
        if (connection && poll.fd >= 0 && poll.revents != 0 && poll.fd == connection->fd())
            connection->handle(poll.revents, now);
    };
    handle(_current.get(), polls[1]);
    for (std::size_t i = 0; i < _fresh.size() && i < std::size_t(kMostAttempts); ++i)
        handle(_fresh[i].get(), polls[2 + i]);
}

void Destination::_read(std::int64_t now)
{
    std::array<std::uint8_t, kReadSize> buffer;
    for (int reads = 0; reads < kReadsAtOnce && _in >= 0;) {
        const ssize_t got = ::read(_in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (got <= 0) {
            end(now);
            return;
        }
        ++reads;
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
    // Whether the connection still has what it was given last, before it is given more.
    _follow(now);
    const bool busy = _current && _current->state() == State::live && _current->said() > _delivery.sentOut();
    _feed();
    _follow(now);
    _queue.trim(now);
    const bool live = _current && _current->state() == State::live;
    const DestinationWatch::State was = _watch.state();
    const DestinationWatch::State state =
        _watch.look({.now = now,
                     .live = live,
                     .connection = _connection,
                     .taken = _delivery.newestTaken() ? _delivery.newestTaken()->end : 0,
                     .sentOut = _delivery.sentOut(),
                     .waiting = _delivery.waiting() || _queue.mediaWaits(),
                     .busy = busy,
                     .backlogMs = _queue.backlogMs(),
                     .droppedMs = _queue.droppedMs()});
    if (_watch.tookMedia()) {
        _currentDelivered = true;
        _refused = false;
        _refusedLast = false;
        _refusals = 0;
        _unreachedTold.clear();
        if (now - _currentSince >= kSteadyMs)
            _misses = 0;
    }
    if (state == DestinationWatch::State::gone) {
        const std::string how = _refusedLast ? "the ingest refused the stream for " : "nothing got through for ";
        _giveUp(how + std::to_string(_watch.stalledMs() / 1000) + " s",
                _refusedLast ? SendQueueReport::Why::refused : SendQueueReport::Why::gone);
        return;
    }
    if (state != was)
        _tell(was, state);
    if (_endingBy)
        _finish(now);
}

void Destination::_connections(std::int64_t now)
{
    const auto tick = [&](Connection &connection) {
        connection.tick(now);
        for (const std::string &note : connection.takeNotes())
            _say(note);
    };
    if (_current)
        tick(*_current);
    for (const std::unique_ptr<Connection> &fresh : _fresh)
        tick(*fresh);

    if (_current && _current->state() == State::failed) {
        // What follows it comes at the next turn at the soonest.
        _currentFailed(now);
        return;
    }
    if (_current && !_begun && _current->state() == State::ended) {
        // It waited for the broadcast as long as it may: the next is made once the broadcast
        // has begun.
        _current.reset();
        _currentWaits = false;
        _awaitBroadcast = true;
    }
    if (_current && _current->state() == State::ready) {
        _currentWaits = _endingBy || _queue.empty();
        if (!_currentWaits)
            _current->publish(now);
    }
    if (_current && _current->state() == State::live && !_begun)
        _begin(now);

    for (std::size_t i = 0; i < _fresh.size();) {
        Connection &fresh = *_fresh[i];

        if (fresh.state() == State::failed) {
            const std::unique_ptr<Connection> failed = std::move(_fresh[i]);
            _fresh.erase(_fresh.begin() + std::ptrdiff_t(i));
            _attemptFailed(*failed, now);
            continue;
        }
        if (fresh.state() == State::live) {
            std::unique_ptr<Connection> taking = std::move(_fresh[i]);
            _fresh.erase(_fresh.begin() + std::ptrdiff_t(i));
            _takeOver(std::move(taking), now);
            // The watch has yet to see this connection deliver: until it has had the time to,
            // no other connection is tried (the ingest would refuse it as a second publish, or
            // take it and end this one).
            return;
        }
        if (fresh.state() == State::ready && !_endingBy) {
            // The first greeted publishes; the others are of no more use.
            fresh.publish(now);
            std::swap(_fresh[i], _fresh.front());
            for (std::size_t other = 1; other < _fresh.size(); ++other)
                _fresh[other]->abort();
            _fresh.resize(1);
            return;
        }
        ++i;
    }

    if (_endingBy || now < _nextAttempt)
        return;
    if (!_current && !_begun) {
        if (_awaitBroadcast && _queue.empty())
            return;
        _awaitBroadcast = false;
        _current = _connectionsMade(now, _settings.answerMs);
        return;
    }
    const bool oneReached = std::ranges::any_of(_fresh, [](const auto &fresh) { return fresh->reached(); });
    if (_begun && _stuck(now) && !oneReached && _fresh.size() < std::size_t(kMostAttempts)) {
        _fresh.push_back(_connectionsMade(now, _settings.freshAnswerMs));
        _nextAttempt = now + _settings.retryMs;
    }
}

void Destination::_currentFailed(std::int64_t now)
{
    const RtmpPublish::Fault fault = _current->fault();
    _refusedLast = fault == RtmpPublish::Fault::alreadyPublishing || isRefusal(fault);
    if (_begun) {
        _say("the connection to " + _where + " was lost: " + _current->failure());
        if (now - _currentSince < kSteadyMs)
            _missed(now);
        _dropCurrent(false, now);
        return;
    }
    // The connection that was to begin the stream.
    if (fault == RtmpPublish::Fault::alreadyPublishing) {
        // An earlier publish of this stream lasts at the ingest, as after a restart of the
        // broadcast, until the ingest lets it go.
        _say(_current->failure() + "; asked again shortly");
        _missed(now);
    } else if (isRefusal(fault)) {
        _refusedBy(*_current, now);
    } else if (_currentWaits) {
        // The ingest let go of a connection that waited for the broadcast: the next is made once
        // the broadcast has begun.
        _awaitBroadcast = true;
    } else {
        _giveUp(_current->failure(), SendQueueReport::Why::unreachable);
        return;
    }
    _current.reset();
    _currentWaits = false;
}

void Destination::_attemptFailed(const Connection &attempt, std::int64_t now)
{
    const RtmpPublish::Fault fault = attempt.fault();
    _refusedLast = fault == RtmpPublish::Fault::alreadyPublishing || isRefusal(fault);
    if (fault == RtmpPublish::Fault::alreadyPublishing && _current) {
        // The ingest holds on to the old connection's publish, which would last until it lets
        // that connection go: it goes now, and the next asks again once the ingest has had a
        // moment to let its publish go.
        _say("the ingest at " + _where + " still has the old connection's publish: that connection is let go");
        _dropCurrent(true, now);
        _nextAttempt = now + kLetGoMs;
        return;
    }
    if (fault == RtmpPublish::Fault::alreadyPublishing) {
        _say(attempt.failure() + "; asked again shortly");
        _missed(now);
    } else if (isRefusal(fault)) {
        _refusedBy(attempt, now);
    } else if (attempt.reached()) {
        _say("a new connection to " + _where + " failed: " + attempt.failure());
        _missed(now);
    } else if (attempt.failure() != _unreachedTold) {
        // One line while new connections don't reach the ingest, not one for each of them.
        _unreachedTold = attempt.failure();
        _say("new connections to " + _where + " don't get through: " + attempt.failure());
    }
}

void Destination::_missed(std::int64_t now)
{
    // The first goes again at once (the next turn at the soonest), the others after a wait that
    // doubles each time.
    if (++_misses < 2)
        return;
    const std::int64_t wait = std::min(kLongestWaitMs, _settings.retryMs << std::min(_misses - 2, 20));
    _nextAttempt = std::max(_nextAttempt, now + wait);
}

void Destination::_refusedBy(const Connection &connection, std::int64_t now)
{
    _refused = true;
    ++_refusals;
    const std::int64_t wait = std::min(kLongestWaitMs, _settings.refusedRetryMs << std::min(_refusals - 1, 20));
    _nextAttempt = std::max(_nextAttempt, now + wait);
    _say(connection.failure() + "; asked again in " + std::to_string(wait / 1000) + " s");
}

bool Destination::_stuck(std::int64_t now) const
{
    if (!_current)
        return true;
    const std::int64_t heldUpMs = _settings.watch.heldUpMs;
    if (_current->state() != State::live || _watch.stalledMs() < heldUpMs || now - _currentSince < heldUpMs)
        return false;
    // Before its edge has moved beyond its start, what a connection delivers can't be told: at a
    // low rate that takes seconds. It is stuck only once its ingest's system takes in nothing
    // either.
    return _delivery.pastStart() || now - _delivery.acknowledgedAt() >= heldUpMs;
}

void Destination::_begin(std::int64_t now)
{
    _begun = true;
    _currentWaits = false;
    _currentSince = now;
    _follow(now);
    _queue.connectionReady(now);
    _say("the ingest at " + _where + " takes the stream");
}

void Destination::_takeOver(std::unique_ptr<Connection> taking, std::int64_t now)
{
    // The new connection begins the stream afresh, from the newest key frame kept; what the old
    // one sent before it and didn't deliver is lost.
    _follow(now);
    _queue.beginAfresh();
    const FlvPiece *first = _queue.front();
    _abandon(first && first->media ? std::optional<std::int64_t>(first->ms) : std::nullopt);
    if (_current) {
        if (!_currentDelivered)
            _missed(now);
        _dropCurrent(true, now);
    }
    for (const std::unique_ptr<Connection> &other : _fresh)
        other->abort();
    _fresh.clear();
    _takenEarlier = _takenBytes;
    _delivery = {};
    _current = std::move(taking);
    ++_connection;
    _currentSince = now;
    _currentDelivered = false;
    _startDue = true;
    // What it said so far the ingest has read (it answered it): the window's edge from here on
    // tells what it reads of the stream.
    _follow(now);
    _queue.connectionReady(now);
    _say("a new connection to " + _where + " takes the stream");
}

void Destination::_dropCurrent(bool abort, std::int64_t now)
{
    _follow(now);
    if (abort)
        _current->abort();
    _current.reset();
}

void Destination::_abandon(std::optional<std::int64_t> resumeMs)
{
    const std::deque<Delivery::Sent> &untaken = _delivery.untaken();
    if (untaken.empty())
        return;
    const Delivery::Sent &from = _delivery.newestTaken().value_or(untaken.front());
    // What goes again on the new connection is not lost.
    const auto resent = resumeMs ? std::ranges::lower_bound(untaken, *resumeMs, {}, &Delivery::Sent::ms) : untaken.end();
    if (resent == untaken.begin())
        return;
    const Delivery::Sent &to = *std::prev(resent);
    _abandonedMs += std::max<std::int64_t>(0, to.ms - from.ms - (to.droppedMs - from.droppedMs));
}

void Destination::_tell(DestinationWatch::State was, DestinationWatch::State now)
{
    using Watch = DestinationWatch::State;
    if (now == Watch::heldUp) {
        _heldUpMissedMs = _missedMs();
        _say(_current ? "nothing gets through: nothing taken for " + seconds(_watch.stalledMs())
                      : "nothing gets through: no connection");
    } else if (was == Watch::heldUp) {
        _say("gets through again; " + seconds(_missedMs() - _heldUpMissedMs) + " of the broadcast missed meanwhile");
    }
    if (now == Watch::tooSlow)
        _say("its upload can't keep up: " + std::to_string(_queue.droppedGroups()) + " groups of pictures left out so far ("
             + seconds(_queue.droppedMs()) + "), " + seconds(_queue.backlogMs()) + " waiting");
    else if (was == Watch::tooSlow)
        _say("its upload keeps up again");
}

void Destination::_feed()
{
    while (_current && _current->wantsMore()) {
        const FlvPiece *piece = _queue.front();
        if (!piece)
            return;
        if (_startDue) {
            // A connection that takes over begins with what a player needs first, at the time of
            // the key frame it begins with; the newest of it goes, whatever waited before.
            if (!piece->media) {
                _queue.pop();
                continue;
            }
            for (const FlvPiece *start : _queue.streamStart()) {
                FlvPiece timed = *start;
                timed.ms = piece->ms;
                _current->send(timed);
            }
            _startDue = false;
        }
        _current->send(*piece);
        if (piece->media)
            _delivery.sent({_current->said(), piece->ms, _queue.droppedMs()});
        _queue.pop();
    }
}

void Destination::_follow(std::int64_t now)
{
    if (!_current)
        return;
    _delivery.follow(_current->progress(), _current->said(), now);
    _takenBytes = _takenEarlier + _delivery.taken();
}

void Destination::end(std::int64_t now)
{
    _closeInput();
    if (!_endingBy)
        _endingBy = now + _settings.endingMs;
}

void Destination::_finish(std::int64_t now)
{
    // New connections leave without a word.
    for (const std::unique_ptr<Connection> &fresh : _fresh)
        fresh->goodbye(now, now);
    _fresh.clear();
    if (!_current) {
        _done = true;
        return;
    }
    const State state = _current->state();
    if ((state == State::live && (_queue.empty() || now >= *_endingBy)) || state == State::publishing)
        _current->goodbye(now, *_endingBy + kGoodbyeMs);
    else if (state != State::live && state != State::ending)
        _current->goodbye(now, now);
    if (_current->state() == State::ended || _current->state() == State::failed) {
        _follow(now);
        _current.reset();
        _done = true;
    }
}

void Destination::_giveUp(const std::string &why, SendQueueReport::Why kind)
{
    _say(why + "; given up");
    _givenUp = kind;
    _closeInput();
    for (const std::unique_ptr<Connection> &fresh : _fresh)
        fresh->abort();
    _fresh.clear();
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
    using Report = SendQueueReport::State;
    SendQueueReport r{.output = _output};
    if (_done) {
        r.state = _givenUp ? Report::closed : Report::ended;
        r.why = _givenUp.value_or(SendQueueReport::Why::fault);
        return r;
    }
    switch (_watch.state()) {
    case DestinationWatch::State::connecting:
        r.state = Report::connecting;
        break;
    case DestinationWatch::State::sending:
        r.state = Report::sending;
        break;
    case DestinationWatch::State::tooSlow:
        r.state = Report::tooSlow;
        break;
    case DestinationWatch::State::heldUp:
    case DestinationWatch::State::gone:
        r.state = Report::heldUp;
        break;
    }
    if (_refused)
        r.state = Report::refused;
    r.stalledMs = _watch.stalledMs();
    r.backlogMs = _queue.backlogMs();
    r.droppedGroups = _queue.droppedGroups();
    r.droppedMs = _queue.droppedMs();
    r.missedMs = _missedMs();
    r.takenBytes = std::int64_t(_takenBytes);
    return r;
}

} // namespace beamup
