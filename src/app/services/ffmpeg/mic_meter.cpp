#include "services/ffmpeg/mic_meter.h"

#include "core/log.h"
#include "services/ffmpeg/capture_backend.h"
#include "services/ffmpeg/ffmpeg_process.h"
#include "services/ffmpeg/line_splitter.h"
#include "services/ffmpeg/orphan_guard.h"
#include "services/ffmpeg/owned_process.h"
#include "services/ffmpeg/process_waits.h"

#include <QProcess>

#include <cmath>
#include <memory>

namespace beamup {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kTag = u"meter"_s;

} // namespace

MicMeter::MicMeter(Clock &clock, QObject *parent)
    : QObject(parent)
    , _clock(clock)
{
}

MicMeter::~MicMeter()
{
    // A process still running dies with its QProcess (killed and reaped); its pid file goes too.
    if (_process)
        OrphanGuard::clear(pidFile());
}

QCoro::Task<> MicMeter::listen(std::optional<CaptureDevice> mic, Listener listener)
{
    _listener = std::move(listener);
    if (_process && mic && _device && mic->id() == _device->id())
        co_return;

    QPointer<MicMeter> self(this);
    const QPointer<QProcess> old = _halt();
    const quint64 generation = _generation;
    co_await _end(old);
    // Gone, or a later start or stop took over while the old process ended.
    if (!self || _generation != generation || !mic)
        co_return;

    _device = mic;
    auto *process = new OwnedProcess(this);
    setUpFfmpegProcess(*process, args(*mic));
    auto out = std::make_shared<LineSplitter>();
    auto err = std::make_shared<LineSplitter>();
    // Connected before the start, so that not even an early exit is missed.
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process, out] {
        out->feed(process->readAllStandardOutput(), [this, process](const QString &line) {
            if (process == _process)
                _onLine(line);
        });
    });
    connect(process, &QProcess::readyReadStandardError, this, [process, err] {
        err->feed(process->readAllStandardError(), [](const QString &line) {
            if (!line.trimmed().isEmpty())
                Log::w(kTag, u"ffmpeg: "_s + line);
        });
    });
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
        _onExit(process, status == QProcess::NormalExit ? exitCode : -1);
    });
    connect(process, &QProcess::finished, process, &QObject::deleteLater);

    const bool started = co_await startProcess(process);
    // The process was the meter's child: it went with it.
    if (!self)
        co_return;
    if (!started) {
        if (_generation == generation)
            Log::w(kTag, u"could not start: "_s + process->errorString());
        process->deleteLater();
        co_return;
    }
    if (_generation != generation) {
        // A stop or another microphone came while this one started.
        process->kill();
        co_return;
    }
    _process = process;
    OrphanGuard::write(pidFile(), process->processId());
    Log::i(kTag, u"listening to "_s + mic->name);
}

QCoro::Task<> MicMeter::stop()
{
    co_await _end(_halt());
}

QStringList MicMeter::args(const CaptureDevice &mic)
{
    QStringList arguments{u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-nostats"_s};
    arguments << CaptureBackend::current().meterInput(mic);
    // Time stamps counted in samples: a sound server's own jitter, regrouped into blocks, would
    // make the output go backwards, and FFmpeg would complain ten times a second.
    arguments << u"-af"_s
              << u"asetpts=N/SR/TB,asetnsamples=n=4410,astats=metadata=1:reset=1:measure_perchannel=none:measure_overall=RMS_level,"
                 "ametadata=mode=print:key=lavfi.astats.Overall.RMS_level:file=-:direct=1"_s
              << u"-f"_s << u"null"_s << u"-"_s;
    return arguments;
}

std::optional<double> MicMeter::parseDb(QStringView text)
{
    const QStringView value = text.trimmed();
    if (value == u"-inf" || value == u"-nan" || value == u"nan")
        return kSilenceDb;
    bool ok = false;
    const double dB = value.toDouble(&ok);
    // Also "inf" and "NaN", which the number reader takes: no level a screen can show.
    if (!ok || !std::isfinite(dB))
        return std::nullopt;
    return dB;
}

double MicMeter::levelFromDb(double dB)
{
    return std::clamp((dB + 60.0) / 60.0, 0.0, 1.0);
}

QString MicMeter::pidFile()
{
    return OrphanGuard::file(u"beamup-meter.pid"_s);
}

void MicMeter::_onLine(QStringView line)
{
    if (!line.startsWith(kLevelKey))
        return;
    const std::optional<double> dB = parseDb(line.mid(kLevelKey.size()));
    if (dB && _listener)
        _listener(*dB);
}

void MicMeter::_onExit(QProcess *process, int exitCode)
{
    if (process == _process) {
        _process = nullptr;
        if (_listener)
            _listener(std::nullopt);
        Log::w(kTag, u"meter ended by itself ("_s + QString::number(exitCode) + u')');
    }
    // A newer meter's file stays.
    if (!_process)
        OrphanGuard::clear(pidFile());
}

QPointer<QProcess> MicMeter::_halt()
{
    ++_generation;
    _device.reset();
    return std::exchange(_process, nullptr);
}

QCoro::Task<> MicMeter::_end(QPointer<QProcess> process)
{
    if (!process)
        co_return;
    QPointer<MicMeter> self(this);
    Clock &clock = _clock;
    process->write("q");
    if (!co_await exitWithin(process, clock, kQuitGrace) && process) {
        process->kill();
        co_await exitWithin(process, clock, kQuitGrace);
    }
    // Unless a newer meter already runs, the screens hide the meter.
    if (self && !_process && _listener)
        _listener(std::nullopt);
}

} // namespace beamup
