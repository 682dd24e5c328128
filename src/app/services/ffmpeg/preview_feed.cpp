#include "services/ffmpeg/preview_feed.h"

#include "core/detach.h"
#include "core/log.h"
#include "services/ffmpeg/capture_backend.h"
#include "services/ffmpeg/ffmpeg_process.h"
#include "services/ffmpeg/line_splitter.h"
#include "services/ffmpeg/network_input.h"
#include "services/ffmpeg/orphan_guard.h"
#include "services/ffmpeg/owned_process.h"
#include "services/ffmpeg/process_waits.h"

#include <QHashFunctions>
#include <QProcess>
#include <QSocketNotifier>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace beamup {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kTag = u"preview"_s;

} // namespace

void PreviewFrames::_set(QImage image)
{
    if (image.isNull() && _image.isNull())
        return;
    _image = std::move(image);
    emit imageChanged();
}

size_t qHash(const PreviewInfo &info, size_t seed)
{
    return qHashMulti(seed, info.handle, info.width, info.height, info.frames);
}

PreviewFeed::PreviewFeed(Clock &clock, QObject *parent)
    : QObject(parent)
    , _clock(clock)
    , _frames(new PreviewFrames(this))
{
}

PreviewFeed::~PreviewFeed()
{
    // A process still running, the current one or one still being ended, dies with its QProcess
    // (killed and reaped); its pid file goes too.
    if (findChild<QProcess *>(QString(), Qt::FindDirectChildrenOnly))
        OrphanGuard::clear(pidFile());
}

QCoro::Task<> PreviewFeed::fromCamera(CaptureDevice camera, std::optional<CameraMode> mode, int fps)
{
    QPointer<PreviewFeed> self(this);
    const QPointer<QProcess> old = _halt();
    const quint64 generation = _generation;
    co_await _end(old);
    // A later start or stop took over while the old process ended.
    if (!self || _generation != generation)
        co_return;
    const QSize size = mode ? sizeFor(mode->width, mode->height) : QSize(kWidth, kDefaultHeight);
    co_await _run(cameraArgs(camera, mode, fps, size.width(), size.height()), size.width(), size.height());
}

void PreviewFeed::fromBroadcast(int frames, int width, int height)
{
    // A camera preview still running ends on its own time; nothing of it is shown from now on.
    detach(_end(_halt()), kTag, u"end of the camera preview"_s);
    const QSize size = sizeFor(width, height);
    const quint64 generation = _begin(size.width(), size.height(), true);
    _framesPipe = _readFrames(frames, generation, this);
    Log::i(kTag, u"from the broadcast, "_s + QString::number(size.width()) + u'x' + QString::number(size.height()));
}

QCoro::Task<> PreviewFeed::stop()
{
    co_await _end(_halt());
}

QSize PreviewFeed::sizeFor(int width, int height)
{
    if (width < 1 || height < 1)
        return {kWidth, kDefaultHeight};
    // std::round rounds halves away from zero.
    const double even = 2 * std::round(double(kWidth) * height / width / 2);
    return {kWidth, static_cast<int>(std::clamp(even, 2.0, 2000.0))};
}

QString PreviewFeed::fitTo(int width, int height)
{
    const QString w = QString::number(width);
    const QString h = QString::number(height);
    // The bilinear scaler costs a sixth less than FFmpeg's bicubic, and at the preview's size
    // shows no difference.
    return u"fps="_s + QString::number(kFps) + u",scale="_s + w + u':' + h
        + u":force_original_aspect_ratio=decrease:flags=bilinear,pad="_s + w + u':' + h + u":-1:-1,format=rgba"_s;
}

