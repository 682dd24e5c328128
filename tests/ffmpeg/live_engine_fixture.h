// A live engine driven by a scripted FFmpeg in virtual time, for the tests of restarts and
// reconnects.
#pragma once

#include "core/log.h"
#include "services/ffmpeg/ffmpeg_locator.h"
#include "services/ffmpeg/ffmpeg_process.h"
#include "services/ffmpeg/live_engine.h"
#include "services/ffmpeg/mic_meter.h"
#include "services/ffmpeg/preview_feed.h"

#include "fake_clock.h"
#include "task_await.h"
#include "scripted_ffmpeg.h"
#include "test_folders.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

namespace beamup::test {

// Counts the requests to keep the PC awake.
class CountingInhibitor final : public SleepInhibitor {
public:
    explicit CountingInhibitor(int &held) : _held(held) {}
    void inhibit(Refused) override { ++_held; }
    void uninhibit() override { --_held; }

private:
    int &_held;
};

// A relay upload as the relay engine hands it over.
inline StreamTarget relayTarget(int session, bool upright = false)
{
    return StreamTarget(QStringLiteral("relay"), QStringLiteral("Beamup relay"),
                        QStringLiteral("rtmp://127.0.0.1:1935/relay/session_%1_0123456789").arg(session), upright);
}

// A destination of its own, not through the relay.
inline StreamTarget directTarget(const QString &key)
{
    return StreamTarget(QStringLiteral("custom"), QStringLiteral("Ingest"), QStringLiteral("rtmp://127.0.0.1:1935/live/") + key);
}

// A bonding sender whose verdict the test sets; it reports a second when the test says so.
class VerdictBonder final : public PcBonder {
public:
    int localPort() const override { return 47000; }
    BondStats latest() const override { return verdict; }
    QCoro::Task<> stop() override { co_return; }
    void second() { emit links({}); }

    BondStats verdict;
};

struct EngineRig {
    TestFolders folders;
    FakeClock clock;
    PreviewFeed feed{clock};
    MicMeter meter{clock};
    Bonding bonding;
    int awake = 0;
    KeepAwake keepAwake{[this]() -> Result<std::unique_ptr<SleepInhibitor>> {
        return std::make_unique<CountingInhibitor>(awake);
    }};
    ScriptedFfmpegFactory processes;
    // Starts the bonding worker of a bonded upload; by default none starts.
    PcBonder::Starter bonder = [](QString, int, PcBonder::LogLine) -> QCoro::Task<std::unique_ptr<PcBonder>> {
        co_return std::unique_ptr<PcBonder>();
    };
    std::unique_ptr<LiveEngine> engine;

    EngineRig()
    {
        Log::resetForTests({}, true);
        qputenv("HOME", folders.root().toUtf8());
        qunsetenv("USERPROFILE");
        // No camera preview can start here; the broadcast doesn't need one.
        FfmpegLocator::useForTests(folders.root() + QStringLiteral("/no-ffmpeg"));
        LiveEngine::Services services{
            .clock = &clock,
            .process = processes.factory(),
            .bonder = [this](QString host, int port, PcBonder::LogLine log) { return bonder(std::move(host), port, std::move(log)); },
            .bonding = &bonding,
            .encoder = []() -> QCoro::Task<VideoEncoder> { co_return VideoEncoder::candidates().last(); },
            .keepAwake = &keepAwake};
        engine = std::make_unique<LiveEngine>(feed, meter, services);
    }

    ~EngineRig() { engine.reset(); }

    Result<void> start(QList<StreamTarget> targets, std::optional<QString> recording = std::nullopt,
                       std::optional<CameraMode> mode = std::nullopt, CaptureDevice camera = CaptureDevice::testPicture(),
                       CaptureDevice mic = CaptureDevice::silence())
    {
        return await(engine->start(4000, camera, 30, 1080, mic, mode, recording, targets));
    }

    [[nodiscard]] ScriptedFfmpeg *process() const { return processes.last(); }
    [[nodiscard]] ScriptedTrace *trace() const { return processes.lastTrace(); }
    [[nodiscard]] int spawned() const { return int(processes.traces.size()); }
    [[nodiscard]] bool running() const { return trace() && trace()->running; }
    // The running process reports how far its media has got.
    void mediaAt(qint64 outTimeUs) const { process()->print(QStringLiteral("out_time_us=%1").arg(outTimeUs)); }

    // Lets the exit that "q" or a kill queued arrive.
    void settle() { QTest::qWait(0); QCoreApplication::processEvents(); }

    // The bitrate the process was started at, from its "-b:v" argument.
    [[nodiscard]] static QString bitrateOf(const ScriptedTrace &trace)
    {
        return trace.arguments.value(trace.arguments.indexOf(QStringLiteral("-b:v")) + 1);
    }

    [[nodiscard]] QString recordPath(const QString &name) const
    {
        return QDir(LiveEngine::recordingsDir()).filePath(name);
    }

    // The file name of the recording part the newest process writes; empty without one.
    [[nodiscard]] QString recordingPart() const
    {
        static const QRegularExpression part(QStringLiteral("/Videos/Beamup/([^|\\]]*\\.mp4)"));
        return part.match(trace()->arguments.join(QLatin1Char(' '))).captured(1);
    }

    // The running process is writing recording part `name`, and it gets some media.
    void writeMedia(const QString &name) const
    {
        QCOMPARE(recordingPart(), name);
        QFile file(recordPath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
};

} // namespace beamup::test
