#include "services/ffmpeg/encoder_probe.h"

#include "core/detach.h"
#include "core/log.h"
#include "core/next_signal.h"
#include "services/ffmpeg/ffmpeg_process.h"
#include "services/store/settings_store.h"

#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <iterator>
#include <vector>

namespace beamup {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// "-version" answers at once; one that doesn't is no FFmpeg to test encoders with.
constexpr auto kVersionLimit = 10s;

// The encoders that exist only on another system: Media Foundation is Windows's own.
bool possibleHere(const VideoEncoder &encoder)
{
#ifdef Q_OS_WIN
    Q_UNUSED(encoder);
    return true;
#else
    return encoder.ffmpegName != u"h264_mf"_s;
#endif
}

} // namespace

EncoderProbe::EncoderProbe(SettingsStore *settings, Clock &clock, QObject *parent)
    : QObject(parent), _settings(settings), _clock(clock)
{
}

QList<VideoEncoder> EncoderProbe::candidates()
{
    QList<VideoEncoder> here;
    std::ranges::copy_if(VideoEncoder::candidates(), std::back_inserter(here), possibleHere);
    return here;
}

void EncoderProbe::begin()
{
    if (_chosen || _choosing)
        return;
    _choosing = true;
    detach(_choose(), kTag, u"choice"_s);
}

QCoro::Task<VideoEncoder> EncoderProbe::best()
{
    begin();
    _asked = true;
    _takeMeanwhile();
    if (!_chosen) {
        QPointer<EncoderProbe> self(this);
        auto decision = nextSignal(this, &EncoderProbe::decided, this);
        co_await decision;
        if (!self)
            co_return VideoEncoder(candidates().last());
    }
    // A copy: returning the kept choice itself would move it out and empty it.
    co_return VideoEncoder(*_chosen);
}

QCoro::Task<> EncoderProbe::_choose()
{
    QPointer<EncoderProbe> self(this);
    // Each awaited task is named first: GCC 12 may destroy the temporaries of an awaited
    // expression on an earlier return path that never built them.
    QCoro::Task<std::optional<QString>> asking = ffmpegVersion(_clock, this);
    const std::optional<QString> version = co_await std::move(asking);
    if (!self)
        co_return;

    const QList<VideoEncoder> here = candidates();
    if (version && _settings) {
        if (const std::optional<EncoderChoice> earlier = _settings->encoderChoice();
            earlier && earlier->ffmpegVersion == *version) {
            const auto kept = std::ranges::find(here, earlier->ffmpegName, &VideoEncoder::ffmpegName);
            if (kept != here.end() && kept->hardware) {
                Log::i(kTag, u"selected "_s + kept->ffmpegName + u" (chosen earlier for FFmpeg "_s + *version + u')');
                _decide(*kept);
                co_return;
            }
            // Only the software encoder passed before; a hardware encoder may work now (a driver
            // installed since), so they are all tested again. A broadcast that starts meanwhile
            // takes the software encoder at once.
            if (kept != here.end()) {
                Log::i(kTag, kept->ffmpegName + u" chosen earlier for FFmpeg "_s + *version
                                 + u"; testing the hardware encoders again"_s);
                _meanwhile = *kept;
                _takeMeanwhile();
            }
        }
    }

    QCoro::Task<VideoEncoder> probing = _probe();
    const VideoEncoder encoder = co_await std::move(probing);
    if (!self)
        co_return;
    // Without a version there is nothing to tell a changed FFmpeg by: the next run tests again.
    if (version && _settings) {
        QCoro::Task<Result<void>> storing = _settings->setEncoderChoice(EncoderChoice{encoder.ffmpegName, *version});
        co_await std::move(storing);
    }
}

QCoro::Task<VideoEncoder> EncoderProbe::_probe()
{
    const QList<VideoEncoder> here = candidates();
    QPointer<EncoderProbe> self(this);
    // Every test starts now; their answers are taken in order of preference, so the choice is
    // made as soon as the candidates before the one that passes have failed.
    std::vector<QCoro::Task<bool>> tests;
    for (const VideoEncoder &candidate : here)
        tests.push_back(_works(candidate, _clock, this));
    std::optional<VideoEncoder> found;
    for (qsizetype i = 0; i < here.size(); ++i) {
        const bool works = co_await std::move(tests[size_t(i)]);
        if (found || !self)
            continue;
        if (works) {
            found = here.at(i);
            if (_chosen) {
                // A broadcast has taken the encoder chosen earlier: this run keeps it.
                if (_chosen->ffmpegName != found->ffmpegName)
                    Log::i(kTag, found->ffmpegName + u" works; it is used from the next start"_s);
            } else {
                Log::i(kTag, u"selected "_s + found->ffmpegName);
                // Published at once; the tests still running are only waited for.
                _decide(*found);
            }
        } else {
            Log::d(kTag, here.at(i).ffmpegName + u" unavailable"_s);
        }
    }
    // The tests of a probe that went ended at once, unanswered: nothing is chosen.
    if (!self)
        co_return VideoEncoder(found.value_or(here.last()));
    if (!found) {
        Log::w(kTag, u"no encoder passed probing; defaulting to libx264"_s);
        found = here.last();
        if (!_chosen)
            _decide(*found);
    }
    co_return VideoEncoder(*found);
}

void EncoderProbe::_takeMeanwhile()
{
    if (_chosen || !_meanwhile || !_asked)
        return;
    Log::i(kTag, u"selected "_s + _meanwhile->ffmpegName + u" (chosen earlier; the hardware encoders are still being tested)"_s);
    _decide(*_meanwhile);
}

void EncoderProbe::_decide(const VideoEncoder &encoder)
{
    _chosen = encoder;
    _choosing = false;
    emit decided();
}

QCoro::Task<bool> EncoderProbe::_works(VideoEncoder encoder, Clock &clock, QObject *owner)
{
    QStringList arguments;
    arguments << u"-hide_banner"_s << u"-loglevel"_s << u"error"_s << u"-f"_s << u"lavfi"_s << u"-i"_s
              << u"testsrc2=size=640x360:rate=30"_s << u"-frames:v"_s << u"5"_s << u"-c:v"_s << encoder.ffmpegName
              << u"-f"_s << u"null"_s << u"-"_s;
    const FfmpegRun run = co_await runFfmpeg(std::move(arguments), 12s, clock, owner);
    co_return run.exitCode == 0 && !run.timedOut;
}

QCoro::Task<std::optional<QString>> EncoderProbe::ffmpegVersion(Clock &clock, QObject *owner)
{
    QStringList arguments;
    arguments << u"-hide_banner"_s << u"-version"_s;
    const FfmpegRun run = co_await runFfmpeg(std::move(arguments), kVersionLimit, clock, owner);
    static const QRegularExpression versionLine(uR"(^ffmpeg version (\S+))"_s, QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = versionLine.match(run.stdout);
    if (run.exitCode != 0 || !match.hasMatch())
        co_return std::nullopt;
    co_return match.captured(1);
}

} // namespace beamup
