/*
 * Holds one waiting preview start and runs it once, at the encoder's first progress report or the
 * fall-back timer, whichever comes first; `follow` replaces what waits and `cancel` drops it.
 */
#include "services/ffmpeg/broadcast_preview.h"

#include "core/detach.h"
#include "services/ffmpeg/live_engine.h"
#include "services/ffmpeg/preview_feed.h"

namespace beamup {

BroadcastPreview::BroadcastPreview(PreviewFeed &feed, Clock &clock, QObject *parent)
    : QObject(parent), _feed(feed), _fallBack(clock.createTimer(this))
{
    connect(_fallBack, &ClockTimer::timeout, this, &BroadcastPreview::_start);
}

void BroadcastPreview::follow(int port, QSize picture)
{
    _waiting = Copy{port, picture};
    _fallBack->start(kFallBack, false);
}

void BroadcastPreview::progressed()
{
    if (_waiting)
        _start();
}

void BroadcastPreview::cancel()
{
    _waiting.reset();
    _fallBack->stop();
}

void BroadcastPreview::_start()
{
    // Taking the copy out first means a later progress report or timeout finds nothing and starts
    // no second reader.
    const std::optional<Copy> copy = std::exchange(_waiting, std::nullopt);
    _fallBack->stop();
    if (!copy)
        return;
    detach(_feed.fromBroadcast(copy->port, copy->picture.width(), copy->picture.height()), LiveEngine::kTag,
           QStringLiteral("preview of the broadcast"));
}

} // namespace beamup
