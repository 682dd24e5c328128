#pragma once

#include "services/ffmpeg/capture_backend.h"

#include <QList>
#include <QString>

namespace beamup {

// Cameras and microphones on Linux: v4l2 cameras, and PulseAudio sources as microphones (ALSA
// capture devices when no PulseAudio server answers), all through FFmpeg's own inputs. A device's
// id (its `altName`) names the input and the device: "v4l2:/dev/video0", "pulse:<source>",
// "alsa:<device>".
class LinuxCaptureBackend final : public CaptureBackend {
public:
    // One line of FFmpeg's "-sources" listing.
    struct Source {
        QString id;
        QString description;
        bool isDefault = false;

        friend bool operator==(const Source &, const Source &) = default;
    };

    [[nodiscard]] QCoro::Task<Result<QList<CaptureDevice>>> listDevices(Clock &clock) override;
    // The frame rates v4l2 lists no rates with its formats; each mode is taken to run at 1 to 30.
    [[nodiscard]] QCoro::Task<CameraProbe> probeModes(CaptureDevice camera, Clock &clock, QObject *owner) override;
    [[nodiscard]] QStringList previewCameraInput(const CaptureDevice &camera, const std::optional<CameraMode> &mode,
                                                 int fps) const override;
    [[nodiscard]] QStringList broadcastCameraInput(const CaptureDevice &camera, const CaptureDevice &mic,
                                                   const std::optional<CameraMode> &mode, int fps) const override;
    // The microphone as a second input; the silence device (or anything that is no microphone of
    // the PC) as a silent source.
    [[nodiscard]] QStringList broadcastMicrophoneInput(const CaptureDevice &mic) const override;
    [[nodiscard]] QStringList meterInput(const CaptureDevice &mic) const override;

    // The devices of FFmpeg's "-sources" listing (printed on standard output).
    [[nodiscard]] static QList<Source> parseSources(const QString &text);
    // The probe from FFmpeg's "-list_formats all" report of a v4l2 device.
    [[nodiscard]] static CameraProbe interpretFormats(const QString &text);
    // The input arguments of a v4l2 mode at `fps`: size, rate and "-input_format".
    [[nodiscard]] static QStringList modeArgs(const CameraMode &mode, int fps);
};

} // namespace beamup
