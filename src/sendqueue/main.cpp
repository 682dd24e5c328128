// beamup-sendqueue: the send queues of a broadcast's destinations, between the broadcast's FFmpeg
// and each destination's sender (see SendQueue).
//
//   beamup-sendqueue <n> [--backlog-ms <ms>] [--patience-ms <ms>] [--report-ms <ms>]
//
// Destination k's stream arrives on descriptor 3 + k and leaves on descriptor 3 + n + k, for k
// from 0 to n - 1. Each destination's report goes to standard output a few times a second (see
// SendQueueReport). The stream of a destination whose sender has gone is no longer read, so the
// broadcast's write into it fails; once the broadcast has ended, what waits is passed on and each
// sender sees the end of its stream. The program ends once every sender has its end.
#include "send_queue.h"
#include "send_queue_report.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

using namespace beamup;

constexpr int kFirstFd = 3;
constexpr std::size_t kReadSize = 256 * 1024;

std::int64_t now()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Destination {
    int output = 0;
    int in = -1;
    int out = -1;
    FlvTagReader reader;
    SendQueue queue;
    // Its sender went before the end of the stream.
    bool gone = false;
    bool goneReported = false;
};

// Writes all of `text` to standard output, which is a file that never blocks.
void say(const std::string &text)
{
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        rest.remove_prefix(std::size_t(written));
    }
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The sender has gone: its stream is read no more, so the broadcast's next write into it fails.
void senderGone(Destination &d)
{
    closeFd(d.in);
    closeFd(d.out);
    d.queue = SendQueue();
    d.gone = true;
}

// Reads what the broadcast has written for `d`; false once its stream has ended.
bool readIn(Destination &d, std::vector<std::uint8_t> &buffer, std::int64_t at)
{
    for (;;) {
        const ssize_t got = ::read(d.in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK;
        if (got == 0)
            return false;
        d.reader.feed(std::span<const std::uint8_t>(buffer.data(), std::size_t(got)));
        while (std::optional<FlvPiece> piece = d.reader.next())
            d.queue.push(std::move(*piece), at);
        if (d.reader.failed()) {
            std::fprintf(stderr, "output %d: not an FLV stream\n", d.output);
            return false;
        }
        if (std::size_t(got) < buffer.size())
            return true;
    }
}

// Gives the sender of `d` what waits, as much as it takes now; false once it has gone.
bool writeOut(Destination &d, std::int64_t at)
{
    for (;;) {
        const std::span<const std::uint8_t> pending = d.queue.pending();
        if (pending.empty())
            return true;
        const ssize_t written = ::write(d.out, pending.data(), pending.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK;
        d.queue.taken(std::size_t(written), at);
    }
}

void report(Destination &d, std::int64_t at)
{
    SendQueueReport r{.output = d.output};
    if (d.out < 0) {
        if (!d.gone || d.goneReported)
            return;
        d.goneReported = true;
        r.closed = true;
    } else {
        r.receivedMs = d.queue.receivedMs();
        r.idleMs = d.queue.idleMs();
        r.waitedMs = d.queue.waitedMs(at);
        r.backlogMs = d.queue.backlogMs();
        r.queuedBytes = std::int64_t(d.queue.queuedBytes());
        r.droppedGroups = d.queue.droppedGroups();
        r.droppedMs = d.queue.droppedMs();
    }
    say(r.line() + '\n');
}

bool number(std::string_view text, std::int64_t &value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::int64_t outputs = 0;
    SendQueue::Limits limits;
    std::int64_t reportMs = 200;
    if (argc < 2 || !number(argv[1], outputs) || outputs < 1 || outputs > 64) {
        std::fprintf(stderr, "usage: beamup-sendqueue <n> [--backlog-ms <ms>] [--patience-ms <ms>] [--report-ms <ms>]\n");
        return 2;
    }
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        std::int64_t value = 0;
        if (!number(argv[i + 1], value))
            return 2;
        if (option == "--backlog-ms")
            limits.backlogMs = value;
        else if (option == "--patience-ms")
            limits.patienceMs = value;
        else if (option == "--report-ms")
            reportMs = std::max<std::int64_t>(value, 10);
        else
            return 2;
    }
    // A sender that has gone shows as a failed write, not as the end of this program.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<Destination> destinations(static_cast<std::size_t>(outputs));
    for (int k = 0; k < int(outputs); ++k) {
        Destination &d = destinations[std::size_t(k)];
        d.output = k;
        d.in = kFirstFd + k;
        d.out = kFirstFd + int(outputs) + k;
        d.queue = SendQueue(limits);
        for (const int fd : {d.in, d.out}) {
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
                std::fprintf(stderr, "output %d: descriptor %d is not open\n", k, fd);
                return 2;
            }
        }
    }

    std::vector<std::uint8_t> buffer(kReadSize);
    std::int64_t nextReport = now();
    for (;;) {
        std::vector<pollfd> polled;
        std::vector<Destination *> owners;
        bool anyOpen = false;
        for (Destination &d : destinations) {
            if (d.out < 0)
                continue;
            anyOpen = true;
            if (d.in >= 0) {
                polled.push_back({d.in, POLLIN, 0});
                owners.push_back(&d);
            }
            // A sender's end shows as an error on its descriptor whether or not something waits.
            polled.push_back({d.out, short(d.queue.empty() ? 0 : POLLOUT), 0});
            owners.push_back(&d);
        }
        const std::int64_t before = now();
        if (!anyOpen) {
            for (Destination &d : destinations)
                report(d, before);
            return 0;
        }
        const int wait = int(std::max<std::int64_t>(0, nextReport - before));
        if (::poll(polled.data(), polled.size(), wait) < 0 && errno != EINTR) {
            std::perror("poll");
            return 1;
        }
        const std::int64_t at = now();
        for (std::size_t i = 0; i < polled.size(); ++i) {
            Destination &d = *owners[i];
            if (polled[i].revents == 0 || d.out < 0)
                continue;
            if (polled[i].fd == d.in) {
                if (!readIn(d, buffer, at))
                    closeFd(d.in);
            } else if (polled[i].revents & (POLLERR | POLLHUP)) {
                senderGone(d);
            }
        }
        for (Destination &d : destinations) {
            if (d.out < 0)
                continue;
            if (!writeOut(d, at)) {
                senderGone(d);
                continue;
            }
            d.queue.trim(at);
            // The broadcast has ended and everything has been passed on: the sender sees the end.
            if (d.in < 0 && d.queue.empty())
                closeFd(d.out);
        }
        if (at >= nextReport) {
            for (Destination &d : destinations)
                report(d, at);
            nextReport = at + reportMs;
        }
    }
}
