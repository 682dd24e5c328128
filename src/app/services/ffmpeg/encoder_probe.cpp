#include "services/ffmpeg/encoder_probe.h"

#include "core/log.h"
#include "services/ffmpeg/ffmpeg_process.h"

#include <optional>

namespace beamup {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

std::optional<VideoEncoder> &chosen()
{
    static std::optional<VideoEncoder> encoder;
    return encoder;
}

} // namespace

QCoro::Task<VideoEncoder> EncoderProbe::best(Clock &clock)
{
    // A copy: returning the kept choice itself would move it out and empty it for the next call.
    if (chosen())
        co_return VideoEncoder(*chosen());
    const QList<VideoEncoder> &candidates = VideoEncoder::candidates();
    for (const VideoEncoder &candidate : candidates) {
        if (co_await _works(candidate, clock)) {
            Log::i(u"encoder"_s, u"selected "_s + candidate.ffmpegName);
            chosen() = candidate;
            co_return VideoEncoder(candidate);
        }
        Log::d(u"encoder"_s, candidate.ffmpegName + u" unavailable"_s);
    }
    Log::w(u"encoder"_s, u"no encoder passed probing; defaulting to libx264"_s);
    chosen() = candidates.last();
    co_return VideoEncoder(candidates.last());
}

QCoro::Task<bool> EncoderProbe::_works(VideoEncoder encoder, Clock &clock)
{
    QStringList arguments;
    arguments << u"-hide_banner"_s << u"-loglevel"_s << u"error"_s << u"-f"_s << u"lavfi"_s << u"-i"_s
              << u"testsrc2=size=640x360:rate=30"_s << u"-frames:v"_s << u"5"_s << u"-c:v"_s << encoder.ffmpegName
              << u"-f"_s << u"null"_s << u"-"_s;
    const FfmpegRun run = co_await runFfmpeg(std::move(arguments), 12s, clock);
    co_return run.exitCode == 0 && !run.timedOut;
}

void EncoderProbe::resetForTests()
{
    chosen().reset();
}

} // namespace beamup
