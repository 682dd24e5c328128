#include "send_queue_report.h"

#include <charconv>

namespace beamup {

namespace {

// The number after "<key>=" at the start of `rest`, which moves past it and the blank after it.
std::optional<std::int64_t> field(std::string_view &rest, std::string_view key)
{
    if (!rest.starts_with(key) || rest.size() <= key.size() || rest[key.size()] != '=')
        return std::nullopt;
    rest.remove_prefix(key.size() + 1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc() || end == rest.data())
        return std::nullopt;
    rest.remove_prefix(std::size_t(end - rest.data()));
    if (!rest.empty()) {
        if (rest.front() != ' ')
            return std::nullopt;
        rest.remove_prefix(1);
    }
    return value;
}

} // namespace

std::string SendQueueReport::line() const
{
    std::string text = "output=" + std::to_string(output);
    if (closed)
        return text + " closed";
    return text + " received=" + std::to_string(receivedMs) + " idle=" + std::to_string(idleMs)
         + " waited=" + std::to_string(waitedMs) + " backlog=" + std::to_string(backlogMs)
         + " queued=" + std::to_string(queuedBytes)
         + " dropped=" + std::to_string(droppedGroups) + " droppedms=" + std::to_string(droppedMs);
}

std::optional<SendQueueReport> SendQueueReport::read(std::string_view line)
{
    SendQueueReport report;
    const std::optional<std::int64_t> output = field(line, "output");
    if (!output || *output < 0 || *output > 1'000'000)
        return std::nullopt;
    report.output = int(*output);
    if (line == "closed") {
        report.closed = true;
        return report;
    }
    std::int64_t *const fields[] = {&report.receivedMs,  &report.idleMs,        &report.waitedMs, &report.backlogMs,
                                    &report.queuedBytes, &report.droppedGroups, &report.droppedMs};
    constexpr std::string_view keys[] = {"received", "idle", "waited", "backlog", "queued", "dropped", "droppedms"};
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        const std::optional<std::int64_t> value = field(line, keys[i]);
        if (!value)
            return std::nullopt;
        *fields[i] = *value;
    }
    if (!line.empty())
        return std::nullopt;
    return report;
}

} // namespace beamup
