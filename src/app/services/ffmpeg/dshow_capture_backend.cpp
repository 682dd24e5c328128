/*
 * Builds FFmpeg command lines for DirectShow devices on Windows. Listing and probing run FFmpeg
 * with its list options and hand the output to DeviceEnumerator::parse and CameraModes::interpret;
 * the input builders only assemble arguments. Devices are opened by their alternative name where
 * the listing gave one. The broadcast opens camera and microphone as one input, so no separate
 * microphone input is added.
 */
#include "services/ffmpeg/dshow_capture_backend.h"

#include "services/ffmpeg/device_enumerator.h"
#include "services/ffmpeg/ffmpeg_process.h"

namespace beamup {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

QString DshowCaptureBackend::_deviceName(const CaptureDevice &device)
{
    return device.altName.value_or(device.name);
}

QCoro::Task<Result<QList<CaptureDevice>>> DshowCaptureBackend::listDevices(Clock &clock)
{
    QStringList arguments;
    arguments << u"-hide_banner"_s << u"-list_devices"_s << u"true"_s << u"-f"_s << u"dshow"_s << u"-i"_s << u"dummy"_s;
    // Only a timeout is an error; any other outcome is whatever the output parses to, possibly an
    // empty list.
    const FfmpegRun run = co_await runFfmpeg(std::move(arguments), 20s, clock);
    if (run.timedOut)
        co_return Err::of(DeviceEnumerator::kListTimedOut, {.detail = u"ffmpeg -list_devices timed out"_s});
    co_return DeviceEnumerator::parse(run.output());
}

QCoro::Task<CameraProbe> DshowCaptureBackend::probeModes(CaptureDevice camera, Clock &clock, QObject *owner)
{
    QStringList arguments;
    arguments << u"-hide_banner"_s << u"-f"_s << u"dshow"_s << u"-list_options"_s << u"true"_s << u"-i"_s
              << u"video="_s + _deviceName(camera);
    // The timeout is not checked here: a run cut short yields whatever interpret makes of the
    // output it left.
    const FfmpegRun run = co_await runFfmpeg(std::move(arguments), 15s, clock, owner);
    co_return CameraModes::interpret(run.output());
}

QStringList DshowCaptureBackend::previewCameraInput(const CaptureDevice &camera, const std::optional<CameraMode> &mode,
                                                    int fps) const
{
    // Frames take wall-clock timestamps rather than the device's, and the preview gets a 64 MB
    // real-time buffer.
    QStringList args{u"-f"_s, u"dshow"_s, u"-use_video_device_timestamps"_s, u"0"_s, u"-rtbufsize"_s, u"64M"_s};
    // The mode's arguments come before -i so they apply to this input.
    if (mode)
        args << mode->inputArgs(fps);
    args << u"-i"_s << u"video="_s + _deviceName(camera);
    return args;
}

QStringList DshowCaptureBackend::broadcastCameraInput(const CaptureDevice &camera, const CaptureDevice &mic,
                                                      const std::optional<CameraMode> &mode, int fps) const
{
    // Compared with the preview, the broadcast adds a 50 ms audio buffer, a 256 MB real-time
    // buffer and a 1024-packet input queue.
    QStringList args{u"-f"_s,    u"dshow"_s, u"-use_video_device_timestamps"_s, u"0"_s, u"-audio_buffer_size"_s,
                     u"50"_s,    u"-rtbufsize"_s, u"256M"_s, u"-thread_queue_size"_s, u"1024"_s};
    if (mode)
        args << mode->inputArgs(fps);
    // One dshow input carries both devices, as "video=A:audio=B".
    args << u"-i"_s << u"video="_s + _deviceName(camera) + u":audio="_s + _deviceName(mic);
    return args;
}

QStringList DshowCaptureBackend::broadcastMicrophoneInput(const CaptureDevice &) const
{
    return {};
}

QStringList DshowCaptureBackend::meterInput(const CaptureDevice &mic) const
{
    // Audio only, with the same 50 ms buffer the broadcast uses.
    return {u"-f"_s, u"dshow"_s, u"-audio_buffer_size"_s, u"50"_s, u"-i"_s, u"audio="_s + _deviceName(mic)};
}

} // namespace beamup
