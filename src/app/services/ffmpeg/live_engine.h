#pragma once

#include "core/app_error.h"
#include "core/clock.h"
#include "models/camera_controls.h"
#include "models/capture_device.h"
#include "models/live_status.h"
#include "models/stream_target.h"
#include "models/video_encoder.h"
#include "services/bonding/bond_run.h"
#include "services/bonding/bonding.h"
#include "services/bonding/pc_bonder.h"
#include "services/ffmpeg/broadcast_watch.h"
#include "services/ffmpeg/camera_modes.h"
#include "services/ffmpeg/device_preview.h"
#include "services/ffmpeg/encoder_output.h"
#include "services/ffmpeg/keep_awake.h"
#include "services/ffmpeg/live_process.h"
#include "services/ffmpeg/overlay_run.h"
#include "services/ffmpeg/preview_feed.h"
#include "services/ffmpeg/quality_ladder.h"
#include "services/ffmpeg/reconnect_episode.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace beamup {

struct BroadcastCommand;
class MicMeter;
class OverlaySource;

// Runs at most one broadcast at a time: one FFmpeg process that encodes the camera once per
// picture shape and sends it to every destination, to the recording and to the preview. It starts
// and stops that process, watches what it prints, and publishes the broadcast's status.
class LiveEngine : public QObject {
    Q_OBJECT

public:
    // What the engine works with; tests put stand-ins in.
    struct Services {
        Clock *clock = &Clock::system();
        LiveProcess::Factory process = LiveProcess::ffmpeg();
        PcBonder::Starter bonder = &PcBonder::start;
        // The bonding state the broadcast's links and upload rate are shown through; required.
        Bonding *bonding = nullptr;
        // The H.264 encoder to broadcast with.
        std::function<QCoro::Task<VideoEncoder>()> encoder;
        // What keeps the PC awake while the broadcast runs; required.
        KeepAwake *keepAwake = nullptr;
    };

    // The parameters of one broadcast; changed only by making a copy.
    struct Launch {
        CaptureDevice camera;
        CaptureDevice mic;
        // The outputs as given to `start`, in order.
        QList<StreamTarget> targets;
        std::optional<CameraMode> mode;
        int bitrateKbps = 0;
        int fps = 30;
        int maxHeight = 1080;
        VideoEncoder encoder;
        std::optional<QString> recordPath;
        // Recording part number, 1 at start.
        int part = 1;

        // The launch moved to its next recording part (itself without a recording).
        [[nodiscard]] Launch nextPart() const;
        // "Show.mp4" -> "Show part 2.mp4"; "Show part 2.mp4" -> "Show part 3.mp4".
        [[nodiscard]] static QString partPath(const QString &path, int part);
    };

    static inline const QString kTag = QStringLiteral("live");
    static constexpr std::chrono::milliseconds kStopGrace{5000};
    // A "quality" restart waits until the running encoder has run this long.
    static constexpr std::chrono::milliseconds kQualityRestartAfter{8000};
    // A reconnected encoder counts as back once it has delivered this much media.
    static constexpr qint64 kRecoveredMediaUs = 2'000'000;
    // A network camera counts as stalled this long after its media time last advanced, or
    // this long after the spawn when it never did.
    static constexpr std::chrono::milliseconds kStallAfterProgress{10000};
    static constexpr std::chrono::milliseconds kStallAfterSpawn{22000};
    // FFmpeg begins its outputs once every stream has begun: a network camera whose sound has not
    // begun in this much of its stream holds every output back, and the broadcast goes on with
    // silence instead. It counts the camera's own time as the encoder reads the stream (its
    // pictures, at the preview's rate), so an encoder slower than the camera waits as long for it.
    static constexpr std::chrono::milliseconds kCameraSoundWait{6000};
    // A network camera that has sent no picture this long sends nothing, as far as the user is
    // told; once its pictures are back, that is told for this long.
    static constexpr std::chrono::milliseconds kCameraQuietAfter{2000};
    static constexpr std::chrono::milliseconds kCameraBackShown{10000};
    // The level shown is the last one measured, for this long at most: after that nothing is
    // heard (a camera that sends nothing, an encoder that has fallen silent).
    static constexpr std::chrono::milliseconds kLevelKept{2000};
    static inline const QString kPidFileName = QStringLiteral("beamup-ffmpeg.pid");

