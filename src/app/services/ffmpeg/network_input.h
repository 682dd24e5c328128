#pragma once

#include "core/clock.h"
#include "models/capture_device.h"
#include "services/ffmpeg/camera_modes.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace beamup {

// Network (Wi-Fi) cameras read over RTSP: FFmpeg's input arguments, the probe that learns the
// picture and the sound, and the sentences that explain FFmpeg's RTSP failures to the user.
class NetworkInput {
public:
    static inline const QString kLoginRefused =
        QStringLiteral("The camera turned down its username or password. Check them against the camera's app.");
    static inline const QString kWrongAddress = QStringLiteral(
        "The camera is there, but not at that address. Check the camera maker and, if you pasted an address, the "
        "part after the numbers.");
    static inline const QString kRtspOff =
        QStringLiteral("The camera isn't letting other apps in. Turn on RTSP in the camera's app, then try again.");
    // Compared as a whole by the broadcast watch.
    static inline const QString kLost =
        QStringLiteral("Lost the camera. Check it's switched on and on the same Wi-Fi as this PC.");
    // Compared as a whole by the controller and the camera search.
    static inline const QString kUnreachable = QStringLiteral(
        "Couldn't reach the camera. Check the address, that the camera is switched on, and that this PC is on the "
        "same Wi-Fi.");
    static inline const QString kNoPicture = QStringLiteral("The camera answered but isn't sending a picture.");

    // FFmpeg's input arguments for the camera (RTSP over TCP, 10 s socket time-out, time stamps from
    // this PC's clock, a deep input queue), ending with "-i" and its address.
    [[nodiscard]] static QStringList args(const CaptureDevice &camera);

    // Asks the camera for its streams (15 s at most). Never fails: a camera that can't be used
    // gives a probe with `noVideo` and a sentence in `problem`.
    // When `owner`, who wants the answer, goes first, the probe ends at once with an empty probe.
    [[nodiscard]] static QCoro::Task<CameraProbe> probe(CaptureDevice camera, Clock &clock = Clock::system(),
                                                        QObject *owner = nullptr);

    // The probe from FFmpeg's report of the camera's streams.
    [[nodiscard]] static CameraProbe interpret(const QString &text, bool timedOut);

    // The sentence for FFmpeg's RTSP error lines: login refused, wrong address, RTSP off or lost;
    // none when the lines don't tell. Only FFmpeg's own words count, never the camera's address
    // that FFmpeg echoes in them.
    [[nodiscard]] static std::optional<QString> explain(const QStringList &lines, bool timedOut = false);
};

} // namespace beamup
