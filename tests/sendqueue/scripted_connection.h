#pragma once

#include "connection.h"
#include "destination.h"
#include "flv_bytes.h"

#include <QStringList>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace beamup::test {

// One connection of a destination as a test scripts it: the test's ingest moves it from state to
// state and says what its system acknowledged; the destination's calls are kept.
struct ScriptedLink {
    // When the destination made it, and the time it gave it to answer.
    std::int64_t madeAt = 0;
    std::int64_t answerMs = 0;
    Connection::State state = Connection::State::connecting;
    bool reached = false;
    RtmpPublish::Fault fault = RtmpPublish::Fault::none;
    std::string failure;
    // What it was sent, and its bytes.
    std::vector<FlvPiece> got;
    std::uint64_t said = 0;
    Connection::Progress progress;
    // What its system does as soon as bytes arrive, before the ingest's next move; none for a
    // system that waits for it.
    std::function<void(ScriptedLink &)> systemReceives;
    std::optional<std::int64_t> publishedAt;
    std::optional<std::int64_t> liveAt;
    std::optional<std::int64_t> goodbyeAt;
    std::int64_t goodbyeUntil = 0;
    // What it was sent before the goodbye.
    std::size_t gotBeforeGoodbye = 0;
    bool aborted = false;
    // The destination let it go.
    bool gone = false;

    [[nodiscard]] bool active() const
    {
        return !gone && state != Connection::State::ended && state != Connection::State::failed;
    }
    void fail(RtmpPublish::Fault why, std::string text)
    {
        state = Connection::State::failed;
        fault = why;
        failure = std::move(text);
    }
    // The pictures and sound it was sent.
    [[nodiscard]] std::vector<FlvPiece> media() const
    {
        std::vector<FlvPiece> found;
        for (const FlvPiece &piece : got) {
            if (piece.media)
                found.push_back(piece);
        }
        return found;
    }
};

class ScriptedConnection final : public Connection {
public:
    // What an ingest's system holds of a connection at most, beyond what it acknowledged.
    static constexpr std::uint64_t kInFlight = 256 * 1024;

    explicit ScriptedConnection(std::shared_ptr<ScriptedLink> link) : _link(std::move(link)) {}
    ~ScriptedConnection() override { _link->gone = true; }

    [[nodiscard]] State state() const override { return _link->state; }
    [[nodiscard]] bool reached() const override { return _link->reached; }
    [[nodiscard]] const std::string &failure() const override { return _link->failure; }
    [[nodiscard]] RtmpPublish::Fault fault() const override { return _link->fault; }
    [[nodiscard]] int fd() const override { return -1; }
    [[nodiscard]] short events() const override { return 0; }
    void handle(short, std::int64_t) override {}
    void tick(std::int64_t now) override
    {
        // A goodbye that had its time ends, as the real connection's does.
        if (_link->state == State::ending && now >= _link->goodbyeUntil)
            _link->state = State::ended;
    }
    void publish(std::int64_t now) override
    {
        if (_link->state != State::ready)
            return;
        _link->state = State::publishing;
        _link->publishedAt = now;
    }
    [[nodiscard]] bool wantsMore() const override
    {
        return _link->state == State::live && _link->said - _link->progress.acknowledged < kInFlight;
    }
    void send(const FlvPiece &piece) override
    {
        if (_link->state != State::live)
            return;
        _link->got.push_back(piece);
        _link->said += piece.bytes.size();
    }
    void goodbye(std::int64_t now, std::int64_t until) override
    {
        if (_link->state == State::live || _link->state == State::publishing) {
            _link->state = State::ending;
            _link->goodbyeAt = now;
            _link->goodbyeUntil = until;
            _link->gotBeforeGoodbye = _link->got.size();
        } else if (_link->active()) {
            _link->state = State::ended;
        }
    }
    void abort() override
    {
        _link->aborted = true;
        if (_link->state != State::failed)
            _link->state = State::ended;
    }
    [[nodiscard]] std::uint64_t said() const override { return _link->said; }
    [[nodiscard]] Progress progress() override
    {
        if (_link->systemReceives)
            _link->systemReceives(*_link);
        return _link->progress;
    }
    [[nodiscard]] std::vector<std::string> takeNotes() override { return {}; }

private:
    std::shared_ptr<ScriptedLink> _link;
};

// A destination whose connections are scripted, on a fake clock: every step of `kStepMs`, the
// broadcast written so far goes into its stream, the test's ingest moves each connection on, and
// the destination takes its turn. What it reports and says is kept, with the time.
class ScriptedDestination {
public:
    // What the ingest does with a connection at a moment.
    using Ingest = std::function<void(ScriptedLink &link, std::int64_t now)>;

    static constexpr std::int64_t kStepMs = 50;

    // The broadcast's pictures are `pictureSize` bytes (2.4 Mbit/s by default, about the lowest a
    // broadcast runs at); it begins at `beginsAtMs`.
    explicit ScriptedDestination(Ingest ingest, std::size_t pictureSize = 10000, std::int64_t beginsAtMs = 0)
        : _ingest(std::move(ingest)), _pictureSize(pictureSize), _mediaMs(beginsAtMs)
    {
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        _writer = ends[1];
        destination = std::make_unique<Destination>(
            0, "ingest.test:1935", ends[0], Destination::Settings(),
            [this](std::int64_t now, std::int64_t answerMs) {
                auto link = std::make_shared<ScriptedLink>();
                link->madeAt = now;
                link->answerMs = answerMs;
                links.push_back(link);
                return std::make_unique<ScriptedConnection>(links.back());
            },
            [this](const std::string &line) { said << QStringLiteral("%1: %2").arg(now).arg(QString::fromStdString(line)); },
            0);
        if (beginsAtMs == 0)
            write(flv::start());
    }
    ~ScriptedDestination()
    {
        destination.reset();
        if (_writer >= 0)
            ::close(_writer);
    }

