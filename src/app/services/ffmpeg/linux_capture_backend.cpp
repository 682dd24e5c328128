#include "services/ffmpeg/linux_capture_backend.h"

#include "services/ffmpeg/device_enumerator.h"
#include "services/ffmpeg/ffmpeg_process.h"

#include <QRegularExpression>
#include <QSet>

namespace beamup {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr auto kListLimit = 20s;
constexpr auto kProbeLimit = 15s;
// v4l2 lists sizes without rates.
constexpr double kAssumedMinFps = 1;
constexpr double kAssumedMaxFps = 30;

const QString kV4l2 = u"v4l2:"_s;
const QString kPulse = u"pulse:"_s;
const QString kAlsa = u"alsa:"_s;
const QString kSilentSource = u"anullsrc=channel_layout=stereo:sample_rate=48000"_s;

const QRegularExpression &sourceLine()
{
    static const QRegularExpression re(uR"(^([ *]) (\S+) \[(.*)\] \(([^()]*)\)\s*$)"_s);
    return re;
}

const QRegularExpression &formatLine()
{
    static const QRegularExpression re(
        uR"(^(Raw|Compressed)\s*:\s*(\S+)\s*:.*?:(?:\s*Emulated\s*:)?((?:\s+(?:\d+x\d+|\{\d+-\d+, \d+\}x\{\d+-\d+, \d+\}))+)\s*$)"_s);
    return re;
}

const QRegularExpression &sizePattern()
{
    static const QRegularExpression re(uR"((\d+)x(\d+)|\{\d+-(\d+), \d+\}x\{\d+-(\d+), \d+\})"_s);
    return re;
}

QStringList sourcesArgs(const QString &input)
{
    return {u"-hide_banner"_s, u"-sources"_s, input};
}

// What follows the input's prefix in a device id, or none when the id is of another input.
std::optional<QString> deviceOf(const CaptureDevice &device, const QString &prefix)
{
    const QString id = device.id();
    if (!id.startsWith(prefix))
        return std::nullopt;
    return id.mid(prefix.size());
}

CaptureDevice deviceFrom(const LinuxCaptureBackend::Source &source, const QString &prefix, DeviceKind kind)
{
    CaptureDevice device;
    device.name = source.description.isEmpty() ? source.id : source.description;
    device.altName = prefix + source.id;
    device.kind = kind;
    return device;
}

} // namespace

QList<LinuxCaptureBackend::Source> LinuxCaptureBackend::parseSources(const QString &text)
{
    QList<Source> sources;
    for (const QString &line : text.split(u'\n')) {
        const QRegularExpressionMatch m = sourceLine().match(line);
        if (m.hasMatch())
            sources.append(Source{.id = m.captured(2), .description = m.captured(3), .isDefault = m.captured(1) == u"*"_s});
    }
    return sources;
}

CameraProbe LinuxCaptureBackend::interpretFormats(const QString &text)
{
    static const QRegularExpression logPrefix(uR"(^\[[^\]]*\]\s?)"_s);
    CameraProbe probe;
    QSet<QString> seen;
    for (const QString &raw : text.split(u'\n')) {
        const QRegularExpressionMatch m = formatLine().match(QString(raw).remove(logPrefix).trimmed());
        if (!m.hasMatch() || m.captured(2) == u"Unsupported"_s)
            continue;
        QRegularExpressionMatchIterator sizes = sizePattern().globalMatch(m.captured(3));
        while (sizes.hasNext()) {
            const QRegularExpressionMatch size = sizes.next();
            CameraMode mode;
            if (m.captured(1) == u"Raw"_s)
                mode.pixelFormat = m.captured(2);
            else
                mode.codec = m.captured(2);
            // A stepwise range is listed as its largest size.
            mode.width = (size.hasCaptured(1) ? size.captured(1) : size.captured(3)).toInt();
            mode.height = (size.hasCaptured(2) ? size.captured(2) : size.captured(4)).toInt();
            mode.minFps = kAssumedMinFps;
            mode.maxFps = kAssumedMaxFps;
            if (seen.contains(mode.toString()))
                continue;
            seen.insert(mode.toString());
            probe.modes.append(mode);
        }
    }
    // The device opened (FFmpeg listed its formats and stopped) yet offers no picture format: a
    // node for metadata, or a device that is no camera.
    const QString lower = text.toLower();
    probe.noVideo = probe.modes.isEmpty()
        && (lower.contains(u"not a video capture device"_s) || lower.contains(u"immediate exit requested"_s));
    return probe;
}

QStringList LinuxCaptureBackend::modeArgs(const CameraMode &mode, int fps)
{
    return {u"-video_size"_s,   QString::number(mode.width) + u'x' + QString::number(mode.height),
            u"-framerate"_s,    CameraMode::_fmt(mode.requestFps(fps)),
            u"-input_format"_s, mode.codec.value_or(mode.pixelFormat.value_or(QString()))};
}

