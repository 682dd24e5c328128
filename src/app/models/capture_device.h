#pragma once

#include <QString>

#include <optional>

namespace beamup {

enum class DeviceKind { video, audio, unknown };

// "video", "audio" or "unknown".
[[nodiscard]] QString deviceKindName(DeviceKind kind);

// A camera or microphone the user can pick: a capture device of the PC, a saved network camera,
// or one of the built-in stand-ins.
struct CaptureDevice {
    static inline const QString kTestPictureId = QStringLiteral("beamup:test-picture");
    static inline const QString kSilenceId = QStringLiteral("beamup:silence");
    static inline const QString kCameraSoundId = QStringLiteral("beamup:camera-sound");
    // Followed by a saved network camera's id.
    static inline const QString kNetworkCameraPrefix = QStringLiteral("beamup:net:");

    // The name shown to the user.
    QString name{};
    // The device's unique alternative name from the listing; the built-in id for built-in
    // devices and network cameras.
    std::optional<QString> altName{};
    DeviceKind kind = DeviceKind::unknown;
    // A network camera's RTSP address with its login; absent for every other device.
    std::optional<QString> url{};
    // A network camera that also delivers sound.
    bool hasAudio = false;

    // What the settings keep for the chosen device: `altName`, else "name:" and the name.
    [[nodiscard]] QString id() const;
    [[nodiscard]] bool isTest() const;
    [[nodiscard]] bool isCameraSound() const;
    // A capture device of the PC itself (neither built in nor a network camera).
    [[nodiscard]] bool isDshow() const;
    // "Cam (video)"; never shows `url`.
    [[nodiscard]] QString toString() const;

    [[nodiscard]] static CaptureDevice testPicture();
    [[nodiscard]] static CaptureDevice silence();
    [[nodiscard]] static CaptureDevice cameraSound();

    friend bool operator==(const CaptureDevice &, const CaptureDevice &) = default;
};

} // namespace beamup