QStringList PreviewFeed::cameraArgs(const CaptureDevice &camera, const std::optional<CameraMode> &mode, int fps,
                                    int width, int height)
{
    QStringList arguments{u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-nostdin"_s};
    if (camera.isTest())
        arguments << u"-re"_s << u"-f"_s << u"lavfi"_s << u"-i"_s
                  << u"testsrc2=size=1280x720:rate="_s + QString::number(fps);
    else if (camera.url)
        arguments << u"-fflags"_s << u"nobuffer"_s << u"-flags"_s << u"low_delay"_s << NetworkInput::args(camera);
    else
        arguments << CaptureBackend::current().previewCameraInput(camera, mode, fps);
    arguments << u"-an"_s << u"-vf"_s << fitTo(width, height) << u"-f"_s << u"rawvideo"_s << u"pipe:1"_s;
    return arguments;
}

QString PreviewFeed::pidFile()
{
    return OrphanGuard::file(u"beamup-preview.pid"_s);
}

quint64 PreviewFeed::_begin(int width, int height, bool fromBroadcast)
{
    _width = width;
    _height = height;
    _fromBroadcast = fromBroadcast;
    _pending = QImage();
    _shownBefore.clear();
    _filled = 0;
    return ++_generation;
}

QSocketNotifier *PreviewFeed::_readFrames(int pipe, quint64 generation, QObject *parent)
{
    // Room for a whole frame where the system allows it, so that a frame arrives in one go.
    ::fcntl(pipe, F_SETPIPE_SZ, int(std::min<qint64>(qint64(_width) * _height * 4, 1 << 20)));
    ::fcntl(pipe, F_SETFL, O_NONBLOCK);
    auto *frames = new QSocketNotifier(pipe, QSocketNotifier::Read, parent);
    connect(frames, &QObject::destroyed, [pipe] { ::close(pipe); });
    connect(frames, &QSocketNotifier::activated, this, [this, frames, generation] { _onOutput(frames, generation); });
    return frames;
}

QCoro::Task<> PreviewFeed::_run(QStringList arguments, int width, int height)
{
    QPointer<PreviewFeed> self(this);
    const quint64 generation = _begin(width, height, false);

    // The frames come through a pipe of the feed's own, so that they are read straight into the
    // pictures, with no buffer in between.
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        Log::w(kTag, u"could not start: "_s + QString::fromLocal8Bit(std::strerror(errno)));
        co_return;
    }
    const int readEnd = pipe[0];
    const int writeEnd = pipe[1];

    auto *process = new OwnedProcess(this);
    setUpFfmpegProcess(*process, arguments);
    process->setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process->setChildProcessModifier([inherited = process->childProcessModifier(), writeEnd] {
        if (inherited)
            inherited();
        if (::dup2(writeEnd, STDOUT_FILENO) < 0)
            ::_exit(127);
    });
    // Read from before the start, so that not even an early exit is missed.
    QSocketNotifier *frames = _readFrames(readEnd, generation, process);
    // FFmpeg writes a line in pieces (its "[h264 @ 0x…] " prefix first): only whole lines are read.
    connect(process, &QProcess::readyReadStandardError, this,
            [this, process, generation, lines = std::make_shared<LineSplitter>()] {
                lines->feed(process->readAllStandardError(),
                            [this, generation](const QString &line) { _onErrorLine(line, generation); });
            });
    connect(process, &QProcess::finished, this,
            [this, generation](int exitCode, QProcess::ExitStatus status) {
                _onExit(generation, status == QProcess::NormalExit ? exitCode : -1);
            });
    connect(process, &QProcess::finished, process, &QObject::deleteLater);

    const bool started = co_await startProcess(process);
    ::close(writeEnd);
    // The process was the feed's child: it went with it.
    if (!self)
        co_return;
    if (!started) {
        if (_generation == generation && process->error() == QProcess::FailedToStart)
            Log::w(kTag, u"could not start: "_s + process->errorString());
        process->deleteLater();
        co_return;
    }
    if (_generation != generation) {
        // A stop or a newer run came while this one started.
        process->kill();
        co_return;
    }

    _process = process;
    _framesPipe = frames;
    OrphanGuard::write(pidFile(), process->processId());
    Log::i(kTag, u"from the camera, "_s + QString::number(width) + u'x' + QString::number(height));
}