QCoro::Task<Result<QList<CaptureDevice>>> LinuxCaptureBackend::listDevices(Clock &clock)
{
    QList<CaptureDevice> devices;
    const Result<QList<CaptureDevice>> timedOut = Err::of(DeviceEnumerator::kListTimedOut,
                                                          {.detail = u"ffmpeg -sources timed out"_s});

    const FfmpegRun cameras = co_await runFfmpeg(sourcesArgs(u"v4l2"_s), kListLimit, clock);
    if (cameras.timedOut)
        co_return timedOut;
    for (const Source &source : parseSources(cameras.stdout))
        devices.append(deviceFrom(source, kV4l2, DeviceKind::video));

    const FfmpegRun pulse = co_await runFfmpeg(sourcesArgs(u"pulse"_s), kListLimit, clock);
    if (pulse.timedOut)
        co_return timedOut;
    const QList<Source> pulseSources = parseSources(pulse.stdout);
    if (!pulseSources.isEmpty()) {
        for (const Source &source : pulseSources) {
            // A monitor is the sound going out to a speaker, not a microphone.
            if (!source.id.endsWith(u".monitor"_s))
                devices.append(deviceFrom(source, kPulse, DeviceKind::audio));
        }
        co_return devices;
    }

    // No sound server answered: the sound cards themselves, each once, converting as needed.
    const FfmpegRun alsa = co_await runFfmpeg(sourcesArgs(u"alsa"_s), kListLimit, clock);
    if (alsa.timedOut)
        co_return timedOut;
    for (const Source &source : parseSources(alsa.stdout)) {
        if (source.id.startsWith(u"plughw:"_s))
            devices.append(deviceFrom(source, kAlsa, DeviceKind::audio));
    }
    co_return devices;
}

QCoro::Task<CameraProbe> LinuxCaptureBackend::probeModes(CaptureDevice camera, Clock &clock, QObject *owner)
{
    const std::optional<QString> node = deviceOf(camera, kV4l2);
    if (!node)
        co_return CameraProbe{};
    QStringList arguments;
    arguments << u"-hide_banner"_s << u"-f"_s << u"v4l2"_s << u"-list_formats"_s << u"all"_s << u"-i"_s << *node;
    const FfmpegRun run = co_await runFfmpeg(std::move(arguments), kProbeLimit, clock, owner);
    co_return interpretFormats(run.output());
}

QStringList LinuxCaptureBackend::previewCameraInput(const CaptureDevice &camera, const std::optional<CameraMode> &mode,
                                                    int fps) const
{
    QStringList args{u"-f"_s, u"v4l2"_s};
    if (mode)
        args << modeArgs(*mode, fps);
    args << u"-i"_s << deviceOf(camera, kV4l2).value_or(camera.id());
    return args;
}

QStringList LinuxCaptureBackend::broadcastCameraInput(const CaptureDevice &camera, const CaptureDevice &,
                                                      const std::optional<CameraMode> &mode, int fps) const
{
    QStringList args{u"-f"_s, u"v4l2"_s, u"-thread_queue_size"_s, u"1024"_s};
    if (mode)
        args << modeArgs(*mode, fps);
    args << u"-i"_s << deviceOf(camera, kV4l2).value_or(camera.id());
    return args;
}

QStringList LinuxCaptureBackend::broadcastMicrophoneInput(const CaptureDevice &mic) const
{
    if (const std::optional<QString> source = deviceOf(mic, kPulse))
        return {u"-f"_s, u"pulse"_s, u"-thread_queue_size"_s, u"1024"_s, u"-i"_s, *source};
    if (const std::optional<QString> device = deviceOf(mic, kAlsa))
        return {u"-f"_s, u"alsa"_s, u"-thread_queue_size"_s, u"1024"_s, u"-i"_s, *device};
    return {u"-f"_s, u"lavfi"_s, u"-i"_s, kSilentSource};
}

QStringList LinuxCaptureBackend::meterInput(const CaptureDevice &mic) const
{
    // 8820 bytes: 50 ms of 44.1 kHz 16-bit stereo, as small a capture buffer as the meter wants.
    if (const std::optional<QString> source = deviceOf(mic, kPulse))
        return {u"-f"_s, u"pulse"_s, u"-fragment_size"_s, u"8820"_s, u"-i"_s, *source};
    if (const std::optional<QString> device = deviceOf(mic, kAlsa))
        return {u"-f"_s, u"alsa"_s, u"-i"_s, *device};
    return {u"-f"_s, u"lavfi"_s, u"-i"_s, kSilentSource};
}

} // namespace beamup
