#pragma once

#include "core/clock.h"

#include <QObject>
#include <QSize>

#include <chrono>
#include <optional>

namespace beamup {

class PreviewFeed;

// Puts a running broadcast on the preview once its encoder has begun to produce. The preview's
// reader is an FFmpeg process of its own, and starting one takes a good share of a core for a
// moment; started beside a new encoder it would hold up the encoder's first pictures to the
// destinations. So the reader starts at the encoder's first progress report, or after `kFallBack`
// when none has come by then.
class BroadcastPreview : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kFallBack{3000};

    BroadcastPreview(PreviewFeed &feed, Clock &clock, QObject *parent = nullptr);

    // A new encoder runs and sends its copy, of `picture` size, to UDP `port`: the preview
    // follows it at its first progress report or after the fall-back. Replaces a start still
    // waiting.
    void follow(int port, QSize picture);
    // The encoder reported progress: a waiting preview starts now.
    void progressed();
    // The encoder waited for is stopping, has ended or is being replaced: nothing is started for it.
    void cancel();

private:
    void _start();

    PreviewFeed &_feed;
    ClockTimer *_fallBack;
    struct Copy {
        int port = 0;
        QSize picture;
    };
    // The copy whose preview is still to start.
    std::optional<Copy> _waiting;
};

} // namespace beamup