    static inline const QString kFfmpegMissing =
        QStringLiteral("A required video component is missing, so the app cannot start. Try reinstalling it.");

    explicit LiveEngine(PreviewFeed &feed, MicMeter &meter, Services services, QObject *parent = nullptr);
    ~LiveEngine() override;

    // Stops FFmpeg processes left over from an earlier run and checks that FFmpeg runs.
    [[nodiscard]] QCoro::Task<Result<void>> prepare();
    // The preview and probe jobs, done by the device preview (see there).
    [[nodiscard]] QCoro::Task<CameraProbe> probeCamera(CaptureDevice camera)
    {
        return _devices.probeCamera(std::move(camera));
    }
    QCoro::Task<> showPreview(CaptureDevice camera, int fps, int heightCap)
    {
        return _devices.showPreview(std::move(camera), fps, heightCap);
    }
    QCoro::Task<> meterMicrophone(std::optional<CaptureDevice> mic) { return _devices.meterMicrophone(std::move(mic)); }
    QCoro::Task<> setPreviewWatched(bool watched) { return _devices.setWatched(watched); }
    [[nodiscard]] QCoro::Task<std::optional<CameraControls>> cameraControls() { return _devices.cameraControls(); }
    // Replaces the camera of a running relayed broadcast by another of the same kind (both network
    // cameras or both of the PC), in the mode that suits the broadcast; the encoder is restarted
    // for it while the relay keeps the destinations. False when the switch can't happen now or
    // the camera gives no picture; true once the old encoder has made way.
    [[nodiscard]] QCoro::Task<bool> switchCamera(CaptureDevice camera);
    // An encoder of a relayed broadcast runs, live, with no restart or reconnect under way.
    [[nodiscard]] bool canSwitchCameraLive() const;

    // Starts a broadcast to `targets`; `recordingName` is the recording's file name without
    // extension, none for no recording.
    [[nodiscard]] QCoro::Task<Result<void>> start(int bitrateKbps, CaptureDevice camera, int fps, int maxHeight,
                                                  CaptureDevice mic, std::optional<CameraMode> mode,
                                                  std::optional<QString> recordingName, QList<StreamTarget> targets);
    // Ends the broadcast: "q" to FFmpeg, killed after 5 s. Completes when it has ended and its bonding
    // worker, if any, has stopped.
    QCoro::Task<> stop();
    void setMicrophoneMuted(bool muted);
    // Registers the broadcast graphics; none while they are off. A source set during a broadcast
    // that began without graphics adds none to it.
    void setOverlay(OverlaySource *source);
    // Rewrites the graphics files of the running broadcast where they changed; a refresh asked
    // for while one is still writing is dropped.
    QCoro::Task<> refreshOverlay();

    [[nodiscard]] const LiveStatus &status() const { return _status; }
    // The microphone level from 0 to 1 while live; none when there is none to show.
    [[nodiscard]] std::optional<double> micLevel() const { return _micLevel; }
    // The preview's size and pictures; none while no preview runs.
    [[nodiscard]] std::optional<PreviewInfo> preview() const;

