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

// The camera preview: one FFmpeg process at a time writes small raw RGBA frames to its standard
// output, either from the camera (outside a broadcast) or from the broadcast's loopback MPEG-TS
// copy (during one), which the broadcast's encoder makes at the preview's size and rate. Each
// frame is read straight from the pipe into the image the screen draws.
class PreviewFeed : public QObject {
    Q_OBJECT

public:
    static constexpr int kFps = 15;
    static constexpr int kWidth = 640;
    static constexpr int kDefaultHeight = 360;
    // The broadcast copy's UDP queue, in bytes; FFmpeg counts it in 188-byte packets.
    static constexpr int kUdpQueueBytes = 2'000'000;
    static constexpr int kTsPacketBytes = 188;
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
    // Stops any preview, then shows the broadcast's loopback copy arriving on UDP `port` of
    // 127.0.0.1; `width` and `height` are the broadcast's picture size.
    QCoro::Task<> fromBroadcast(int port, int width, int height);
    // Ends the preview.
    QCoro::Task<> stop();

    // A UDP port of 127.0.0.1 that nothing is bound to right now.
    [[nodiscard]] static int freePort();
    // The preview size for a source size: 640 wide, the height keeping the aspect (even).
    [[nodiscard]] static QSize sizeFor(int width, int height);
    // The video filter that fits the picture into width × height on black bars, at the preview's
    // rate.
    [[nodiscard]] static QString fitInto(int width, int height);
    // The same, as RGBA.
    [[nodiscard]] static QString fitTo(int width, int height);
    [[nodiscard]] static QStringList cameraArgs(const CaptureDevice &camera, const std::optional<CameraMode> &mode,
                                                int fps, int width, int height);
    [[nodiscard]] static QStringList broadcastArgs(int port, int width, int height);
    // The process-id file of the preview process.
    [[nodiscard]] static QString pidFile();

signals:
    void infoChanged();

private:
    friend class TestPreviewFeed;

    // Starts one preview process; `source` ("camera" or "broadcast") is named in the log.
    // Returns as soon as the process runs and its output is read.
    QCoro::Task<> _run(QStringList arguments, int width, int height, QString source);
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
    // The read end of the current process's frame pipe.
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
    // A reader of the broadcast's copy that has shown no picture yet. It joins the copy between
    // key frames, so its decoder complains about every picture before the next key frame; those
    // complaints say nothing wrong and are left out of the log until the first picture.
    bool _joining = false;
};

} // namespace beamup
