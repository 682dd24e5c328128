#pragma once

#include "core/app_error.h"
#include "services/bonding/bonding.h"
#include "services/bonding/pc_bonder.h"
#include "services/ffmpeg/keep_awake.h"
#include "services/ffmpeg/live_engine.h"
#include "services/ffmpeg/mic_meter.h"
#include "services/ffmpeg/preview_feed.h"

#include "test_folders.h"

#include <QString>

#include <QCoroTask>

#include <memory>

namespace beamup::test {

// The live engine on real FFmpeg, built as the application builds it but with the software
// encoder and no sleep inhibitor, in folders of its own that are also the user's home (so the
// recordings land in the test's Videos folder). The log starts afresh with it.
class RealEngine {
public:
    // `bonder` begins a bonded upload: the application's own unless the test has none.
    explicit RealEngine(PcBonder::Starter bonder = &PcBonder::start);
    ~RealEngine();
    RealEngine(const RealEngine &) = delete;
    RealEngine &operator=(const RealEngine &) = delete;

    [[nodiscard]] QString home() const { return _folders.root(); }
    [[nodiscard]] PreviewFeed &feed() { return _feed; }
    // The bonding state the engine shows its links and upload rate through.
    [[nodiscard]] Bonding &bonding() { return _bonding; }
    [[nodiscard]] LiveEngine &live() const { return *_live; }
    // Hands the engine over to what drives it (a relay engine); live() still reaches it while
    // that owner lives.
    [[nodiscard]] std::unique_ptr<LiveEngine> release() { return std::move(_owned); }

    // How far the newest broadcast process's media has got, as it last reported; 0 before.
    [[nodiscard]] qint64 mediaUs() const { return _mediaUs; }

    // Ends the live engine's broadcast, when one is under way, and waits until it has ended.
    void stop();

    // Waits for a broadcast's start (15 s at most) and gives its outcome.
    [[nodiscard]] static Result<void> started(QCoro::Task<Result<void>> starting);
    // Waits for a broadcast's end (10 s at most).
    static void stopped(QCoro::Task<> stopping);

private:
    TestFolders _folders;
    PreviewFeed _feed;
    MicMeter _meter;
    Bonding _bonding;
    KeepAwake _keepAwake;
    std::unique_ptr<LiveEngine> _owned;
    LiveEngine *_live = nullptr;
    qint64 _mediaUs = 0;
};

} // namespace beamup::test
