/*
 * Builds FFmpeg's arguments for an RTSP network camera and probes one by running FFmpeg against it
 * under a time limit. The probe's output is scanned for the first video stream line, from which
 * the codec, picture size and frame rate become the camera's single mode, and for any audio
 * stream. With no video line, the output is sorted into one known problem by text matching,
 * falling back to a generic "no picture". Both paths register the camera's password as a log
 * secret before FFmpeg can echo it.
 */
#include "services/ffmpeg/network_input.h"

#include "core/log.h"
#include "core/owner_watch.h"
#include "services/ffmpeg/ffmpeg_process.h"

#include <QRegularExpression>
#include <QUrl>

namespace beamup {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Limit on the whole probe run; when it is reached, `timedOut` is set and `explain` reads that as
// a lost connection.
constexpr auto kProbeLimit = 15s;

const QRegularExpression &videoPattern()
{
    static const QRegularExpression re(
        uR"(Stream #\d+:\d+.*?: Video: (\w+).*?, (\d{2,5})x(\d{2,5})(?:.*?, ([\d.]+) fps)?(?:.*?, ([\d.]+) tbr)?)"_s);
    return re;
}

const QRegularExpression &audioPattern()
{
    static const QRegularExpression re(uR"(Stream #\d+:\d+.*?: Audio: )"_s);
    return re;
}

// An address FFmpeg echoes in its lines (the camera's, or the socket's "tcp://…"), up to the next
// blank. Its path, port or login may hold "401" or "404", so it is cut out before matching.
const QRegularExpression &addressPattern()
{
    static const QRegularExpression re(uR"([a-z][a-z0-9+.\-]*://\S*)"_s, QRegularExpression::CaseInsensitiveOption);
    return re;
}

bool containsAny(const QString &text, std::initializer_list<const char16_t *> needles)
{
    for (const char16_t *needle : needles) {
        if (text.contains(QStringView(needle)))
            return true;
    }
    return false;
}

// Masks the camera's password in every later log line, the address's own and FFmpeg's echoes.
void registerLogin(const CaptureDevice &camera)
{
    if (!camera.url)
        return;
    const QString password = QUrl(*camera.url).password(QUrl::FullyDecoded);
    if (!password.isEmpty())
        Log::addSecret(password);
}

QString describe(const CaptureDevice &camera, const CameraProbe &probe)
{
    QString line = camera.name + u": "_s;
    if (probe.problem)
        line += *probe.problem;
    else if (!probe.modes.isEmpty())
        line += probe.modes.first().toString();
    if (probe.hasAudio)
        line += u", with sound"_s;
    return line;
}

} // namespace

QStringList NetworkInput::args(const CaptureDevice &camera)
{
    registerLogin(camera);
    // A camera with no address still yields the arguments, with an empty input after "-i".
    return {u"-rtsp_transport"_s, u"tcp"_s,   u"-timeout"_s,           u"10000000"_s, u"-use_wallclock_as_timestamps"_s,
            u"1"_s,               u"-thread_queue_size"_s, u"1024"_s, u"-i"_s,        camera.url.value_or(QString())};
}

QCoro::Task<CameraProbe> NetworkInput::probe(CaptureDevice camera, Clock &clock, QObject *owner)
{
    const OwnerWatch owned(owner);
    registerLogin(camera);
    QStringList arguments;
    arguments << u"-hide_banner"_s << u"-rtsp_transport"_s << u"tcp"_s << u"-timeout"_s << u"5000000"_s << u"-i"_s
              << camera.url.value_or(QString());
    const FfmpegRun run = co_await runFfmpeg(std::move(arguments), kProbeLimit, clock, owner);
    // The owner went away during the run, so an empty probe is returned and nothing is logged.
    if (owned.gone())
        co_return CameraProbe{};
    const CameraProbe result = interpret(run.output(), run.timedOut);
    Log::i(u"netcam"_s, describe(camera, result));
    co_return result;
}

CameraProbe NetworkInput::interpret(const QString &text, bool timedOut)
{
    const QStringList lines = text.split(u'\n');
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = videoPattern().match(line);
        if (!m.hasMatch())
            continue;
        // Fps wins over tbr; with neither, 30 is assumed, and the single rate fills both ends of
        // the mode's range.
        double rate = 30;
        if (m.hasCaptured(4))
            rate = m.captured(4).toDouble();
        else if (m.hasCaptured(5))
            rate = m.captured(5).toDouble();
        CameraMode mode{.codec = m.captured(1),
                        .pixelFormat = std::nullopt,
                        .width = m.captured(2).toInt(),
                        .height = m.captured(3).toInt(),
                        .maxFps = rate,
                        .minFps = rate};
        // Audio is looked for in every line, before or after the video line.
        const bool hasAudio = std::ranges::any_of(lines, [](const QString &l) { return audioPattern().match(l).hasMatch(); });
        // Only the first video stream is taken; any later ones are ignored.
        return CameraProbe{.modes = {mode}, .noVideo = false, .hasAudio = hasAudio, .problem = std::nullopt};
    }

    QString problem = explain(lines, timedOut).value_or(kNoPicture);
    // For a probe, a lost connection is reported as unreachable; `explain` itself still returns
    // `kLost`.
    if (problem == kLost)
        problem = kUnreachable;
    return CameraProbe{.modes = {}, .noVideo = true, .hasAudio = false, .problem = problem};
}

std::optional<QString> NetworkInput::explain(const QStringList &lines, bool timedOut)
{
    QStringList kept;
    for (const QString &line : lines) {
        // Only RTSP and input lines are checked, and the text is lowercased after joining, so
        // every needle below is matched without regard to case.
        if (line.contains(u"rtsp"_s) || line.contains(u"in#0"_s))
            kept.append(QString(line).remove(addressPattern()));
    }
    const QString text = kept.join(u'\n').toLower();

    // The checks run in order and the first match wins: a text with both "401" and "timed out"
    // reads as a refused login.
    if (containsAny(text, {u"401", u"unauthorized"}))
        return kLoginRefused;
    if (containsAny(text, {u"404", u"not found", u"method describe failed"}))
        return kWrongAddress;
    if (containsAny(text, {u"connection refused", u"error number -107"}))
        return kRtspOff;
    if (timedOut || containsAny(text, {u"timed out", u"error number -138", u"no route to host", u"network is unreachable",
                                       u"i/o error", u"connection reset", u"end of file"}))
        return kLost;
    return std::nullopt;
}

} // namespace beamup