QPointer<QProcess> PreviewFeed::_halt()
{
    ++_generation;
    const QPointer<QProcess> process = std::exchange(_process, nullptr);
    // Closing the pipe ends a process that is waiting to hand over a frame. Later, because this
    // may run inside the pipe's own signal, from a listener of a new frame.
    if (_framesPipe) {
        _framesPipe->setEnabled(false);
        _framesPipe->deleteLater();
    }
    _pending = QImage();
    _shownBefore.clear();
    _filled = 0;
    _setInfo(std::nullopt);
    _frames->_set(QImage());
    return process;
}

QCoro::Task<> PreviewFeed::_end(QPointer<QProcess> process)
{
    if (!process)
        co_return;
    QPointer<PreviewFeed> self(this);
    Clock &clock = _clock;
    process->terminate();
    if (!co_await exitWithin(process, clock, kStopGrace) && process)
        process->kill();
    if (self)
        _clearPidFile();
}

void PreviewFeed::_onOutput(QSocketNotifier *frames, quint64 generation)
{
    if (generation != _generation) {
        // An old run's frames are not wanted: closing the pipe ends its process too.
        frames->setEnabled(false);
        frames->deleteLater();
        return;
    }
    const int pipe = int(frames->socket());
    const qint64 frameBytes = qint64(_width) * _height * 4;
    for (;;) {
        if (_pending.isNull()) {
            _pending = _freePicture();
            if (_pending.isNull()) {
                // No memory for pictures: the pipe closes, so its writer doesn't wait on it.
                frames->setEnabled(false);
                frames->deleteLater();
                return;
            }
        }
        auto *into = reinterpret_cast<char *>(_pending.bits()) + _filled;
        const ssize_t got = ::read(pipe, into, size_t(frameBytes - _filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // Nothing more for now; at the end of the output, nothing more ever. The camera's
            // preview ends with its process; the broadcast's with its frames.
            if (got == 0) {
                frames->setEnabled(false);
                if (_fromBroadcast) {
                    Log::i(kTag, u"the broadcast's pictures ended"_s);
                    _setInfo(std::nullopt);
                }
            }
            return;
        }
        _filled += got;
        if (_filled < frameBytes)
            continue;
        _filled = 0;
        // A newer whole frame is already waiting: this one is dropped and its memory reused.
        int waiting = 0;
        if (::ioctl(pipe, FIONREAD, &waiting) == 0 && waiting >= frameBytes)
            continue;
        // Listeners may stop the preview or start another.
        QImage replaced = _frames->image();
        _frames->_set(std::exchange(_pending, QImage()));
        if (generation != _generation)
            return;
        if (!replaced.isNull()) {
            _shownBefore.append(std::move(replaced));
            if (_shownBefore.size() > kReusedPictures)
                _shownBefore.removeFirst();
        }
        _setInfo(PreviewInfo{-1, _width, _height, _frames});
        if (generation != _generation)
            return;
    }
}

QImage PreviewFeed::_freePicture()
{
    // A picture still held elsewhere (a screen drawing it, a listener keeping it) is never written
    // over: the frame goes into one nobody holds any more, or into new memory.
    for (qsizetype i = 0; i < _shownBefore.size(); ++i) {
        if (_shownBefore[i].isDetached())
            return _shownBefore.takeAt(i);
    }
    // Rows have no padding at four bytes a pixel, so the frame fills the picture exactly.
    return QImage(_width, _height, QImage::Format_RGBA8888);
}

void PreviewFeed::_onErrorLine(const QString &line, quint64 generation)
{
    if (generation != _generation || line.trimmed().isEmpty())
        return;
    Log::w(kTag, u"ffmpeg: "_s + line.trimmed());
}

void PreviewFeed::_onExit(quint64 generation, int exitCode)
{
    if (generation != _generation)
        return;
    _process = nullptr;
    _clearPidFile();
    Log::i(kTag, u"ended ("_s + QString::number(exitCode) + u')');
    _setInfo(std::nullopt);
}

void PreviewFeed::_setInfo(std::optional<PreviewInfo> info)
{
    if (info == _info)
        return;
    _info = info;
    emit infoChanged();
}

void PreviewFeed::_clearPidFile()
{
    if (!_process)
        OrphanGuard::clear(pidFile());
}

} // namespace beamup