    // The FFmpeg command that sets the microphone's volume.
    [[nodiscard]] static QString muteCommand(bool muted);
    // The folder recordings are kept in: Videos/Beamup in the user's home.
    [[nodiscard]] static QString recordingsDir();
    // Stops the broadcast, meter and preview FFmpeg that a run which has ended left behind; those
    // of a copy of the application that still runs are left alone.
    static void killOrphan();

signals:
    void statusChanged(const beamup::LiveStatus &status);
    // The number of an output that failed: a target's position, then the recording.
    void targetFailed(int index);
    // Every output of a relayed broadcast is reconnecting between two encoders.
    void targetReconnecting(int index);
    // Nothing of an output gets through to its destination for now (a dead spot, an ingest that
    // stopped reading); its connection may still recover.
    void targetHeldUp(int index);
    // An output that was reconnecting or held up is back.
    void targetRecovered(int index);
    // What the viewers of an output missed while nothing got through to it, told just before it
    // is back.
    void targetMissed(int index, qint64 ms);
    // The output's ingest refuses the stream; it is asked again now and then, and
    // `targetRecovered` tells when it takes it.
    void targetRefused(int index);
    // The program's own sending part sends nothing more to this output while the broadcast goes
    // on, for `why`; `addressProblem` says what is wrong with an address that can never be sent to.
    void targetSenderEnded(int index, beamup::SenderEnd why, const QString &addressProblem);
    // An output's upload can't keep up, so groups of pictures are left out (true), or no longer.
    void targetTooSlow(int index, bool tooSlow);
    // An output reaches its destination: its sender has connected to its ingest; an output
    // without a sender, once the encoder has begun writing to it.
    void targetReached(int index);
    // The file name of a recording that was kept.
    void recordingsSaved(const QString &fileName);
    void micLevelChanged();
    void previewChanged();
    // The broadcast process ended and its exit has been handled.
    void processExited();

private:
    // Starts the next encoder; `showFrames`: its frames go to the preview at once.
    [[nodiscard]] Result<void> _spawn(bool again = false, bool showFrames = true);
    // The command of the launch as it stands.
    [[nodiscard]] BroadcastCommand _command() const;
    // The running encoder's frames go to the preview (once per encoder).
    void _showFrames();
    // The stand-alone meter and the camera's preview end, for the broadcast to take over.
    QCoro::Task<> _letDevicesGo();
    // Every output goes to the relay, so the encoder can be replaced while the broadcast goes on.
    [[nodiscard]] bool _relayed() const;
    // A restart for `reason` cannot happen now.
    [[nodiscard]] bool _restartRefused(const QString &reason) const;
    // A network camera of a relayed broadcast that stopped delivering: asks for a restart.
    bool _cameraStalled();
    // A network camera whose picture comes without its sound, which holds every output back: asks
    // for a restart with silence.
    bool _cameraSoundMissing();
    // The running encoder has measured sound of its own since it started.
    [[nodiscard]] bool _soundHeard() const;
    // A picture of the running encoder has reached the preview.
    void _onPicture();
    // The status with how long a network camera has sent no picture, or how long it had not when
    // its pictures are back; neither while the encoder falls behind the camera, since what it
    // shows of the camera then comes late.
    [[nodiscard]] LiveStatus _withCameraSpells(LiveStatus status) const;
    // Judges whether the encoder keeps pace with a network camera, with one more sample of how far
    // it has got through the camera's stream.
    void _onCameraPace(const ProgressSample &sample);
    // Asks the running encoder to quit so that `launch` starts in its place; nothing when refused.
    void _restart(const Launch &launch, const QString &reason);
    // Starts the next encoder after a restart; after a camera change the graphics are made again
    // for the new picture first.
    QCoro::Task<> _respawn();
    void _reconnect();
    // The next recording part, when the part just ended kept some media.
    void _nextPart();
    void _wire(LiveProcess *process);
    void _onProgressLine(const QString &line);
    // The speeds judge whether the encoder of a camera of the PC keeps real time.
    void _onSpeed(double speed);
    // Publishes whether the encoder falls behind real time; `why` is logged when it begins to.
    void _setStruggling(bool struggling, const QString &why);
    void _onErrorLine(const QString &line, const QList<StreamTarget> &targets);
    void _onExit(int exitCode);
    void _everySecond();
    void _finish(const LiveStatus &status);
    [[nodiscard]] static LiveStatus _failed(const QString &problem);
    void _emit(const LiveStatus &status);
    void _setMicLevel(std::optional<double> level);
    // The upload the running process's outputs make: what each sender's ingest took over the
    // last seconds, and `kbpsPerOutput` for every other output still sent to.
    void _setUpload(double kbpsPerOutput);
    // What the ingest of a sender's output took over the last seconds, in kbit/s; none before a
    // second of its reports.
    [[nodiscard]] std::optional<double> _takenKbps(int output) const;
    void _clearPid();
    // True when the part was kept.
    bool _reportRecording(const std::optional<QString> &path);
    [[nodiscard]] QString _describe(bool again) const;
    [[nodiscard]] std::chrono::milliseconds _now() const { return _clock.elapsed(); }

