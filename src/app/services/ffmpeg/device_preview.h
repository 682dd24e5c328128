#pragma once

#include "core/clock.h"
#include "models/camera_controls.h"
#include "models/capture_device.h"
#include "services/ffmpeg/camera_modes.h"
#include "services/ffmpeg/job_chain.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace beamup {

class MicMeter;
class PreviewFeed;

// What the user sees and hears of the chosen camera and microphone while no broadcast has them:
// the camera's preview, its probes, and the stand-alone microphone meter. Every job that starts or
// stops the preview or probes a camera runs on one chain, one after the other.
class DevicePreview : public QObject {
    Q_OBJECT

public:
    // What the preview needs to know of the broadcast that takes the devices over.
    struct Broadcast {
        // A broadcast is under way, between two encoders too: it has the camera.
        std::function<bool()> underWay;
        // The broadcast's encoder runs: it has the microphone.
        std::function<bool()> encoding;
        // Raised whenever a broadcast begins or ends.
        std::function<quint64()> generation;
        // The stand-alone meter's level from 0 to 1; none when it stops.
        std::function<void(std::optional<double>)> micLevel;
    };

    DevicePreview(PreviewFeed &feed, MicMeter &meter, Clock &clock, Broadcast broadcast, QObject *parent = nullptr);

    // Probes a camera's modes afresh, as a job of the chain; the preview of this camera is paused
    // for it and shown again with a mode of the new probe.
    [[nodiscard]] QCoro::Task<CameraProbe> probeCamera(CaptureDevice camera);
    // Shows this camera in the preview; during a broadcast only keeps it for afterwards.
    QCoro::Task<> showPreview(CaptureDevice camera, int fps, int heightCap);
    // Whether a screen shows the preview: while none does, no preview runs (no FFmpeg, no
    // pictures to read), and it starts again when one does. A broadcast's own preview is not
    // concerned.
    QCoro::Task<> setWatched(bool watched);
    // Runs the stand-alone meter for a microphone of the PC; any other device, or none, stops it.
    QCoro::Task<> meterMicrophone(std::optional<CaptureDevice> mic);
    // Always none: no camera offers focus or zoom controls here.
    [[nodiscard]] QCoro::Task<std::optional<CameraControls>> cameraControls();
    // The camera's kept probe, or a new one, which is kept; as a job of the chain.
    [[nodiscard]] QCoro::Task<CameraProbe> keptProbe(CaptureDevice camera);

    // A broadcast takes the devices over: it stops the meter, then the preview (as a job of the chain).
    QCoro::Task<> stopMeter();
    QCoro::Task<> stopPreview();
    // The broadcast's frames leave the preview and the camera comes back, as a job of the chain.
    QCoro::Task<> restore();

private:
    // Shows `_camera` in the preview, from its kept probe or a new one; nothing during a broadcast.
    QCoro::Task<> _previewCamera();
    [[nodiscard]] QCoro::Task<CameraProbe> _keptProbe(CaptureDevice camera);

    PreviewFeed &_feed;
    MicMeter &_meter;
    Clock &_clock;
    Broadcast _broadcast;

    // The camera the preview should show, at this rate and at most this high.
    std::optional<CaptureDevice> _camera;
    bool _watched = true;
    int _fps = 30;
    int _maxHeight = 1080;
    // The last probe of each camera, by camera id.
    QHash<QString, CameraProbe> _probes;
    JobChain _jobs;
};

} // namespace beamup
