#pragma once

#include "core/app_error.h"
#include "models/camera_controls.h"
#include "models/capture_device.h"
#include "models/live_status.h"
#include "models/stream_quality.h"
#include "models/stream_target.h"
#include "services/ffmpeg/camera_modes.h"
#include "services/ffmpeg/output_sender.h"
#include "services/ffmpeg/preview_feed.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace beamup {

class OverlaySource;

// The engine the controller and the broadcast graphics drive every media job through: the device
// list, camera probes, the camera preview, the microphone meter, the broadcast with its live mute
// and camera switch, and the graphics. Its events are signals; a listener hears what is sent after
// it connected, nothing is replayed.
class StreamEngine : public QObject {
    Q_OBJECT

public:
    // The largest picture height the engine encodes.
    static constexpr int kHeightCap = 1080;

    using QObject::QObject;

    // Stops FFmpeg processes left over from an earlier run and checks that FFmpeg runs. The error
    // is the one start-up failure that stops the application.
    [[nodiscard]] virtual QCoro::Task<Result<void>> prepare() = 0;
    // The cameras and microphones to offer, built-in stand-ins included.
    [[nodiscard]] virtual QCoro::Task<Result<QList<CaptureDevice>>> listDevices() = 0;
    // Probes a camera's modes, one job at a time with the previews; also for network cameras not
    // yet saved. A camera that can't be used is described by the probe, never by a failure.
    [[nodiscard]] virtual QCoro::Task<CameraProbe> probeCamera(CaptureDevice camera) = 0;
    // Shows this camera in the preview while no broadcast runs; during one, keeps it for afterwards.
    virtual QCoro::Task<> showPreview(CaptureDevice camera, int fps, int heightCap) = 0;
    // Whether a screen shows the camera's preview: while none does, none runs.
    virtual QCoro::Task<> setPreviewWatched(bool watched) = 0;
    // Runs the stand-alone level meter for this microphone, or stops it with none.
    virtual QCoro::Task<> meterMicrophone(std::optional<CaptureDevice> mic) = 0;
    // The camera's focus and zoom controls; none on this platform.
    [[nodiscard]] virtual QCoro::Task<std::optional<CameraControls>> cameraControls() = 0;

    // Starts a broadcast to `targets`, in this order; destination events carry positions in it.
    // `recordingName` is the recording's file name without extension, none for no recording.
    [[nodiscard]] virtual QCoro::Task<Result<void>> start(int bitrateKbps, CaptureDevice camera, int fps,
                                                          int maxHeight, CaptureDevice mic,
                                                          std::optional<CameraMode> mode,
                                                          std::optional<QString> recordingName,
                                                          QList<StreamTarget> targets) = 0;
    // Ends the broadcast, or a start still under way. Completes when it has ended.
    virtual QCoro::Task<> stop() = 0;
    // Completes once nothing begun to end a broadcast (a close of relay sessions) is still under
    // way: at once when nothing is.
    virtual QCoro::Task<> endsSettled() = 0;
    virtual void setMicrophoneMuted(bool muted) = 0;
    // Switches the camera of the running broadcast; false when it could not.
    [[nodiscard]] virtual QCoro::Task<bool> switchCamera(CaptureDevice camera) = 0;
    [[nodiscard]] virtual bool canSwitchCameraLive() const = 0;
    // Registers the broadcast graphics; none while they are off. The source outlives the engine's
    // use of it.
    virtual void setOverlay(OverlaySource *source) = 0;
    // Rewrites the graphics files of the running broadcast where they changed.
    virtual QCoro::Task<> refreshOverlay() = 0;

    // The preset used when none is chosen: 1080 lines at 30 frames a second.
    [[nodiscard]] static const StreamQuality &defaultQuality() { return StreamQuality::defaultPreset(); }

    // The last status sent on `statusChanged`.
    [[nodiscard]] virtual const LiveStatus &status() const = 0;
    // The preview's size and pictures; none while no preview runs.
    [[nodiscard]] virtual std::optional<PreviewInfo> preview() const = 0;
    // The microphone level from 0 to 1; none when there is no microphone to show.
    [[nodiscard]] virtual std::optional<double> micLevel() const = 0;

signals:
    // Every status the broadcast passes through.
    void statusChanged(const beamup::LiveStatus &status);
    // A destination's upload failed; the index is its position in the targets given to `start`.
    void targetFailed(int index);
    // The destination's upload is reconnecting.
    void targetReconnecting(int index);
    // Nothing of the destination's upload gets through for now; its connection may still recover.
    void targetHeldUp(int index);
    // The destination's upload is back.
    void targetRecovered(int index);
    // What the destination's viewers missed while nothing got through to it, told just before it
    // is back.
    void targetMissed(int index, qint64 ms);
    // The destination's ingest refuses the stream; it is asked again now and then, and
    // `targetRecovered` tells when it takes it.
    void targetRefused(int index);
    // Beamup's own sending part sends nothing more to the destination while the broadcast goes
    // on, for `why`; `addressProblem` says what is wrong with an address that can never be sent to.
    void targetSenderEnded(int index, beamup::SenderEnd why, const QString &addressProblem);
    // The destination's upload can't keep up, so viewers there miss groups of pictures (true), or
    // no longer.
    void targetTooSlow(int index, bool tooSlow);
    // The destination's upload has reached it: the broadcast goes out to it from now on.
    void targetReached(int index);
    // The file name of a recording part that was kept.
    void recordingsSaved(const QString &fileName);
    void previewChanged();
    void micLevelChanged();
};

} // namespace beamup
