#include "send_queue_report.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace beamup {

namespace {

constexpr std::array<std::string_view, 5> kStates{"connecting", "sending", "slow", "heldup", "refused"};
constexpr std::array<std::string_view, 5> kWhys{"address", "unreachable", "refused", "gone", "fault"};

// The value after "<key>=" at the start of `rest`, which moves past it and the blank after it.
std::optional<std::string_view> field(std::string_view &rest, std::string_view key)
{
    if (!rest.starts_with(key) || rest.size() <= key.size() || rest[key.size()] != '=')
        return std::nullopt;
    rest.remove_prefix(key.size() + 1);
    const std::size_t end = rest.find(' ');
    const std::string_view value = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return value;
}

std::optional<std::int64_t> number(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

} // namespace

std::string SendQueueReport::line() const
{
    std::string text = "output=" + std::to_string(output);
    if (state == State::ended)
        return text + " ended";
    if (state == State::closed)
        return text + " closed why=" + std::string(kWhys[std::size_t(why)]);
    return text + " state=" + std::string(kStates[std::size_t(state)]) + " stalled=" + std::to_string(stalledMs)
         + " backlog=" + std::to_string(backlogMs) + " dropped=" + std::to_string(droppedGroups)
         + " droppedms=" + std::to_string(droppedMs) + " missedms=" + std::to_string(missedMs)
         + " taken=" + std::to_string(takenBytes);
}

std::optional<SendQueueReport> SendQueueReport::read(std::string_view line)
{
    SendQueueReport report;
    const std::optional<std::string_view> output = field(line, "output");
    const std::optional<std::int64_t> n = output ? number(*output) : std::nullopt;
    if (!n || *n < 0 || *n > 1'000'000)
        return std::nullopt;
    report.output = int(*n);
    if (line == "ended") {
        report.state = State::ended;
        return report;
    }
    if (line.starts_with("closed ")) {
        line.remove_prefix(7);
        const std::optional<std::string_view> why = field(line, "why");
        const auto known = why ? std::ranges::find(kWhys, *why) : kWhys.end();
        if (known == kWhys.end() || !line.empty())
            return std::nullopt;
        report.state = State::closed;
        report.why = Why(known - kWhys.begin());
        return report;
    }
    const std::optional<std::string_view> state = field(line, "state");
    const auto known = state ? std::ranges::find(kStates, *state) : kStates.end();
    if (known == kStates.end())
        return std::nullopt;
    report.state = State(known - kStates.begin());
    std::int64_t *const fields[] = {&report.stalledMs, &report.backlogMs, &report.droppedGroups, &report.droppedMs,
                                    &report.missedMs, &report.takenBytes};
    constexpr std::string_view keys[] = {"stalled", "backlog", "dropped", "droppedms", "missedms", "taken"};
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        const std::optional<std::string_view> text = field(line, keys[i]);
        const std::optional<std::int64_t> value = text ? number(*text) : std::nullopt;
        if (!value)
            return std::nullopt;
        *fields[i] = *value;
    }
    if (!line.empty())
        return std::nullopt;
    return report;
}

} // namespace beamup
