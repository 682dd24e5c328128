/*
 * Reads the broadcast FFmpeg's output lines and judges how it exited, keeping no state between
 * calls. readProgress turns one key=value line into a typed report. readError hides stream keys,
 * then sorts a standard-error line. classifyExit decides why the process ended by running its
 * checks in a fixed order, where the first that holds wins.
 */
#include "services/ffmpeg/encoder_output.h"

#include "services/ffmpeg/broadcast_watch.h"
#include "services/ffmpeg/mic_meter.h"

#include <QRegularExpression>

#include <cmath>

namespace beamup {

namespace {

// Rejects text that is not a number, and also infinity or NaN, so "N/A" becomes none.
std::optional<double> numberOf(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

std::optional<ProgressReport> EncoderOutput::readProgress(const QString &line)
{
    // No '=', or one at the very start, means there is no key: not a progress line.
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals <= 0)
        return std::nullopt;
    const QString key = line.left(equals).trimmed();
    const QString value = line.mid(equals + 1).trimmed();

    if (key == QLatin1String("out_time_us")) {
        bool ok = false;
        const qint64 us = value.toLongLong(&ok);
        if (ok)
            return progress::MediaTime{us};
    } else if (key == QLatin1String("lavfi.astats.Overall.RMS_level")) {
        // The astats RMS level in dB, turned into a level from 0 to 1.
        if (const std::optional<double> db = MicMeter::parseDb(value))
            return progress::MicLevel{MicMeter::levelFromDb(*db)};
    } else if (key == QLatin1String("frame")) {
        // FFmpeg's own "fps" beside it is the count over the whole run, not the rate of now.
        bool ok = false;
        const qint64 count = value.toLongLong(&ok);
        if (ok && count >= 0)
            return progress::Frames{count};
    } else if (key == QLatin1String("bitrate")) {
        // The unit is stripped first, so "2500.0kbits/s" gives 2500.0. "N/A" gives neither a
        // number nor text.
        return progress::Bitrate{numberOf(QString(value).remove(QStringLiteral("kbits/s"))),
                                 value != QLatin1String("N/A") ? std::optional(value) : std::nullopt};
    } else if (key == QLatin1String("speed")) {
        // "1.02x" gives 1.02; anything that is not a number drops the line.
        if (const std::optional<double> speed = numberOf(QString(value).remove(QLatin1Char('x'))))
            return progress::Speed{*speed};
    }
    return std::nullopt;
}

ErrorLine EncoderOutput::readError(const QString &raw, const QList<StreamTarget> &targets)
{
    // Blank lines are returned as blank before any redaction.
    if (raw.trimmed().isEmpty())
        return {};
    // Keys are hidden before any check, so neither kind of line carries them.
    const QString line = BroadcastWatch::redactKeys(raw, targets);
    if (BroadcastWatch::isCommandChatter(line))
        return {.kind = ErrorLine::Kind::chatter, .text = line, .failedOutput = std::nullopt};
    return {.kind = ErrorLine::Kind::warning, .text = line, .failedOutput = BroadcastWatch::failedTargetIndex(line)};
}

bool EncoderOutput::isSenderNews(const QString &line)
{
    static const QRegularExpression news(QStringLiteral(
        "^output \\d+: (?:(?:the ingest at|a new connection to) \\S+ takes the stream"
        "|gets through again; [\\d.]+ s of the broadcast missed meanwhile|its upload keeps up again)$"));
    return news.match(line).hasMatch();
}

ExitVerdict EncoderOutput::classifyExit(const EncoderExit &exit)
{
    using Cause = ExitVerdict::Cause;
    // A process that ends while stopping or idle counts as stopped, whatever it printed.
    if (exit.phase == LivePhase::stopping || exit.phase == LivePhase::idle)
        return {Cause::stopped, {}};
    // A restart the engine asked for is never a failure.
    if (exit.restarting)
        return {exit.uploadDropped ? Cause::uploadDropped : Cause::restart, {}};
    // Needs an asked mode, an exit within 10 s and FFmpeg's "could not set video options" in the
    // tail, ignoring case. For example, ranFor 4 s qualifies, while 12 s falls through to explain.
    if (exit.modeAsked && exit.ranFor < kModeRefusalWithin
        && exit.tail.join(QLatin1Char('\n')).toLower().contains(QLatin1String("could not set video options")))
        return {Cause::modeRefused, {}};
    const QString sentence = BroadcastWatch::explain(exit.tail, exit.cameraName, exit.networkCamera);
    // Network trouble counts as a lost connection only while live and relayed; otherwise the same
    // sentence ends the broadcast as failed.
    if (exit.relayed && exit.phase == LivePhase::live && BroadcastWatch::isNetworkTrouble(sentence))
        return {Cause::connectionLost, sentence};
    return {Cause::failed, sentence};
}

} // namespace beamup
