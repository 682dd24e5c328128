#include "models/live_status.h"

namespace beamup {

QString livePhaseName(LivePhase phase)
{
    switch (phase) {
    case LivePhase::idle:
        return QStringLiteral("idle");
    case LivePhase::starting:
        return QStringLiteral("starting");
    case LivePhase::live:
        return QStringLiteral("live");
    case LivePhase::stopping:
        return QStringLiteral("stopping");
    case LivePhase::failed:
        return QStringLiteral("failed");
    }
    return {};
}

const LiveStatus &LiveStatus::idle()
{
    static const LiveStatus status;
    return status;
}

LiveStatus LiveStatus::copyWith(const Changes &changes) const
{
    LiveStatus copy = *this;
    copy.phase = changes.phase.value_or(phase);
    if (changes.fps)
        copy.fps = changes.fps;
    if (changes.bitrate)
        copy.bitrate = changes.bitrate;
    copy.elapsed = changes.elapsed.value_or(elapsed);
    copy.struggling = changes.struggling.value_or(struggling);
    copy.qualityLowered = changes.qualityLowered.value_or(qualityLowered);
    copy.cameraSoundLeftOut = changes.cameraSoundLeftOut.value_or(cameraSoundLeftOut);
    return copy;
}

} // namespace beamup
