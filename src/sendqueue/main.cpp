// beamup-sendqueue: sends a broadcast's RTMP destinations their streams, each over its own
// connection to its ingest, behind its own send queue (see Destination).
//
//   beamup-sendqueue [--<setting> <ms>]...
//
// What to send where comes on standard input, so that no stream key shows on a command line:
// "ca <file>" names the authorities an rtmps:// ingest's certificate is checked against, then one
// line "output <n> <address>" per destination, n being its output's position among the
// broadcast's. The k-th destination's FLV stream arrives on descriptor 3 + k. Each destination's
// report goes to standard output a few times a second (see SendQueueReport), what the program has
// to say of them to standard error, one line each ("output <n>: …"). The program ends once every
// destination's stream has ended and its goodbye is said, or it was given up; a SIGTERM ends every
// stream at once.
#include "destination.h"
#include "ingest_connection.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <expected>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

using namespace beamup;

constexpr int kFirstFd = 3;
// The longest wait between two looks at the destinations, whose time limits and judgement need
// the clock to move on even when nothing happens.
constexpr std::int64_t kLookEveryMs = 100;

volatile std::sig_atomic_t terminated = 0;

std::int64_t now()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Writes all of `text` to `fd`, a file that never blocks.
void say(int fd, const std::string &text)
{
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        rest.remove_prefix(std::size_t(written));
    }
}

bool number(std::string_view text, std::int64_t &value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

int usage()
{
    std::fprintf(stderr, "usage: beamup-sendqueue [--<setting> <ms>]..., destinations on standard input\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    Destination::Settings settings;
    std::string caFile;
    std::int64_t reportMs = 200;
    const std::pair<std::string_view, std::int64_t *> options[] = {
        {"--report-ms", &reportMs},
        {"--backlog-ms", &settings.queue.backlogMs},
        {"--patience-ms", &settings.queue.patienceMs},
        {"--held-up-ms", &settings.watch.heldUpMs},
        {"--gone-ms", &settings.watch.goneMs},
        {"--answer-ms", &settings.answerMs},
        {"--fresh-answer-ms", &settings.freshAnswerMs},
        {"--retry-ms", &settings.retryMs},
        {"--refused-retry-ms", &settings.refusedRetryMs},
        {"--ending-ms", &settings.endingMs},
    };
    for (int i = 1; i < argc; i += 2) {
        const auto option = std::ranges::find(options, std::string_view(argv[i]), &std::pair<std::string_view, std::int64_t *>::first);
        if (option == std::end(options) || i + 1 >= argc || !number(argv[i + 1], *option->second))
            return usage();
    }
    reportMs = std::max<std::int64_t>(reportMs, 10);

    // Each destination as told: its output's number, and its address or why it has none. An
    // address that can never be sent to fails alone, as its ingest refusing would.
    struct Wanted {
        int output = 0;
        std::expected<RtmpUrl, std::string> url;
    };
    std::vector<Wanted> wanted;
    for (std::string line; std::getline(std::cin, line);) {
        const std::string_view text = line;
        if (text.starts_with("ca ")) {
            caFile = text.substr(3);
            continue;
        }
        std::int64_t output = 0;
        const std::size_t blank = text.find(' ', 7);
        if (!text.starts_with("output ") || blank == std::string_view::npos || !number(text.substr(7, blank - 7), output)
            || output > 1'000'000) {
            std::fprintf(stderr, "destination %zu: not told as \"output <n> <address>\"\n", wanted.size() + 1);
            return 2;
        }
        wanted.push_back({int(output), RtmpUrl::read(text.substr(blank + 1))});
    }
    if (wanted.empty() || wanted.size() > 64)
        return usage();

    // An ingest that goes shows as a failed write, not as the end of this program; a SIGTERM
    // wakes the wait.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction term {};
    term.sa_handler = [](int) { terminated = 1; };
    ::sigaction(SIGTERM, &term, nullptr);

    std::vector<std::unique_ptr<Destination>> destinations;
    std::string givenUp;
    for (std::size_t k = 0; k < wanted.size(); ++k) {
        const int in = kFirstFd + int(k);
        const int flags = ::fcntl(in, F_GETFL);
        if (flags < 0 || ::fcntl(in, F_SETFL, flags | O_NONBLOCK) < 0) {
            std::fprintf(stderr, "output %d: descriptor %d is not open\n", wanted[k].output, in);
            return 2;
        }
        const std::string prefix = "output " + std::to_string(wanted[k].output) + ": ";
        if (!wanted[k].url) {
            // Its stream is read no more, so the broadcast drops this output alone.
            ::close(in);
            say(STDERR_FILENO, prefix + wanted[k].url.error() + "; given up\n");
            givenUp += SendQueueReport{.output = wanted[k].output, .state = SendQueueReport::State::closed,
                                       .why = SendQueueReport::Why::address}
                           .line()
                     + '\n';
            continue;
        }
        destinations.push_back(std::make_unique<Destination>(
            wanted[k].output, wanted[k].url->where(), in, settings, IngestConnection::factory(*wanted[k].url, caFile),
            [prefix](const std::string &line) { say(STDERR_FILENO, prefix + line + '\n'); }, now()));
    }
    say(STDOUT_FILENO, givenUp);
    if (destinations.empty())
        return 0;

    std::int64_t nextReport = now();
    // What was last told of each destination: a change is told at once.
    std::vector<std::optional<SendQueueReport::State>> told(destinations.size());
    std::vector<pollfd> polls;
    for (;;) {
        if (terminated) {
            for (const std::unique_ptr<Destination> &d : destinations)
                d->end(now());
        }
        polls.clear();
        bool anyLeft = false;
        for (const std::unique_ptr<Destination> &d : destinations) {
            d->want(polls);
            anyLeft = anyLeft || !d->done();
        }
        std::int64_t at = now();
        const bool due = at >= nextReport || !anyLeft;
        std::string reports;
        for (std::size_t k = 0; k < destinations.size(); ++k) {
            const SendQueueReport report = destinations[k]->report();
            const bool ended = report.state == SendQueueReport::State::ended || report.state == SendQueueReport::State::closed;
            if ((due && !(ended && told[k] == report.state)) || told[k] != report.state)
                reports += report.line() + '\n';
            told[k] = report.state;
        }
        say(STDOUT_FILENO, reports);
        if (due)
            nextReport = at + reportMs;
        if (!anyLeft)
            return 0;
        const int wait = int(std::clamp<std::int64_t>(nextReport - at, 0, kLookEveryMs));
        if (::poll(polls.data(), polls.size(), wait) < 0 && errno != EINTR) {
            std::perror("poll");
            return 1;
        }
        at = now();
        const std::size_t each = polls.size() / destinations.size();
        for (std::size_t k = 0; k < destinations.size(); ++k)
            destinations[k]->handle(std::span<const pollfd>(polls).subspan(k * each, each), at);
        for (const std::unique_ptr<Destination> &d : destinations)
            d->step(at);
    }
}
