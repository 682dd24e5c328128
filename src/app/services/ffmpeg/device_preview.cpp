/*
 * Runs the camera preview and the stand-alone microphone meter while no broadcast holds the
 * devices. Every preview start, stop and probe goes through _jobs, so they run one after another.
 * Probes are kept by camera id in _probes, and _previewCamera takes its mode from that store. Each
 * step that awaits holds a QPointer to this object and checks it afterwards, since the object can
 * be destroyed while suspended. The Broadcast callbacks decide whether the preview may run at all.
 */
#include "services/ffmpeg/device_preview.h"

#include "services/ffmpeg/mic_meter.h"
#include "services/ffmpeg/preview_feed.h"

#include <QPointer>

namespace beamup {

DevicePreview::DevicePreview(PreviewFeed &feed, MicMeter &meter, Clock &clock, Broadcast broadcast, QObject *parent)
    : QObject(parent), _feed(feed), _meter(meter), _clock(clock), _broadcast(std::move(broadcast))
{
}

QCoro::Task<CameraProbe> DevicePreview::probeCamera(CaptureDevice camera)
{
    const std::function<QCoro::Task<CameraProbe>()> job = [this, camera]() -> QCoro::Task<CameraProbe> {
        QPointer<DevicePreview> self(this);
        // Pauses the preview only when it shows this very camera and no broadcast has it.
        const bool pausePreview = !_broadcast.underWay() && _feed.info() && _camera && _camera->id() == camera.id();
        if (pausePreview) {
            co_await _feed.stop();
            if (!self)
                co_return CameraProbe{};
        }
        // With this object as owner, the probe ends early with an empty result once the preview
        // goes first.
        CameraProbe probe = co_await CameraModes::probe(camera, _clock, this);
        if (!self)
            co_return probe;
        // A fresh probe replaces the kept one, so the resumed preview picks its mode from it.
        _probes.insert(camera.id(), probe);
        if (pausePreview)
            co_await _previewCamera();
        co_return probe;
    };
    co_return co_await _jobs.run<CameraProbe>(job);
}

QCoro::Task<> DevicePreview::showPreview(CaptureDevice camera, int fps, int heightCap)
{
    // Stored even during a broadcast, so restore can show this camera afterwards.
    _camera = camera;
    _fps = fps;
    _maxHeight = heightCap;
    if (_broadcast.underWay())
        co_return;
    const std::function<QCoro::Task<>()> job = [this] { return _previewCamera(); };
    co_await _jobs.run<void>(job);
}

QCoro::Task<> DevicePreview::setWatched(bool watched)
{
    // An unchanged value starts no job.
    if (watched == _watched)
        co_return;
    _watched = watched;
    if (_broadcast.underWay())
        co_return;
    const std::function<QCoro::Task<>()> job = [this] { return _previewCamera(); };
    co_await _jobs.run<void>(job);
}

QCoro::Task<> DevicePreview::meterMicrophone(std::optional<CaptureDevice> mic)
{
    // The broadcast's encoder has the microphone then, so the meter is left alone.
    if (_broadcast.encoding())
        co_return;
    // Only a microphone of the PC can be metered; anything else becomes none, which stops the
    // meter.
    if (mic && !mic->isDshow())
        mic.reset();
    QPointer<DevicePreview> self(this);
    // The listener may fire after this object is gone, hence the QPointer. A dB value becomes a
    // level from 0 to 1; none passes through as none.
    const MicMeter::Listener listener = [self](std::optional<double> dB) {
        if (self)
            self->_broadcast.micLevel(dB ? std::optional(MicMeter::levelFromDb(*dB)) : std::nullopt);
    };
    const bool off = !mic;
    co_await _meter.listen(mic, listener);
    // After stopping the meter, reports no level, so the shown level clears.
    if (self && off)
        _broadcast.micLevel(std::nullopt);
}

QCoro::Task<std::optional<CameraControls>> DevicePreview::cameraControls()
{
    co_return std::nullopt;
}

QCoro::Task<CameraProbe> DevicePreview::keptProbe(CaptureDevice camera)
{
    const std::function<QCoro::Task<CameraProbe>()> job = [this, camera] { return _keptProbe(camera); };
    co_return co_await _jobs.run<CameraProbe>(job);
}

QCoro::Task<CameraProbe> DevicePreview::_keptProbe(CaptureDevice camera)
{
    // A copy of the kept probe: what a coroutine returns is moved from when it can be.
    if (const auto kept = _probes.constFind(camera.id()); kept != _probes.cend())
        co_return CameraProbe(*kept);
    QPointer<DevicePreview> self(this);
    // The probe is kept only if the preview still exists.
    CameraProbe probe = co_await CameraModes::probe(camera, _clock, this);
    if (self)
        _probes.insert(camera.id(), probe);
    co_return probe;
}

QCoro::Task<> DevicePreview::stopMeter()
{
    co_await _meter.stop();
}

QCoro::Task<> DevicePreview::stopPreview()
{
    const std::function<QCoro::Task<>()> job = [this] { return _feed.stop(); };
    co_await _jobs.run<void>(job);
}

QCoro::Task<> DevicePreview::restore()
{
    const std::function<QCoro::Task<>()> job = [this]() -> QCoro::Task<> {
        QPointer<DevicePreview> self(this);
        co_await _feed.stop();
        if (self)
            co_await _previewCamera();
    };
    co_await _jobs.run<void>(job);
}

QCoro::Task<> DevicePreview::_previewCamera()
{
    // No camera chosen yet, or a broadcast has it: nothing to show.
    if (!_camera || _broadcast.underWay())
        co_return;
    if (!_watched) {
        co_await _feed.stop();
        co_return;
    }
    const CaptureDevice camera = *_camera;
    // If a broadcast began or ended during the probe, the generation differs and this request is
    // dropped as stale.
    const quint64 generation = _broadcast.generation();
    QPointer<DevicePreview> self(this);
    const CameraProbe probe = co_await _keptProbe(camera);
    if (!self || _broadcast.generation() != generation || _broadcast.underWay())
        co_return;
    // A camera without video gets no preview, and any running feed is stopped.
    if (probe.noVideo) {
        co_await _feed.stop();
        co_return;
    }
    // None when the probe found no modes.
    const std::optional<CameraMode> mode = CameraModes::pick(probe.modes, _maxHeight, _fps);
    co_await _feed.fromCamera(camera, mode, _fps);
}

} // namespace beamup