    PreviewFeed &_feed;
    Clock &_clock;
    Services _services;
    // The camera's preview and probes, and the microphone's meter, while no broadcast has them.
    DevicePreview _devices;

    QPointer<LiveProcess> _process;
    bool _muted = false;
    std::optional<std::chrono::milliseconds> _liveSince;
    ClockTimer *_tick = nullptr;
    LiveStatus _status;
    std::optional<Launch> _launch;
    // The bonded upload of the broadcast, when it has one.
    BondRun _bonds;
    std::optional<double> _micLevel;
    // When an encoder of this broadcast last measured the sound.
    std::optional<std::chrono::milliseconds> _levelAt;
    OverlaySource *_overlay = nullptr;
    std::unique_ptr<OverlayRun> _overlayRun;
    std::unique_ptr<QualityLadder> _ladder;

    // A restart is under way, from the request until the old encoder has exited.
    bool _restarting = false;
    // The restart under way follows a dropped relay upload: the exit goes on as a reconnect.
    bool _uploadDropped = false;
    // The restart under way brings another camera.
    bool _cameraChanged = false;
    ReconnectEpisode _episode;
    ClockTimer *_reconnectTimer = nullptr;
    // The recording part the last encoder wrote was kept, so the next encoder writes a new one.
    bool _partKept = false;

    // Watch state of the running process.
    QList<ProgressSample> _progress;
    QList<FrameSample> _frames;
    QList<double> _speeds;
    std::optional<std::chrono::milliseconds> _lastProgress;
    std::optional<std::chrono::milliseconds> _spawnedAt;
    // How many pictures of the running encoder have reached the preview, and when the latest did.
    int _pictures = 0;
    std::optional<std::chrono::milliseconds> _lastPicture;
    // How far the running encoder has got through a network camera's stream, as it went: by its
    // pictures until its outputs begin, then by its media reports; the last few seconds of it.
    QList<ProgressSample> _cameraPace;
    // When the camera's pictures came back after a spell without any.
    std::optional<std::chrono::milliseconds> _cameraBackAt;
    std::optional<QString> _recording;
    // The destinations the running process has dropped.
    QSet<qsizetype> _droppedOutputs;
    // The outputs whose upload backs up in the running process: for the quality ladder.
    QSet<int> _backedUpOutputs;
    // The outputs without a sender that the running process has yet to reach: they are reached
    // with its first progress report, which FFmpeg writes once every output has begun.
    QList<int> _unreachedDirect;
    // The outputs the running process sends through its send queue, and what each one's ingest
    // has taken over the last seconds: when, and how many bytes in all.
    QList<int> _senderOutputs;
    QHash<int, QList<std::pair<std::chrono::milliseconds, qint64>>> _taken;
    // The last 30 warning lines of the running process, redacted.
    QStringList _tail;

    // Raised whenever a broadcast begins or ends; a step that waited goes on only while it holds.
    quint64 _generation = 0;
};

} // namespace beamup
