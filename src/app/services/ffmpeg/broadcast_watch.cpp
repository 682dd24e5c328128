/*
 * Stateless judgements on what the broadcast process prints. The four timing checks take sample
 * lists the caller keeps and prune them in place, so the same list must be passed on each call,
 * oldest sample first; they answer none or false until enough time is covered. The text functions
 * hide stream keys in log lines, spot command echoes and dropped tee outputs, and turn FFmpeg's
 * last lines into one sentence for the user, which `isNetworkTrouble` then sorts.
 */
#include "services/ffmpeg/broadcast_watch.h"

#include "services/ffmpeg/network_input.h"

#include <QRegularExpression>

#include <algorithm>
#include <numeric>
#include <utility>

namespace beamup {

using namespace std::chrono_literals;

bool BroadcastWatch::isBackedUp(QList<ProgressSample> &samples, std::chrono::milliseconds now,
                                std::optional<std::chrono::milliseconds> spawnedAt)
{
    samples.removeIf([now](const ProgressSample &s) { return s.arrival < now - 3s; });
    if (samples.isEmpty())
        return spawnedAt && now - *spawnedAt > 4s;
    const ProgressSample &oldest = samples.first();
    const ProgressSample &newest = samples.last();
    // Silence for over 1.5 s is backed up even when the last reports kept pace.
    if (now - newest.arrival > 1500ms)
        return true;
    const auto span = newest.arrival - oldest.arrival;
    // Under a second of reports is too little to judge a rate by.
    if (span < 1s)
        return false;
    const double spanUs = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
    // Example: reports 2 s apart whose media moved 1.6 s give 0.8, below 0.85: backed up.
    return double(newest.mediaUs - oldest.mediaUs) / spanUs < 0.85;
}

std::optional<double> BroadcastWatch::frameRate(QList<FrameSample> &samples, std::chrono::milliseconds now, int fps)
{
    samples.removeIf([now](const FrameSample &s) { return s.arrival < now - 3s; });
    if (samples.isEmpty())
        return std::nullopt;
    const FrameSample &oldest = samples.first();
    const FrameSample &newest = samples.last();
    const auto span = newest.arrival - oldest.arrival;
    if (span < 1s)
        return std::nullopt;
    // Example: 90 pictures counted over 1500 ms give 60 a second, clamped to 30 for a 30 fps
    // stream; a count that went back clamps to 0.
    const double rate = double(newest.frames - oldest.frames) * 1000.0 / double(span.count());
    return std::clamp(rate, 0.0, double(fps));
}

bool BroadcastWatch::isStruggling(const QList<double> &speeds, std::chrono::milliseconds elapsed)
{
    // Every speed in the list is averaged; the caller decides how many it keeps.
    if (elapsed < 10s || speeds.size() < 8)
        return false;
    return std::accumulate(speeds.begin(), speeds.end(), 0.0) / speeds.size() < 0.93;
}

std::optional<bool> BroadcastWatch::fallsBehindCamera(QList<ProgressSample> &pace)
{
    if (pace.isEmpty())
        return std::nullopt;
    // The window begins with the last sample from before its 6 s: the time up to the first sample
    // inside it counts too.
    const std::chrono::milliseconds from = pace.last().arrival - 6s;
    const auto inside = std::ranges::find_if(pace, [from](const ProgressSample &s) { return s.arrival > from; });
    // Keeps one sample before `inside`. Example: samples at 0, 3, 7 and 10 s give `from` = 4 s, so
    // the 0 s one goes and 3, 7, 10 remain. The last sample is always inside, so `inside` never
    // reaches the end.
    if (inside != pace.begin())
        pace.erase(pace.begin(), inside - 1);
    std::chrono::milliseconds took{0};
    qint64 gotUs = 0;
    bool stood = false;
    for (qsizetype i = 1; i < pace.size(); ++i) {
        const qint64 further = pace.at(i).mediaUs - pace.at(i - 1).mediaUs;
        // A step with no progress, or with the media going back, is left out and marks a spell.
        if (further <= 0) {
            stood = true;
            continue;
        }
        // The step that ends a spell without any makes up for the spell at once: no pace either.
        if (std::exchange(stood, false))
            continue;
        // Only steps that advance, and don't end a spell, add to both the time taken and the media
        // got.
        took += pace.at(i).arrival - pace.at(i - 1).arrival;
        gotUs += further;
    }
    // Too little counted time to judge: none rather than a guess.
    if (took < 5s)
        return std::nullopt;
    // Example: 5.5 s taken for 5.0 s of stream gives about 0.91, below 0.93: falls behind.
    return double(gotUs) < 0.93 * double(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
}

QString BroadcastWatch::redactKeys(const QString &line, const QList<StreamTarget> &targets)
{
    QStringList keys;
    for (const StreamTarget &target : targets) {
        // The piece after the last "/", query included; a URL without "/" gives the whole URL.
        const QString tail = target.url.mid(target.url.lastIndexOf(QLatin1Char('/')) + 1);
        keys << tail << tail.section(QLatin1Char('?'), 0, 0);
    }
    keys.removeDuplicates();
    // Longest first, so a key with its query is hidden whole.
    std::ranges::sort(keys, std::ranges::greater{}, &QString::size);
    QString redacted = line;
    for (const QString &key : std::as_const(keys)) {
        // Pieces shorter than 8 characters stay, so a brief path piece doesn't wipe ordinary words
        // from the line.
        if (key.size() >= 8)
            redacted.replace(key, QStringLiteral("<key>"));
    }
    return redacted;
}

bool BroadcastWatch::isCommandChatter(const QString &line)
{
    return line.startsWith(QLatin1String("Enter command:")) || line.startsWith(QLatin1String("Command reply"));
}

std::optional<int> BroadcastWatch::failedTargetIndex(const QString &line)
{
    // Compiled once; the group captures the tee output's index as FFmpeg numbers it.
    static const QRegularExpression slaveFailed(QStringLiteral("Slave muxer #(\\d+) failed"));
    const QRegularExpressionMatch match = slaveFailed.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

QString BroadcastWatch::explain(const QStringList &tail, const std::optional<QString> &cameraName, bool isNetworkCamera)
{
    if (isNetworkCamera) {
        // A network camera's own explanation wins; when it has none, the general checks below run.
        if (const std::optional<QString> sentence = NetworkInput::explain(tail))
            return *sentence;
    }
    // Lowercased so every needle below is written in lower case.
    const QString text = tail.join(QLatin1Char('\n')).toLower();
    const auto any = [&text](std::initializer_list<const char *> needles) {
        return std::ranges::any_of(needles, [&text](const char *n) { return text.contains(QLatin1String(n)); });
    };
    // What DirectShow says of a camera that won't open, and what v4l2 and PulseAudio say for the same troubles.
    if (any({"could not run graph", "could not find output pin", "device or resource busy", "i/o error, device"})) {
        if (isObsVirtualCamera(cameraName))
            return QStringLiteral("The OBS Virtual Camera isn't switched on. In OBS, click Start Virtual Camera, then try again.");
        return QStringLiteral("Your camera isn't sending video. Another app may be using it \u2014 close Zoom, Teams or "
                              "the Camera app and try again.");
    }
    if (any({"could not find video device", "could not enumerate video devices", "could not find video only device",
             "cannot open video device"}))
        return QStringLiteral("Your camera is no longer available. Reconnect it and try again.");
    if (any({"could not find audio device", "could not find audio only device", "pa_simple_new() failed"}))
        return QStringLiteral("Your microphone is no longer available. Reconnect it and try again.");
    if (any({"all tee outputs failed"}))
        return QStringLiteral("None of your destinations would accept the stream. Check your internet, and that each "
                              "destination is still set up correctly.");
    if (any({"unauthorized", "403", "401"}))
        return QStringLiteral("A platform refused the connection. Reconnect that account and try again.");
    if (any({"i/o error", "connection refused", "failed to resolve", "broken pipe", "connection setup failure",
             "error number -138"}))
        return kLostConnection;
    // Anything unrecognised gets a general sentence.
    return QStringLiteral("The broadcast stopped unexpectedly. Please try again.");
}

bool BroadcastWatch::isNetworkTrouble(const QString &sentence)
{
    // Matches the lost-connection sentence by its start, the network input's own lost sentence
    // exactly, and the all-destinations-failed one.
    return sentence.startsWith(QLatin1String("Lost the connection")) || sentence == NetworkInput::kLost
        || sentence.startsWith(QLatin1String("None of your destinations"));
}

bool BroadcastWatch::isObsVirtualCamera(const std::optional<QString> &name)
{
    // A case-insensitive match anywhere in the name; no name is never the virtual camera.
    return name && name->toLower().contains(QLatin1String("obs virtual camera"));
}

} // namespace beamup
