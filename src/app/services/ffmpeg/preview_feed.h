#pragma once

#include "core/clock.h"
#include "models/capture_device.h"
#include "services/ffmpeg/camera_modes.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <optional>

class QProcess;
class QSocketNotifier;

namespace beamup {

// The latest preview picture. Listeners of `imageChanged` see every picture the feed shows; the
// image is implicitly shared, so handing it on copies no pixels. The feed reads later frames into
// the memory of pictures nobody holds any more; a picture someone keeps is never written over.
class PreviewFrames : public QObject {
    Q_OBJECT
    Q_PROPERTY(QImage image READ image NOTIFY imageChanged)

public:
    using QObject::QObject;

    // RGBA8888, or a null image while there is none.
    [[nodiscard]] QImage image() const { return _image; }

signals:
    void imageChanged();

private:
    friend class PreviewFeed;
    void _set(QImage image);

    QImage _image;
};

// What the screens need to show the preview: its size and where its pictures come from.
struct PreviewInfo {
    // Always -1 here; kept because it is part of equality.
    int handle = -1;
    int width = 0;
    int height = 0;
    // The feed's pictures; the same object for every PreviewInfo of a feed.
    PreviewFrames *frames = nullptr;

    friend bool operator==(const PreviewInfo &, const PreviewInfo &) = default;
};

[[nodiscard]] size_t qHash(const PreviewInfo &info, size_t seed = 0);

// The camera preview: small raw RGBA frames come through a pipe, either from an FFmpeg process of
// the preview's own that reads the camera (outside a broadcast, one at a time), or from the
// broadcast's encoder itself, which makes them at the preview's size and rate (during one). Each
// frame is read straight from the pipe into the image the screen draws.
class PreviewFeed : public QObject {
    Q_OBJECT

public:
    static constexpr int kFps = 15;
    static constexpr int kWidth = 640;
    static constexpr int kDefaultHeight = 360;
    // How long a preview process gets to end after it was asked to, before it is killed.
    static constexpr std::chrono::milliseconds kStopGrace{3000};
    // How many pictures shown before are kept for their memory: a screen may still draw the one
    // before the current picture while the next frame is read.
    static constexpr qsizetype kReusedPictures = 2;

    explicit PreviewFeed(Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~PreviewFeed() override;

    // The current preview's description; none while no preview runs or before its first frame.
    [[nodiscard]] std::optional<PreviewInfo> info() const { return _info; }
    // The latest picture (its image is null when there is none).
    [[nodiscard]] PreviewFrames *frames() const { return _frames; }

    // Stops any preview, then shows `camera` opened in `mode` (none: the camera's own choice) at
    // `fps`.
    QCoro::Task<> fromCamera(CaptureDevice camera, std::optional<CameraMode> mode, int fps);
    // Stops any preview, then shows the frames the broadcast's encoder writes into the pipe whose
    // read end is `frames` (the feed owns it from now on and closes it); `width` and `height` are
    // the broadcast's picture size.
    void fromBroadcast(int frames, int width, int height);
    // Ends the preview.
    QCoro::Task<> stop();

    // The preview size for a source size: 640 wide, the height keeping the aspect (even).
    [[nodiscard]] static QSize sizeFor(int width, int height);
    // The video filter that fits the picture into width × height on black bars, at the preview's
    // rate, as RGBA.
    [[nodiscard]] static QString fitTo(int width, int height);
    [[nodiscard]] static QStringList cameraArgs(const CaptureDevice &camera, const std::optional<CameraMode> &mode,
                                                int fps, int width, int height);
    // The process-id file of the preview process.
    [[nodiscard]] static QString pidFile();

signals:
    void infoChanged();

private:
    friend class TestPreviewFeed;

    // A new run of frames of width × height, nothing read of them yet; gives its generation.
    quint64 _begin(int width, int height, bool fromBroadcast);
    // Reads the run's frames from `pipe` as they come; the notifier, a child of `parent`, closes
    // the pipe when it goes.
    QSocketNotifier *_readFrames(int pipe, quint64 generation, QObject *parent);
    // Starts one camera preview process. Returns as soon as the process runs and its output is
    // read.
    QCoro::Task<> _run(QStringList arguments, int width, int height);
    // Ends the current run: raises the generation, takes the process out of the feed and clears
    // what the feed shows. Gives the process that ran, for `_end`.
    QPointer<QProcess> _halt();
    // Asks `process` to end, kills it after the grace period, then removes its pid file.
    QCoro::Task<> _end(QPointer<QProcess> process);
    void _onOutput(QSocketNotifier *frames, quint64 generation);
    // A picture of the run's size to read the next frame into; null when there is no memory.
    QImage _freePicture();
    // One whole line of the process's standard error.
    void _onErrorLine(const QString &line, quint64 generation);
    void _onExit(quint64 generation, int exitCode);
    void _setInfo(std::optional<PreviewInfo> info);
    // Removes the pid file unless a newer process is current.
    void _clearPidFile();

    Clock &_clock;
    PreviewFrames *_frames;
    std::optional<PreviewInfo> _info;
    QPointer<QProcess> _process;
    // The read end of the current run's frame pipe.
    QPointer<QSocketNotifier> _framesPipe;
    // Raised by every run and every stop; a callback of an older run does nothing.
    quint64 _generation = 0;
    // The run's frame size, and the frame being read from the pipe.
    int _width = 0;
    int _height = 0;
    // The frame being read: new memory, or that of a picture shown before which nobody holds.
    QImage _pending;
    // The run's latest pictures shown before the current one, oldest first, for their memory.
    QList<QImage> _shownBefore;
    qint64 _filled = 0;
    // The frames come from the broadcast's encoder, not from a process of the feed's own.
    bool _fromBroadcast = false;
};

} // namespace beamup