    // Writes into its stream, and lets the destination read it.
    void write(const flv::Bytes &bytes)
    {
        if (_writer >= 0 && !bytes.empty() && ::write(_writer, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
            ::close(std::exchange(_writer, -1));
        _take();
    }
    // The broadcast ends: its stream closes.
    void endBroadcast()
    {
        if (_writer >= 0)
            ::close(std::exchange(_writer, -1));
        _take();
    }
    // Runs until `untilMs`, the broadcast going on all the while unless it ended.
    void runUntil(std::int64_t untilMs)
    {
        while (now < untilMs && !destination->done())
            step();
    }
    void step()
    {
        now += kStepMs;
        if (_writer >= 0 && now > _mediaMs) {
            flv::Bytes bytes = _mediaMs == 0 || _begun ? flv::Bytes() : flv::start();
            _begun = true;
            if (!paused)
                flv::append(bytes, flv::mediaBetween(std::uint32_t(_mediaMs), std::uint32_t(now), _pictureSize));
            write(bytes);
            _mediaMs = now;
        }
        for (const std::shared_ptr<ScriptedLink> &link : links) {
            if (!link->gone)
                _ingest(*link, now);
        }
        destination->step(now);
        const SendQueueReport report = destination->report();
        if (reports.isEmpty() || reports.back().second.state != report.state)
            reports.append({now, report});
        last = report;
    }

    // The times at which the report came to `state`.
    [[nodiscard]] QList<std::int64_t> cameTo(SendQueueReport::State state) const
    {
        QList<std::int64_t> at;
        for (const auto &[when, report] : reports) {
            if (report.state == state)
                at << when;
        }
        return at;
    }
    [[nodiscard]] int published() const
    {
        return int(std::ranges::count_if(links, [](const auto &link) { return link->publishedAt.has_value(); }));
    }
    [[nodiscard]] QString story() const
    {
        QStringList states;
        for (const auto &[when, report] : reports)
            states << QStringLiteral("%1 %2").arg(when).arg(QString::fromStdString(report.line()).section(' ', 1, 1));
        return states.join(QStringLiteral(", ")) + QStringLiteral("\n") + said.join(QStringLiteral("\n"));
    }

    std::int64_t now = 0;
    // The broadcast writes nothing meanwhile.
    bool paused = false;
    std::vector<std::shared_ptr<ScriptedLink>> links;
    QStringList said;
    QList<std::pair<std::int64_t, SendQueueReport>> reports;
    SendQueueReport last;
    std::unique_ptr<Destination> destination;

private:
    void _take()
    {
        std::vector<pollfd> polls;
        destination->want(polls);
        polls[0].revents = POLLIN;
        destination->handle(polls, now);
    }

    Ingest _ingest;
    std::size_t _pictureSize;
    int _writer = -1;
    // The broadcast is written up to then.
    std::int64_t _mediaMs = 0;
    bool _begun = false;
};

// What ingests do, to be put together into a test's ingest.
namespace ingest {

using State = Connection::State;

// The window a system offers at first, and keeps offering while the ingest reads.
constexpr std::uint64_t kWindow = 64 * 1024;

// Answers the greeting at once.
inline void answers(ScriptedLink &link)
{
    if (link.state == State::connecting) {
        link.reached = true;
        link.state = State::greeting;
        link.progress.windowEdge = kWindow;
    } else if (link.state == State::greeting) {
        link.state = State::ready;
    }
}

// Takes the publish at once.
inline void takes(ScriptedLink &link, std::int64_t now)
{
    if (link.state == State::publishing) {
        link.state = State::live;
        link.liveAt = now;
    }
}

// Reads all it is sent, at once, and answers the goodbye by closing.
inline void reads(ScriptedLink &link)
{
    if (link.state == State::live || link.state == State::ending)
        link.progress = {.acknowledged = link.said, .windowEdge = link.said + kWindow, .sentOut = link.said};
    if (link.state == State::ending)
        link.state = State::ended;
}

// Its system acknowledges what it is sent into a buffer that nobody reads: the window's far edge
// stands still.
inline void hangs(ScriptedLink &link)
{
    if (link.state != State::live)
        return;
    const std::uint64_t edge = link.progress.windowEdge;
    link.progress.acknowledged = std::min(link.said, edge);
    link.progress.sentOut = link.progress.acknowledged;
}

// Its system acknowledges what arrives into a buffer of 192 kB that nobody reads, offering at
// first its window, which it widens by what arrives, as systems do at a connection's start.
inline void hangsFromTheStart(ScriptedLink &link)
{
    link.progress.windowEdge = std::min<std::uint64_t>(192'000, kWindow + link.progress.acknowledged);
    link.progress.acknowledged = std::min(link.said, link.progress.windowEdge);
    link.progress.sentOut = link.progress.acknowledged;
}

// A good ingest: all of the above.
inline void good(ScriptedLink &link, std::int64_t now)
{
    answers(link);
    takes(link, now);
    reads(link);
}

// A connection that never gets through to the ingest: it fails when its time is up.
inline void unreachable(ScriptedLink &link, std::int64_t now)
{
    if (link.state == State::connecting && now >= link.madeAt + link.answerMs)
        link.fail(RtmpPublish::Fault::none, "ingest.test:1935 didn't take the connection");
}

} // namespace ingest

} // namespace beamup::test
