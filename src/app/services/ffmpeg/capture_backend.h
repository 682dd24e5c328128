#pragma once

#include "core/app_error.h"
#include "core/clock.h"
#include "models/capture_device.h"
#include "services/ffmpeg/camera_modes.h"

#include <QList>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace beamup {

// The system's cameras and microphones as FFmpeg opens them: the listing, a camera's modes and
// the FFmpeg input arguments of a camera and a microphone of the PC (`CaptureDevice::isDshow`).
// The test picture, silence, the camera's own sound and network cameras are not opened here.
// One implementation is chosen at build time: DirectShow on Windows, v4l2 with PulseAudio or ALSA
// on Linux.
class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;

    // The capture layer of this build.
    [[nodiscard]] static CaptureBackend &current();

    // The cameras and microphones the system reports, in its order (no stand-ins added). An error
    // only when the listing overran its time limit of 20 s.
    [[nodiscard]] virtual QCoro::Task<Result<QList<CaptureDevice>>> listDevices(Clock &clock) = 0;

    // The modes a camera of the PC offers (15 s at most); an empty probe when it can't be opened,
    // and at once when `owner` goes first.
    [[nodiscard]] virtual QCoro::Task<CameraProbe> probeModes(CaptureDevice camera, Clock &clock, QObject *owner) = 0;

    // The preview's input of a camera of the PC, opened in `mode` at `fps` when a mode is given;
    // ends with "-i" and the device.
    [[nodiscard]] virtual QStringList previewCameraInput(const CaptureDevice &camera,
                                                         const std::optional<CameraMode> &mode, int fps) const = 0;

    // The broadcast's input of a camera of the PC, opened in `mode` at `fps` when a mode is given;
    // ends with "-i" and the device. On DirectShow it carries `mic` too.
    [[nodiscard]] virtual QStringList broadcastCameraInput(const CaptureDevice &camera, const CaptureDevice &mic,
                                                           const std::optional<CameraMode> &mode, int fps) const = 0;

    // The broadcast's separate input of the microphone that goes with a camera of the PC, ending
    // with "-i" and the device; empty when the camera input already carries the sound. It comes
    // after every other input, so its sound is the last input's.
    [[nodiscard]] virtual QStringList broadcastMicrophoneInput(const CaptureDevice &mic) const = 0;

    // The microphone meter's input of a microphone of the PC, ending with "-i" and the device.
    [[nodiscard]] virtual QStringList meterInput(const CaptureDevice &mic) const = 0;
};

} // namespace beamup
