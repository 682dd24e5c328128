// Starting, watching and stopping a broadcast, with a scripted FFmpeg in virtual time.
#include "core/log.h"
#include "services/bonding/bonding.h"
#include "services/ffmpeg/ffmpeg_locator.h"
#include "services/ffmpeg/orphan_guard.h"
#include "services/ffmpeg/live_engine.h"
#include "services/ffmpeg/mic_meter.h"
#include "services/ffmpeg/preview_feed.h"

#include "fake_clock.h"
#include "task_await.h"
#include "scripted_ffmpeg.h"
#include "test_folders.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

using namespace beamup;
using namespace std::chrono_literals;
using test::ScriptedFfmpeg;

using beamup::test::await;

Q_DECLARE_METATYPE(beamup::SenderEnd)

namespace {

const QString kKeyA = QStringLiteral("alpha_key_0123456789");
const QString kKeyB = QStringLiteral("bravo_key_0123456789");

// A recording FFmpeg wrote with the broadcast's own muxer options, from tests/ffmpeg/fixtures.
QByteArray fixtureBytes(const QString &name)
{
    QFile file(test::sourceDir() + QStringLiteral("/tests/ffmpeg/fixtures/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

StreamTarget target(const QString &key, bool upright = false)
{
    return StreamTarget(QStringLiteral("custom"), QStringLiteral("Ingest ") + key.left(5),
                        QStringLiteral("rtmp://127.0.0.1:1935/live/") + key, upright);
}

// Counts the requests to keep the PC awake.
class CountingInhibitor final : public SleepInhibitor {
public:
    explicit CountingInhibitor(int &held) : _held(held) {}
    void inhibit(Refused) override { ++_held; }
    void uninhibit() override { --_held; }

private:
    int &_held;
};

// A bonding sender that listens on a fixed port and does nothing.
class IdleBonder final : public PcBonder {
public:
    int localPort() const override { return 47000; }
    BondStats latest() const override { return {}; }
    QCoro::Task<> stop() override
    {
        stopped = true;
        co_return;
    }
    bool stopped = false;
};

} // namespace

class TestLiveEngine : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestFolders> _folders;
    std::unique_ptr<test::FakeClock> _clock;
    std::unique_ptr<PreviewFeed> _feed;
    std::unique_ptr<MicMeter> _meter;
    std::unique_ptr<Bonding> _bonding;
    int _awake = 0;
    std::unique_ptr<KeepAwake> _keepAwake;
    std::unique_ptr<test::ScriptedFfmpegFactory> _processes;
    std::unique_ptr<LiveEngine> _engine;
    std::unique_ptr<QSignalSpy> _statuses;
    PcBonder::Starter _bonder;
    // While set, choosing the encoder waits this long on the clock.
    std::chrono::milliseconds _encoderDelay{0};

    [[nodiscard]] QList<LivePhase> phases() const
    {
        QList<LivePhase> seen;
        for (const QList<QVariant> &args : *_statuses)
            seen << args.at(0).value<LiveStatus>().phase;
        return seen;
    }

    [[nodiscard]] ScriptedFfmpeg *process() const { return _processes->last(); }
    [[nodiscard]] test::ScriptedTrace *trace() const { return _processes->lastTrace(); }

    Result<void> startWith(QList<StreamTarget> targets, std::optional<QString> recording = std::nullopt,
                           CaptureDevice camera = CaptureDevice::testPicture())
    {
        return await(_engine->start(4000, camera, 30, 1080, CaptureDevice::silence(), std::nullopt, recording, targets));
    }

    [[nodiscard]] QString recordPath(const QString &name) const
    {
        return QDir(LiveEngine::recordingsDir()).filePath(name);
    }

private slots:
    void init()
    {
        Log::resetForTests({}, true);
        _folders = std::make_unique<test::TestFolders>();
        qputenv("HOME", _folders->root().toUtf8());
        qunsetenv("USERPROFILE");
        // The preview that follows the broadcast can't start here; the broadcast doesn't need it.
        FfmpegLocator::useForTests(_folders->root() + QStringLiteral("/no-ffmpeg"));
        _clock = std::make_unique<test::FakeClock>();
        _feed = std::make_unique<PreviewFeed>(*_clock);
        _meter = std::make_unique<MicMeter>(*_clock);
        _bonding = std::make_unique<Bonding>();
        _awake = 0;
        _keepAwake = std::make_unique<KeepAwake>([this]() -> Result<std::unique_ptr<SleepInhibitor>> {
            return std::make_unique<CountingInhibitor>(_awake);
        });
        _processes = std::make_unique<test::ScriptedFfmpegFactory>();
        _bonder = [](QString, int, PcBonder::LogLine) -> QCoro::Task<std::unique_ptr<PcBonder>> {
            co_return std::make_unique<IdleBonder>();
        };
        _encoderDelay = 0ms;
        LiveEngine::Services services{
            .clock = _clock.get(),
            .process = _processes->factory(),
            .bonder = [this](QString host, int port, PcBonder::LogLine log) { return _bonder(host, port, log); },
            .bonding = _bonding.get(),
            .encoder = [this]() -> QCoro::Task<VideoEncoder> {
                if (_encoderDelay > 0ms)
                    co_await _clock->sleep(_encoderDelay, nullptr);
                co_return VideoEncoder::candidates().last();
            },
            .keepAwake = _keepAwake.get()};
        _engine = std::make_unique<LiveEngine>(*_feed, *_meter, services);
        _statuses = std::make_unique<QSignalSpy>(_engine.get(), &LiveEngine::statusChanged);
    }

    void cleanup()
    {
        _statuses.reset();
        _engine.reset();
        _bonding.reset();
        _meter.reset();
        _feed.reset();
        _folders.reset();
    }

    void refusals()
    {
        const Result<void> none = startWith({});
        QVERIFY(!none);
        QCOMPARE(none.error().message, QStringLiteral("Pick at least one place to go live."));
        QVERIFY(!none.error().detail);
        QCOMPARE(_statuses->count(), 0);

        QVERIFY(startWith({target(kKeyA)}));
        const Result<void> again = startWith({target(kKeyB)});
        QVERIFY(!again);
        QCOMPARE(again.error().message, QStringLiteral("You are already live."));
        QCOMPARE(_processes->made.size(), 1);
        QVERIFY(trace()->running);
        QCOMPARE(_engine->status().phase, LivePhase::live);
    }

    // The start line names the rate that goes out, not the camera mode's own.
    void startLineSaysWhatGoesOut_data()
    {
        QTest::addColumn<std::optional<CameraMode>>("mode");
        QTest::addColumn<QString>("line");
        QTest::newRow("camera default") << std::optional<CameraMode>() << "starting libx264 at 30 fps from the camera's default mode, 4000k -> ";
        QTest::newRow("a faster mode")
            << std::optional(CameraMode{.pixelFormat = QStringLiteral("yuv420p"), .width = 1280, .height = 720, .maxFps = 60, .minFps = 5})
            << "starting libx264 at 30 fps from the camera's 1280x720@60 yuv420p mode, 4000k -> ";
    }

    void startLineSaysWhatGoesOut()
    {
        QFETCH(std::optional<CameraMode>, mode);
        QFETCH(QString, line);
        QVERIFY(await(_engine->start(4000, CaptureDevice::testPicture(), 30, 1080, CaptureDevice::silence(), mode,
                                     std::nullopt, {target(kKeyA)})));
        QVERIFY2(Log::dump().contains(line), qPrintable(Log::dump().right(400)));
        await(_engine->stop());
    }

    void startAndStop()
    {
        QVERIFY(startWith({target(kKeyA), target(kKeyB, true)}, QStringLiteral("Show")));
        QCOMPARE(phases(), (QList{LivePhase::starting, LivePhase::live}));
        QCOMPARE(_engine->status().recordingTo, QStringLiteral("your Videos folder"));
        QVERIFY(trace()->teeOutputs().contains(QStringLiteral("/Videos/Beamup/Show.mp4")));
        QVERIFY(trace()->workingFolder.isEmpty());
        const QString pidFile = OrphanGuard::file(LiveEngine::kPidFileName);
        QFile pid(pidFile);
        QVERIFY(pid.open(QIODevice::ReadOnly));
        QCOMPARE(pid.readAll().toLongLong(), trace()->pid);
        pid.close();
        QVERIFY(Log::dump().contains(QStringLiteral("starting libx264 at 30 fps from the camera's default mode, 4000k -> "
                                                    "rtmp://127.0.0.1:1935/live/<key:20 chars>, "
                                                    "rtmp://127.0.0.1:1935/live/<key:20 chars> (upright), recording")));
        QVERIFY(!Log::dump().contains(kKeyA));
        QCOMPARE(_awake, 1);

        QFile recording(recordPath(QStringLiteral("Show.mp4")));
        QVERIFY(recording.open(QIODevice::WriteOnly));
        recording.write(QByteArray(4096, 'x'));
        recording.close();
        QSignalSpy saved(_engine.get(), &LiveEngine::recordingsSaved);

        await(_engine->stop());
        QCOMPARE(trace()->input, QByteArray("q"));
        QCOMPARE(phases(), (QList{LivePhase::starting, LivePhase::live, LivePhase::stopping, LivePhase::idle}));
        QCOMPARE(_engine->status(), LiveStatus::idle());
        QVERIFY(!QFile::exists(pidFile));
        QCOMPARE(saved.count(), 1);
        QCOMPARE(saved.at(0).at(0).toString(), QStringLiteral("Show.mp4"));
        QVERIFY(Log::dump().contains(QStringLiteral("stopped cleanly (exit 0)")));
        QVERIFY(!_bonding->uploadKbps());
        QCOMPARE(_awake, 0);
    }

    // What the encoder left when it was stopped: a recording without a picture (FFmpeg stopped
    // while the broadcast was still starting writes its header alone) is removed and never
    // announced; one with pictures is kept and announced, and one whose FFmpeg never wrote its
    // end (killed, or its disk full) is never logged as whole.
    void recordingKeptOnlyWithPictures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("line");
        const QByteArray three = fixtureBytes("recording_three_pictures.mp4");
        QTest::newRow("less than 1024 bytes") << QByteArray(1023, 'x') << false << "recording was empty; removed";
        QTest::newRow("stopped before its first picture") << fixtureBytes("recording_no_picture.mp4") << false
                                                           << "recording was empty; removed";
        QTest::newRow("three pictures") << three << true << "INFO  [live] recording saved: Tiny.mp4";
        QTest::newRow("three pictures, without the index of its fragments")
            << three.chopped(110) << true << "WARN  [live] recording saved without its last moments: Tiny.mp4";
        QTest::newRow("three pictures, the last fragment cut off")
            << three.chopped(200) << true << "WARN  [live] recording saved without its last moments: Tiny.mp4";
    }
    void recordingKeptOnlyWithPictures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, kept);
        QFETCH(QString, line);
        QVERIFY(!bytes.isEmpty());
        QVERIFY(startWith({target(kKeyA)}, QStringLiteral("Tiny")));
        QFile recording(recordPath(QStringLiteral("Tiny.mp4")));
        QVERIFY(recording.open(QIODevice::WriteOnly));
        recording.write(bytes);
        recording.close();
        QSignalSpy saved(_engine.get(), &LiveEngine::recordingsSaved);
        await(_engine->stop());
        QCOMPARE(saved.count(), kept ? 1 : 0);
        QCOMPARE(recording.exists(), kept);
        QVERIFY2(Log::dump().contains(line), qPrintable(Log::dump().right(500)));
        QCOMPARE(Log::dump().contains(QStringLiteral("recording saved")), kept);
    }

    void killedAfterGrace()
    {
        _processes->honoursQuit = false;
        QVERIFY(startWith({target(kKeyA)}));
        bool stopped = false;
        QCoro::connect(_engine->stop(), this, [&] { stopped = true; });
        _clock->advance(4900ms);
        QVERIFY(!stopped);
        QVERIFY(!trace()->killed);
        _clock->advance(100ms);
        QTRY_VERIFY(stopped);
        QVERIFY(trace()->killed);
        QVERIFY(Log::dump().contains(QStringLiteral("did not exit in 5s; killing")));
        QVERIFY(Log::dump().contains(QStringLiteral("stopped, but ffmpeg was ended by a signal")));
        QVERIFY(!Log::dump().contains(QStringLiteral("stopped cleanly")));
        QCOMPARE(_engine->status().phase, LivePhase::idle);
    }

    void stopWhenIdleOrFailed()
    {
        await(_engine->stop());
        QCOMPARE(_statuses->count(), 0);
        QVERIFY(startWith({target(kKeyA)}));
        process()->warn(QStringLiteral("Connection refused"));
        process()->exit(1);
        QCOMPARE(_engine->status().phase, LivePhase::failed);
        await(_engine->stop());
        QCOMPARE(_engine->status(), LiveStatus::idle());
    }

    void mute()
    {
        _engine->setMicrophoneMuted(true);
        QVERIFY(startWith({target(kKeyA)}));
        QCOMPARE(trace()->input, QByteArray());

        _engine->setMicrophoneMuted(true);
        QCOMPARE(trace()->input, QByteArray("cvolume@mic -1 volume 0\n"));
        _engine->setMicrophoneMuted(false);
        QCOMPARE(trace()->input, QByteArray("cvolume@mic -1 volume 0\ncvolume@mic -1 volume 1\n"));
        QVERIFY(Log::dump().contains(QStringLiteral("microphone muted")));
    }

    void muteChosenWhileStartingReachesTheProcess()
    {
        _encoderDelay = 2s;
        bool started = false;
        QCoro::connect(_engine->start(4000, CaptureDevice::testPicture(), 30, 1080, CaptureDevice::silence(),
                                      std::nullopt, std::nullopt, {target(kKeyA)}),
                       this, [&](const Result<void> &r) { started = r.has_value(); });
        QTRY_COMPARE(_engine->status().phase, LivePhase::starting);
        _engine->setMicrophoneMuted(true);
        _clock->advance(2s);
        QTRY_VERIFY(started);
        QCOMPARE(trace()->input, QByteArray("cvolume@mic -1 volume 0\n"));
    }

    void stopWhileStartingStartsNothing()
    {
        _encoderDelay = 2s;
        std::optional<Result<void>> result;
        QCoro::connect(_engine->start(4000, CaptureDevice::testPicture(), 30, 1080, CaptureDevice::silence(),
                                      std::nullopt, std::nullopt, {target(kKeyA)}),
                       this, [&](const Result<void> &r) { result = r; });
        QTRY_COMPARE(_engine->status().phase, LivePhase::starting);
        await(_engine->stop());
        QCOMPARE(_engine->status(), LiveStatus::idle());
        _clock->advance(3s);
        QTRY_VERIFY(result.has_value());
        QVERIFY(!*result);
        QVERIFY(_processes->made.isEmpty());
        QCOMPARE(_engine->status(), LiveStatus::idle());
        QCOMPARE(_clock->activeTimers(), 0);
    }

    void encoderThatCannotStart()
    {
        _processes->failNextStart = QStringLiteral("No such file or directory");
        const Result<void> result = startWith({target(kKeyA)});
        QVERIFY(!result);
        QCOMPARE(result.error().message, QStringLiteral("Could not start the video encoder."));
        QCOMPARE(result.error().detail, QStringLiteral("Process.start failed: No such file or directory"));
        QCOMPARE(_engine->status().phase, LivePhase::failed);
        QCOMPARE(_engine->status().problem, QStringLiteral("Could not start the video encoder."));
        QCOMPARE(_clock->activeTimers(), 0);
        QVERIFY(startWith({target(kKeyA)}));
    }

    void progress_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QVariant>("fps");
        QTest::addColumn<QString>("bitrate");
        QTest::addColumn<int>("upload");
        QTest::addColumn<QVariant>("level");

        QTest::newRow("through tee") << QStringList{"fps=29.97", "bitrate=N/A", "out_time_us=N/A"} << QVariant()
                                     << "4160kbits/s" << 8320 << QVariant();
        QTest::newRow("bitrate printed") << QStringList{"bitrate=3999.5kbits/s"} << QVariant() << "3999.5kbits/s" << 7999 << QVariant();
        QTest::newRow("level") << QStringList{"lavfi.astats.Overall.RMS_level=-30.0"} << QVariant() << "" << -1 << QVariant(0.5);
        QTest::newRow("silence") << QStringList{"lavfi.astats.Overall.RMS_level=-inf"} << QVariant() << "" << -1 << QVariant(0.0);
        QTest::newRow("junk") << QStringList{"fps=fast", "=3", "novalue", "speed=N/A"} << QVariant() << "" << -1 << QVariant();
        // The upload counts only the destinations still sent to; the preview's frames are none.
        const QString dropped = QStringLiteral("warn:[tee @ 0x1] Slave muxer #%1 failed: Broken pipe, continuing with 2/3 slaves.");
        QTest::newRow("one destination dropped") << QStringList{dropped.arg(1), "bitrate=N/A"} << QVariant() << "4160kbits/s"
                                                 << 4160 << QVariant();
        QTest::newRow("both dropped") << QStringList{dropped.arg(1), dropped.arg(0), "bitrate=N/A"} << QVariant()
                                      << "4160kbits/s" << 0 << QVariant();
        QTest::newRow("the same one reported twice")
            << QStringList{dropped.arg(1), dropped.arg(1), "bitrate=N/A"} << QVariant() << "4160kbits/s" << 4160 << QVariant();
        QTest::newRow("the preview's frames dropped") << QStringList{dropped.arg(2), "bitrate=N/A"} << QVariant() << "4160kbits/s"
                                                  << 8320 << QVariant();
    }

    void progress()
    {
        QFETCH(QStringList, lines);
        QFETCH(QVariant, fps);
        QFETCH(QString, bitrate);
        QFETCH(int, upload);
        QFETCH(QVariant, level);
        QVERIFY(startWith({target(kKeyA), target(kKeyB)}));
        for (const QString &line : lines) {
            if (line.startsWith(QLatin1String("warn:")))
                process()->warn(line.mid(5));
            else
                process()->print(line);
        }
        const LiveStatus &status = _engine->status();
        QCOMPARE(status.fps ? QVariant(*status.fps) : QVariant(), fps);
        QCOMPARE(status.bitrate.value_or(QString()), bitrate);
        QCOMPARE(_bonding->uploadKbps().value_or(-1), upload);
        QCOMPARE(_engine->micLevel() ? QVariant(*_engine->micLevel()) : QVariant(), level);
        await(_engine->stop());
        QVERIFY(!_engine->micLevel());
        QVERIFY(!_bonding->uploadKbps());
    }

    // The frame rate shown is that of the pictures going out now, never above the stream's. FFmpeg's
    // own "fps" counts over the whole run: the pictures of a network camera that waited while the
    // encoder started (reports half a second apart, as FFmpeg printed them for a 25 fps stream)
    // kept it at 38, 34, 32… beside a stream of 25.
    void frameRate_data()
    {
        QTest::addColumn<QList<int>>("frames");
        QTest::addColumn<QList<double>>("shown");
        const QList<int> start{1, 30, 42, 55, 67, 80, 92, 105, 118};
        QTest::newRow("a network camera's start") << start << QList<double>{-1, -1, 25, 25, 25, 25, 25, 25, 25};
        QTest::newRow("a computer that can't keep up")
            << start + QList<int>{123, 128, 133, 138, 143, 148}
            << QList<double>{-1, -1, 25, 25, 25, 25, 25, 25, 25, 22.67, 20.33, 17.67, 15.33, 12.67, 10};
        QTest::newRow("no more pictures") << start + QList<int>{118, 118, 118, 118, 118, 118}
                                          << QList<double>{-1, -1, 25, 25, 25, 25, 25, 25, 25, 21, 17, 12.67, 8.67, 4.33, 0};
    }
    void frameRate()
    {
        QFETCH(QList<int>, frames);
        QFETCH(QList<double>, shown);
        QVERIFY(await(_engine->start(4000, CaptureDevice::testPicture(), 25, 1080, CaptureDevice::silence(),
                                     std::nullopt, std::nullopt, {target(kKeyA)})));
        const QList<double> ffmpegSaid{0, 0, 37.82, 34.12, 31.68, 30.57, 29.49, 28.99, 28.59};
        QList<double> seen;
        for (int i = 0; i < frames.size(); ++i) {
            process()->print(QStringLiteral("frame=%1").arg(frames[i]));
            process()->print(QStringLiteral("fps=%1").arg(ffmpegSaid.value(i, 26)));
            const std::optional<double> fps = _engine->status().fps;
            seen << (fps ? std::round(*fps * 100) / 100 : -1);
            _clock->advance(500ms);
        }
        QCOMPARE(seen, shown);
    }

    void struggling_data()
    {
        QTest::addColumn<bool>("networkCamera");
        QTest::newRow("camera of the PC") << false;
        QTest::newRow("network camera") << true;
    }

    void struggling()
    {
        QFETCH(bool, networkCamera);
        const CaptureDevice camera = networkCamera ? CaptureDevice{.name = "Yard", .altName = "beamup:net:1", .kind = DeviceKind::video,
                                                                   .url = "rtsp://127.0.0.1:1/x", .hasAudio = true}
                                                   : CaptureDevice::testPicture();
        QVERIFY(startWith({target(kKeyA)}, std::nullopt, camera));
        _clock->advance(10s);
        QCOMPARE(_engine->status().elapsed, 10s);
        for (int i = 0; i < 7; ++i)
            process()->print(QStringLiteral("speed=0.91x"));
        QVERIFY(!_engine->status().struggling);
        process()->print(QStringLiteral("speed=0.91x"));
        QCOMPARE(_engine->status().struggling, !networkCamera);
        QCOMPARE(Log::dump().count(QStringLiteral("falling behind real time")), networkCamera ? 0 : 1);
        process()->print(QStringLiteral("speed=0.91x"));
        QCOMPARE(Log::dump().count(QStringLiteral("falling behind real time")), networkCamera ? 0 : 1);
    }

    void droppedOutputGoesOn_data()
    {
        QTest::addColumn<int>("slave");
        QTest::newRow("a destination") << 1;
        QTest::newRow("the recording") << 3;
    }

    void droppedOutputGoesOn()
    {
        QFETCH(int, slave);
        QVERIFY(startWith({target(kKeyA), target(kKeyB), target(QStringLiteral("charlie_key_0123456789"))}, QStringLiteral("Show")));
        QSignalSpy failed(_engine.get(), &LiveEngine::targetFailed);
        process()->warn(QStringLiteral("[flv @ 0x1] rtmp://127.0.0.1:1935/live/%1: Broken pipe").arg(kKeyB));
        process()->warn(QStringLiteral("[tee @ 0x1] Slave muxer #%1 failed: Broken pipe, continuing with 3/4 slaves.").arg(slave));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toInt(), slave);
        QCOMPARE(_engine->status().phase, LivePhase::live);
        QVERIFY(trace()->running);
        QVERIFY(Log::dump().contains(QStringLiteral("ffmpeg: [flv @ 0x1] rtmp://127.0.0.1:1935/live/<key>: Broken pipe")));
    }

    // An output reaches its destination once its sender has connected; one without a sender once
    // the encoder has begun writing to it, which its first progress report tells.
    void reachedOutputs()
    {
        QSignalSpy reached(_engine.get(), &LiveEngine::targetReached);
        const StreamTarget srt(QStringLiteral("custom"), QStringLiteral("SRT"),
                               QStringLiteral("srt://127.0.0.1:9000?mode=caller&transtype=live"));
        QVERIFY(startWith({target(kKeyA), srt, target(kKeyB)}));
        const auto outputs = [&reached] {
            QList<int> seen;
            for (const QList<QVariant> &args : reached)
                seen << args.at(0).toInt();
            return seen;
        };
        QCOMPARE(outputs(), QList<int>{});
        process()->connectSender(2);
        process()->print(QStringLiteral("out_time_us=40000"));
        process()->connectSender(0);
        process()->print(QStringLiteral("out_time_us=80000"));
        QCOMPARE(outputs(), (QList<int>{2, 1, 0}));
    }

    // A destination that nothing gets through to shows as held up, never as reconnecting (nothing
    // reconnects it), and as back once it takes the broadcast again; one whose upload can't keep
    // up is told so. The broadcast goes on.
    void heldUpSender()
    {
        QVERIFY(startWith({target(kKeyA), target(kKeyB)}));
        QSignalSpy reconnecting(_engine.get(), &LiveEngine::targetReconnecting);
        QSignalSpy heldUp(_engine.get(), &LiveEngine::targetHeldUp);
        QSignalSpy recovered(_engine.get(), &LiveEngine::targetRecovered);
        QSignalSpy tooSlow(_engine.get(), &LiveEngine::targetTooSlow);
        process()->holdUpSender(1, true);
        QCOMPARE(heldUp.count(), 1);
        QCOMPARE(heldUp.at(0).at(0).toInt(), 1);
        QCOMPARE(recovered.count(), 0);
        process()->holdUpSender(1, false);
        QCOMPARE(recovered.count(), 1);
        QCOMPARE(recovered.at(0).at(0).toInt(), 1);
        process()->slowSender(0, true);
        process()->slowSender(0, false);
        QCOMPARE(tooSlow.count(), 2);
        QCOMPARE(tooSlow.at(0), (QList<QVariant>{0, true}));
        QCOMPARE(tooSlow.at(1), (QList<QVariant>{0, false}));
        QCOMPARE(reconnecting.count(), 0);
        QCOMPARE(_engine->status().phase, LivePhase::live);
        QVERIFY(trace()->running);
    }

    // An ingest that refuses the stream is told as a refusal, and as back once it takes it.
    void refusedSender()
    {
        QVERIFY(startWith({target(kKeyA), target(kKeyB)}));
        QSignalSpy refused(_engine.get(), &LiveEngine::targetRefused);
        QSignalSpy recovered(_engine.get(), &LiveEngine::targetRecovered);
        QSignalSpy failed(_engine.get(), &LiveEngine::targetFailed);
        process()->refuseSender(1);
        QCOMPARE(refused.count(), 1);
        QCOMPARE(refused.at(0).at(0).toInt(), 1);
        process()->holdUpSender(1, false);
        QCOMPARE(recovered.count(), 1);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(_engine->status().phase, LivePhase::live);
    }

    // A destination the send queue gives up is told with why, and what is wrong with an address
    // that can never be sent to, in the address's own words; it counts as dropped. A relayed
    // broadcast gets a new encoder when its queue ends, and nothing else from a closed sender.
    void closedSender_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<SenderEnd>("why");
        QTest::addColumn<QString>("addressProblem");
        QTest::newRow("gone") << "rtmp://127.0.0.1:1935/live/" + kKeyB << SenderEnd::gone << QString();
        QTest::newRow("the program's fault") << "rtmp://127.0.0.1:1935/live/" + kKeyB << SenderEnd::fault << QString();
        QTest::newRow("a login in the address")
            << "rtmp://user:secret@127.0.0.1/live/" + kKeyB << SenderEnd::address
            << "The server address has a user name or password in it, which Beamup can't send. Use the address the "
               "service gives, with the stream key in its own field.";
        QTest::newRow("no host") << "rtmp:///live/" + kKeyB << SenderEnd::address << "The server address has no host name.";
    }

    void closedSender()
    {
        QFETCH(QString, url);
        QFETCH(SenderEnd, why);
        QFETCH(QString, addressProblem);
        QVERIFY(startWith({target(kKeyA), StreamTarget(QStringLiteral("custom"), QStringLiteral("B"), url)}));
        QSignalSpy ended(_engine.get(), &LiveEngine::targetSenderEnded);
        process()->print(QStringLiteral("bitrate=N/A"));
        QCOMPARE(_bonding->uploadKbps().value_or(-1), 8320);
        process()->closeSender(1, why);
        QCOMPARE(ended.count(), 1);
        QCOMPARE(ended.at(0), (QList<QVariant>{1, QVariant::fromValue(why), addressProblem}));
        process()->print(QStringLiteral("bitrate=N/A"));
        QCOMPARE(_bonding->uploadKbps().value_or(-1), 4160);
        QCOMPARE(_engine->status().phase, LivePhase::live);
        QVERIFY(trace()->running);
    }

    // The send queue's word that a connection goes well is news; anything else it says, a warning,
    // whatever its ingest is called.
    void queueNewsIsNoWarning_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("news");
        QTest::newRow("the ingest takes the stream") << "output 0: the ingest at a.rtmp.example:1935 takes the stream" << true;
        QTest::newRow("a new connection takes the stream") << "output 1: a new connection to [::1]:1935 takes the stream" << true;
        QTest::newRow("it gets through again") << "output 1: gets through again; 16.7 s of the broadcast missed meanwhile" << true;
        QTest::newRow("its upload keeps up again") << "output 0: its upload keeps up again" << true;
        QTest::newRow("nothing gets through") << "output 1: nothing gets through: nothing taken for 2.0 s" << false;
        QTest::newRow("a new connection failed")
            << "output 0: a new connection to takes.the.stream:1935 failed: Connection refused" << false;
        QTest::newRow("its upload can't keep up")
            << "output 0: its upload can't keep up: 3 groups of pictures left out so far (6.0 s), 4.1 s waiting" << false;
        QTest::newRow("an ingest's words that look like news")
            << "output 1: the ingest refused the stream: the ingest at x takes the stream" << false;
        QTest::newRow("a failure in words like news")
            << "output 0: a new connection to x.example:1935 failed: the ingest at y takes the stream" << false;
    }

    void queueNewsIsNoWarning()
    {
        QFETCH(QString, line);
        QFETCH(bool, news);
        QVERIFY(startWith({target(kKeyA), target(kKeyB)}));
        process()->sayAsQueue(line);
        QVERIFY2(Log::dump().contains((news ? QStringLiteral("INFO  [live] send queue: ") : QStringLiteral("WARN  [live] send queue: ")) + line),
                 qPrintable(Log::dump()));
    }

    // What the send queue says is its own: logged as its line, with the keys hidden, and never read
    // as the encoder's, be it an ingest's words that look like an output's failure or like a
    // refusal, neither at once nor when the encoder's death is explained.
    void queueLinesAreNeverTheEncoders_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("another output's failure")
            << "output 1: the ingest refused the stream: NetStream.Publish.Denied (Slave muxer #0 failed); given up";
        QTest::newRow("an ingest's refusal")
            << "output 0: the ingest refused the connection: NetConnection.Connect.Rejected (403 Unauthorized)";
        QTest::newRow("a lost connection")
            << "output 0: the connection to 127.0.0.1:1935 was lost: Connection refused, Broken pipe";
        QTest::newRow("a key in an ingest's words") << "output 1: the ingest refused the stream: " + kKeyB + " is live";
    }

    void queueLinesAreNeverTheEncoders()
    {
        QFETCH(QString, line);
        QVERIFY(startWith({target(kKeyA), target(kKeyB)}));
        QSignalSpy failed(_engine.get(), &LiveEngine::targetFailed);
        process()->sayAsQueue(line);
        QCOMPARE(failed.count(), 0);
        QVERIFY(Log::dump().contains(QStringLiteral("send queue: ") + QString(line).replace(kKeyB, QStringLiteral("<key>"))));
        QVERIFY(!Log::dump().contains(kKeyB));
        process()->warn(QStringLiteral("[h264 @ 0x1] a warning of the encoder's own"));
        process()->exit(1);
        QCOMPARE(_engine->status().phase, LivePhase::failed);
        QCOMPARE(_engine->status().problem, QStringLiteral("The broadcast stopped unexpectedly. Please try again."));
        const QString verdict = Log::dump().section(QStringLiteral("ffmpeg exited unexpectedly (1): "), 1);
        QCOMPARE(verdict.section(QLatin1Char('\n'), 0, 0).trimmed(), QStringLiteral("[h264 @ 0x1] a warning of the encoder's own"));
    }

    // The upload figure is what goes out: for a destination sent through the send queue, what its
    // ingest took over the last seconds; for any other output, the broadcast's own rate (4160
    // kbit/s here). Until a destination has been reported for a second, its share is the
    // broadcast's rate.
    void uploadIsWhatGoesOut_data()
    {
        QTest::addColumn<bool>("withSrt");
        QTest::addColumn<QList<qint64>>("takenPerSecond");
        QTest::addColumn<int>("upload");
        QTest::newRow("both take the broadcast") << false << QList<qint64>{520'000, 520'000} << 8320;
        QTest::newRow("one capped at 5 Mbit/s, above the broadcast") << false << QList<qint64>{520'000, 625'000} << 9160;
        QTest::newRow("one capped at 2 Mbit/s") << false << QList<qint64>{520'000, 250'000} << 6160;
        QTest::newRow("one takes nothing") << false << QList<qint64>{520'000, 0} << 4160;
        QTest::newRow("neither takes anything") << false << QList<qint64>{0, 0} << 0;
        QTest::newRow("beside an SRT output, one takes nothing") << true << QList<qint64>{520'000, 0} << 8320;
    }

    void uploadIsWhatGoesOut()
    {
        QFETCH(bool, withSrt);
        QFETCH(QList<qint64>, takenPerSecond);
        QFETCH(int, upload);
        QList<StreamTarget> targets{target(kKeyA), target(kKeyB)};
        if (withSrt)
            targets << StreamTarget(QStringLiteral("custom"), QStringLiteral("SRT"), QStringLiteral("srt://127.0.0.1:9000?mode=caller"));
        QVERIFY(startWith(targets));
        const auto report = [&](int seconds) {
            for (int output = 0; output < 2; ++output)
                process()->takeSender(output, takenPerSecond.at(output) * seconds);
        };
        report(0);
        _clock->advance(500ms);
        report(0);
        process()->print(QStringLiteral("bitrate=N/A"));
        QCOMPARE(_bonding->uploadKbps().value_or(-1), withSrt ? 12480 : 8320);
        for (int second = 1; second <= 10; ++second) {
            _clock->advance(1s);
            report(second);
        }
        process()->print(QStringLiteral("bitrate=N/A"));
        QCOMPARE(_bonding->uploadKbps().value_or(-1), upload);
    }

    void unexpectedExit_data()
    {
        QTest::addColumn<QStringList>("tail");
        QTest::addColumn<QString>("problem");
        QTest::newRow("connection") << QStringList{"Enter command: <target>", "Error number -138 occurred"} << BroadcastWatch::kLostConnection;
        QTest::newRow("camera gone") << QStringList{"Cannot open video device /dev/video0: No such file or directory"}
                                     << "Your camera is no longer available. Reconnect it and try again.";
        QTest::newRow("crash") << QStringList{} << "The broadcast stopped unexpectedly. Please try again.";
    }

    void unexpectedExit()
    {
        QFETCH(QStringList, tail);
        QFETCH(QString, problem);
        QVERIFY(startWith({target(kKeyA)}));
        for (const QString &line : tail)
            process()->warn(line);
        process()->exit(1);
        QCOMPARE(_engine->status().phase, LivePhase::failed);
        QCOMPARE(_engine->status().problem, problem);
        QCOMPARE(_engine->status().elapsed, 0ms);
        QVERIFY(Log::dump().contains(QStringLiteral("ffmpeg exited unexpectedly (1): ")));
        QVERIFY(!Log::dump().contains(QStringLiteral("| Enter command")));
        QCOMPARE(_clock->activeTimers(), 0);
        QVERIFY(!QFile::exists(OrphanGuard::file(LiveEngine::kPidFileName)));
    }

    void timeOnAir()
    {
        QVERIFY(startWith({target(kKeyA)}));
        _clock->advance(3s);
        QCOMPARE(_engine->status().elapsed, 3s);
        QCOMPARE(_engine->status().phase, LivePhase::live);
    }

    void bondedUploadGoesToTheSender()
    {
        const StreamTarget relay(QStringLiteral("relay"), QStringLiteral("Beamup relay"),
                                 QStringLiteral("srtla://relay.example:5000?streamid=publish:live/abc&passphrase=0123456789ab"));
        QVERIFY(startWith({relay}));
        QVERIFY(trace()->teeOutputs().contains(QStringLiteral("]srt://127.0.0.1:47000?mode=caller&transtype=live&streamid=publish:live/abc")));
        await(_engine->stop());
    }

    void bondingSenderThatDoesNotStart()
    {
        _bonder = [](QString, int, PcBonder::LogLine log) -> QCoro::Task<std::unique_ptr<PcBonder>> {
            log(QStringLiteral("bonding: could not start: no links"));
            co_return std::unique_ptr<PcBonder>();
        };
        const StreamTarget relay(QStringLiteral("relay"), QStringLiteral("Beamup relay"),
                                 QStringLiteral("srtla://relay.example:5000?streamid=x&passphrase=0123456789ab"));
        const Result<void> result = startWith({relay});
        QVERIFY(!result);
        QCOMPARE(result.error().message, QStringLiteral("Couldn't reach the Beamup relay."));
        QCOMPARE(result.error().detail, QStringLiteral("bonding sender did not start"));
        QCOMPARE(_engine->status().problem, QStringLiteral("Couldn't reach the Beamup relay. Check your internet and try again."));
        QVERIFY(_processes->made.isEmpty());
        QVERIFY(Log::dump().contains(QStringLiteral("bonding: could not start: no links")));
    }

    void partPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("part");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first") << "/v/Show.mp4" << 2 << "/v/Show part 2.mp4";
        QTest::newRow("later") << "/v/Show part 2.mp4" << 3 << "/v/Show part 3.mp4";
        QTest::newRow("part in the name") << "/v/My part 1 show.mp4" << 2 << "/v/My part 1 show part 2.mp4";
    }

    void partPath()
    {
        QFETCH(QString, path);
        QFETCH(int, part);
        QFETCH(QString, expected);
        QCOMPARE(LiveEngine::Launch::partPath(path, part), expected);
    }
};

QTEST_GUILESS_MAIN(TestLiveEngine)
#include "test_live_engine.moc"
