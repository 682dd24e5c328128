#pragma once

#include "core/clock.h"
#include "models/capture_device.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>
#include <utility>

namespace beamup {

// One capture mode of a camera: its largest size, its frame-rate range and either a compressed
// format (`codec`) or a raw pixel format.
struct CameraMode {
    // Compressed format as FFmpeg names it ("mjpeg", "h264"); none for a raw mode.
    std::optional<QString> codec;
    // Raw pixel format as FFmpeg names it ("yuyv422"); none for a compressed mode.
    std::optional<QString> pixelFormat;
    int width = 0;
    int height = 0;
    double maxFps = 0;
    double minFps = 0;

    // The DirectShow input arguments for this mode at the wanted rate: "-video_size", "-framerate",
    // then "-vcodec" or "-pixel_format". Other capture layers build their own from the mode.
    [[nodiscard]] QStringList inputArgs(int fps) const;
    // `fps` limited to the mode's range (its highest rate when the range is upside down).
    [[nodiscard]] double requestFps(int fps) const;
    // The picture size after limiting its height to `maxHeight`, the width kept even.
    [[nodiscard]] std::pair<int, int> outputSize(int maxHeight) const;
    // "1280x720@30 mjpeg", "1920x1080@29.970 h264"; also the key for removing duplicates.
    [[nodiscard]] QString toString() const;

    // A rate as FFmpeg takes it: "30" for a whole number, else three decimals ("29.970").
    [[nodiscard]] static QString _fmt(double rate);

    friend bool operator==(const CameraMode &, const CameraMode &) = default;
};

// What probing a camera found.
struct CameraProbe {
    // In FFmpeg's order, without duplicates.
    QList<CameraMode> modes;
    // The camera is there but gives no picture.
    bool noVideo = false;
    // The camera delivers sound (network cameras only).
    bool hasAudio = false;
    // Why probing failed, as a sentence for the user (network cameras only).
    std::optional<QString> problem;

    // The built-in test picture: one raw 1280x720 mode at 1 to 60 frames a second.
    [[nodiscard]] static CameraProbe testPicture();

    friend bool operator==(const CameraProbe &, const CameraProbe &) = default;
};

// Probing a camera for its modes and picking the mode that suits a quality.
class CameraModes {
public:
    // The modes of `camera`: a network camera through its RTSP probe, the test picture at once,
    // any other camera through the capture layer (15 s at most).
    // When `owner`, who wants the answer, goes first, the probe ends at once with an empty probe.
    [[nodiscard]] static QCoro::Task<CameraProbe> probe(CaptureDevice camera, Clock &clock = Clock::system(),
                                                        QObject *owner = nullptr);

    // A probe from FFmpeg's DirectShow option listing.
    [[nodiscard]] static CameraProbe interpret(const QString &text);
    // The modes of FFmpeg's DirectShow option listing, first of each text form kept.
    [[nodiscard]] static QList<CameraMode> parse(const QString &text);
    // The mode for a picture at most `maxHeight` high at `fps`, or none for an empty list.
    [[nodiscard]] static std::optional<CameraMode> pick(const QList<CameraMode> &modes, int maxHeight, int fps);
};

} // namespace beamup
