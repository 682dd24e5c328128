#pragma once

#include "services/ffmpeg/capture_backend.h"

namespace beamup {

// Cameras and microphones through DirectShow (Windows): FFmpeg's "-f dshow" listing and options,
// the devices opened by their alternative names, camera and microphone as one input.
class DshowCaptureBackend final : public CaptureBackend {
public:
    [[nodiscard]] QCoro::Task<Result<QList<CaptureDevice>>> listDevices(Clock &clock) override;
    [[nodiscard]] QCoro::Task<CameraProbe> probeModes(CaptureDevice camera, Clock &clock, QObject *owner) override;
    [[nodiscard]] QStringList previewCameraInput(const CaptureDevice &camera, const std::optional<CameraMode> &mode,
                                                 int fps) const override;
    [[nodiscard]] QStringList broadcastCameraInput(const CaptureDevice &camera, const CaptureDevice &mic,
                                                   const std::optional<CameraMode> &mode, int fps) const override;
    // Empty: the camera input carries the microphone.
    [[nodiscard]] QStringList broadcastMicrophoneInput(const CaptureDevice &mic) const override;
    [[nodiscard]] QStringList meterInput(const CaptureDevice &mic) const override;

private:
    // The name DirectShow opens a device by: its alternative name, else its name.
    [[nodiscard]] static QString _deviceName(const CaptureDevice &device);
};

} // namespace beamup
