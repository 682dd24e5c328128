#pragma once

#include "core/app_error.h"
#include "core/clock.h"
#include "core/task_group.h"
#include "models/camera_controls.h"
#include "models/capture_device.h"
#include "models/chat_message.h"
#include "models/destination_preset.h"
#include "models/live_status.h"
#include "models/network_camera.h"
#include "models/stream_quality.h"
#include "models/stream_target.h"
#include "services/cameras/camera_finder.h"
#include "services/ffmpeg/camera_modes.h"
#include "services/ffmpeg/preview_feed.h"
#include "services/platforms/platform_connector.h"
#include "services/store/refusal_log.h"
#include "services/store/settings_store.h"
#include "state/live_destination.h"
#include "state/viewer_count.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace beamup {

class Bonding;
class ClockTimer;
class Completer;
class CustomRtmpConnector;
class SecureStore;
class StreamEngine;

// The application's state and the one object through which the screens act: the devices and the
// camera probe, the user's choices, the destinations and whether the user can go live, the start
// and the end of a broadcast, and what happens to each destination while live. The screens read
// its properties and call its operations; everything runs on the event loop.
class AppController : public QObject {
    Q_OBJECT
    // `init` has not finished.
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // The engine could not be prepared; nothing else works.
    Q_PROPERTY(std::optional<beamup::AppError> fatalError READ fatalError NOTIFY changed)
    // The current problem sentence for the user.
    Q_PROPERTY(std::optional<QString> notice READ notice NOTIFY changed)
    // The current informational sentence for the user.
    Q_PROPERTY(std::optional<QString> info READ info NOTIFY changed)
    Q_PROPERTY(QList<beamup::CaptureDevice> cameras READ cameras NOTIFY changed)
    Q_PROPERTY(QList<beamup::CaptureDevice> microphones READ microphones NOTIFY changed)
    Q_PROPERTY(std::optional<beamup::CaptureDevice> camera READ camera NOTIFY changed)
    Q_PROPERTY(std::optional<beamup::CaptureDevice> microphone READ microphone NOTIFY changed)
    // A camera probe the user should see is running.
    Q_PROPERTY(bool probing READ probing NOTIFY changed)
    Q_PROPERTY(bool micMuted READ micMuted NOTIFY changed)
    Q_PROPERTY(bool recordEnabled READ recordEnabled NOTIFY changed)
    Q_PROPERTY(bool bondingEnabled READ bondingEnabled NOTIFY changed)
    // The broadcast title as typed.
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool privateTest READ privateTest NOTIFY changed)
    Q_PROPERTY(beamup::StreamQuality quality READ quality NOTIFY changed)
    Q_PROPERTY(beamup::LiveStatus status READ status NOTIFY changed)
    // A start of a broadcast is under way.
    Q_PROPERTY(bool starting READ starting NOTIFY changed)
    Q_PROPERTY(QList<beamup::LiveDestination> liveDestinations READ liveDestinations NOTIFY changed)
    Q_PROPERTY(bool reachesNobody READ reachesNobody NOTIFY changed)
    // What the live panel says of a network camera that sends no picture, or is back.
    Q_PROPERTY(std::optional<QString> cameraNote READ cameraNote NOTIFY changed)
    Q_PROPERTY(bool cameraSendsNothing READ cameraSendsNothing NOTIFY changed)
    // Why the broadcast is silent: the camera's sound was left out.
    Q_PROPERTY(std::optional<QString> soundLeftOut READ soundLeftOut NOTIFY changed)
    Q_PROPERTY(bool uprightBroadcast READ uprightBroadcast NOTIFY changed)
    Q_PROPERTY(QStringList enabled READ enabled NOTIFY changed)
    Q_PROPERTY(int readyCount READ readyCount NOTIFY changed)
    // Why the user can't go live: a sentence, an empty text to block silently, none when nothing blocks.
    Q_PROPERTY(std::optional<QString> blockedReason READ blockedReason NOTIFY changed)
    Q_PROPERTY(bool canBeamup READ canBeamup NOTIFY changed)
    Q_PROPERTY(QString bitrateNote READ bitrateNote NOTIFY changed)
    Q_PROPERTY(QString qualityShown READ qualityShown NOTIFY changed)
    // "1280×720, 30 fps" for the chosen camera's mode; none before it is known.
    Q_PROPERTY(std::optional<QString> streamQuality READ streamQuality NOTIFY changed)
    Q_PROPERTY(bool usingTestPicture READ usingTestPicture NOTIFY changed)
    Q_PROPERTY(bool cameraModeKnown READ cameraModeKnown NOTIFY changed)
    Q_PROPERTY(bool cameraNoVideo READ cameraNoVideo NOTIFY changed)
    Q_PROPERTY(std::optional<QString> cameraProblem READ cameraProblem NOTIFY changed)
    Q_PROPERTY(bool canFlipCamera READ canFlipCamera NOTIFY changed)
    Q_PROPERTY(bool hasChat READ hasChat NOTIFY changed)
    Q_PROPERTY(bool hasAutomaticFacebook READ hasAutomaticFacebook NOTIFY changed)
    Q_PROPERTY(bool hasAutomaticTwitch READ hasAutomaticTwitch NOTIFY changed)
    // Values that change many times a second, each with its own signal.
    Q_PROPERTY(QList<beamup::ChatMessage> chat READ chat NOTIFY chatChanged)
    Q_PROPERTY(QList<beamup::ViewerCount> viewers READ viewers NOTIFY viewersChanged)
    Q_PROPERTY(std::optional<beamup::PreviewInfo> preview READ preview NOTIFY previewChanged)
    Q_PROPERTY(std::optional<double> micLevel READ micLevel NOTIFY micLevelChanged)
    Q_PROPERTY(std::optional<beamup::CameraControls> cameraControls READ cameraControls NOTIFY cameraControlsChanged)

public:
    // Opens an address in the default browser; false when it could not.
    using UrlOpener = std::function<QCoro::Task<bool>(QUrl)>;

    // Finding a saved network camera again after its address changed (the saved record with only
    // its host and MAC changed, or none; none at once when the owner, the controller, goes), and
    // reading a host's MAC address from the PC's address table.
    struct CameraSearch {
        using Probe = CameraFinder::Probe;
        std::function<QCoro::Task<std::optional<NetworkCamera>>(NetworkCamera, std::optional<QString>, Probe,
                                                                QObject *owner)>
            relocate;
        std::function<QCoro::Task<std::optional<QString>>(QString)> macOf;

        // The PC's own network, with the second pass of a search waiting on `clock`.
        [[nodiscard]] static CameraSearch onNetwork(Clock &clock);
    };

    static constexpr std::chrono::milliseconds kReprobeDelay{4000};
    // A search for one moved camera starts at most this often.
    static constexpr std::chrono::milliseconds kRelocateSpacing{60000};
    static constexpr int kChatLimit = 100;
    // Comments reach the screen at most this often, however fast they come: a comment after a
    // quiet spell shows at once, the ones that follow it within the spacing together at its end.
    static constexpr std::chrono::milliseconds kChatSpacing{100};
    static constexpr int kTitleCut = 60;
    // Stream-key destinations made and shown; saved ones beyond are kept in the settings as they
    // are, and no new one is added while as many are shown.
    static constexpr qsizetype kMaxCustomDestinations = 100;
    static inline const QString kNoRoomForDestination =
        QStringLiteral("You have 100 stream-key destinations, as many as Beamup can show. Remove one to add another.");

    static inline const QString kCouldNotStart = QStringLiteral("Could not start the broadcast.");
    // A camera that was being checked or added while the program closed.
    static inline const QString kCameraNotAdded = QStringLiteral("Beamup is closing, so the camera wasn't added.");
    static inline const QString kStartCrashed =
        QStringLiteral("Something went wrong starting the broadcast. Please try again.");

    // `builtInConnectors`: YouTube, Facebook, Twitch, in this order, owned by the caller like the
    // engine, the bonding state and the stores.
    AppController(QList<PlatformConnector *> builtInConnectors, StreamEngine &engine, Bonding &bonding, UrlOpener openUrl,
                  SecureStore &secure, SettingsStore &settings, CameraSearch cameraSearch,
                  Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~AppController() override;

    // --- State ---
    [[nodiscard]] bool loading() const { return _loading; }
    [[nodiscard]] std::optional<AppError> fatalError() const { return _fatalError; }
    [[nodiscard]] std::optional<QString> notice() const { return _notice; }
    [[nodiscard]] std::optional<QString> info() const { return _info; }
    [[nodiscard]] QList<CaptureDevice> cameras() const { return _cameras; }
    // The microphones offered for the chosen camera: a network camera offers its own sound (when
    // it has any) and silence, never the PC's microphones.
    [[nodiscard]] QList<CaptureDevice> microphones() const;
    [[nodiscard]] std::optional<CaptureDevice> camera() const { return _camera; }
    [[nodiscard]] std::optional<CaptureDevice> microphone() const { return _microphone; }
    [[nodiscard]] bool probing() const { return _probing; }
    [[nodiscard]] bool micMuted() const { return _micMuted; }
    [[nodiscard]] bool recordEnabled() const { return _recordEnabled; }
    [[nodiscard]] bool bondingEnabled() const;
    [[nodiscard]] QString title() const { return _title; }
    [[nodiscard]] bool privateTest() const { return _privateTest; }
    // The chosen preset, or the default one when none (or an unknown one) is stored.
    [[nodiscard]] StreamQuality quality() const;
    // The smaller of the quality's height and the engine's largest.
    [[nodiscard]] int heightCap() const;
    // The mode picked for the chosen camera; none when not probed or its default is used.
    [[nodiscard]] std::optional<CameraMode> cameraMode() const;
    [[nodiscard]] LiveStatus status() const { return _status; }
    [[nodiscard]] bool starting() const { return _starting; }
    [[nodiscard]] QList<LiveDestination> liveDestinations() const { return _liveDestinations; }
    // How many destinations of the running broadcast still receive it: all but the dropped ones.
    [[nodiscard]] int receivingCount() const;
    // A broadcast runs but every one of its destinations dropped: nobody sees it, while the
    // encoder (and the recording) goes on until the user ends it.
    [[nodiscard]] bool reachesNobody() const;
    // While live, that the network camera has sent no picture for a while (and how long), or, for
    // a short while after, that it is back; none otherwise.
    [[nodiscard]] std::optional<QString> cameraNote() const;
    // While live, the network camera has sent no picture for a while: nothing reaches the viewers.
    [[nodiscard]] bool cameraSendsNothing() const;
    // While live, the sentence saying that the network camera's own sound never began, so the
    // broadcast goes on with silence; none otherwise.
    [[nodiscard]] std::optional<QString> soundLeftOut() const;
    // The broadcast being started or run sends an upright picture only (every destination wants
    // one), so its preview is upright.
    [[nodiscard]] bool uprightBroadcast() const { return _uprightBroadcast; }
    [[nodiscard]] std::optional<CameraControls> cameraControls() const { return _cameraControls; }
    [[nodiscard]] QList<ChatMessage> chat() const { return _chat; }
    // In the order the connectors first reported.
    [[nodiscard]] QList<ViewerCount> viewers() const { return _viewers; }
    [[nodiscard]] std::optional<PreviewInfo> preview() const;
    [[nodiscard]] std::optional<double> micLevel() const;
    [[nodiscard]] const UrlOpener &openUrl() const { return _openUrl; }

    // --- Destinations and readiness ---
    // The destinations shown: the available built-in ones, then the stream-key destinations whose
    // kind no available built-in one covers.
    [[nodiscard]] QList<PlatformConnector *> connectors() const;
    // The shown destination with this id; none when no shown one has it.
    [[nodiscard]] PlatformConnector *connectorWithId(const QString &id) const;
    [[nodiscard]] QList<CustomRtmpConnector *> customConnectors() const;
    // Ids of the destinations switched on, in the order they were switched on.
    [[nodiscard]] QStringList enabled() const { return _enabled; }
    [[nodiscard]] bool hasAutomaticFacebook() const { return _automatic(QStringLiteral("facebook")); }
    [[nodiscard]] bool hasAutomaticTwitch() const { return _automatic(QStringLiteral("twitch")); }
    // The presets offered when the user adds a stream-key destination.
    [[nodiscard]] QList<DestinationPreset> offeredPresets() const;
    [[nodiscard]] int readyCount() const { return static_cast<int>(_ready().size()); }
    // The stream-key destinations that need this broadcast's key before `beamUp`.
    [[nodiscard]] QList<CustomRtmpConnector *> needingFreshKey() const;
    [[nodiscard]] std::optional<QString> blockedReason() const;
    [[nodiscard]] bool canBeamup() const;
    [[nodiscard]] StreamQuality::Bitrate encodeBitrate() const;
    [[nodiscard]] QString bitrateNote() const;
    // The note as it reads with the upload it needs, for two destinations while fewer are ready:
    // the room the screens keep for it, so that a destination switched on moves nothing.
    [[nodiscard]] QString bitrateNoteWithUpload() const;
    [[nodiscard]] QList<StreamQuality> qualityOptions() const;
    [[nodiscard]] std::optional<QString> streamQuality() const;
    // The quality that goes out: the preset's label, or the size and rate the camera gives when
    // it gives less than the preset asks for.
    [[nodiscard]] QString qualityShown() const;
    [[nodiscard]] bool usingTestPicture() const;
    [[nodiscard]] bool cameraModeKnown() const;
    [[nodiscard]] bool cameraNoVideo() const;
    [[nodiscard]] std::optional<QString> cameraProblem() const;
    [[nodiscard]] bool hasChat() const { return !_chatSubs.isEmpty(); }
    [[nodiscard]] bool canFlipCamera() const;
    // The text the user copies for support.
    [[nodiscard]] QString diagnostics() const;

    // Names as a sentence lists them: "X", "X and Y", "X, Y and Z"; empty for none.
    [[nodiscard]] static QString listed(QStringList names);
    // The base name of a recording: the title made safe as a file name, cut to 60 characters,
    // and the minute it began; "Beamup" and the minute for an empty title.
    [[nodiscard]] static QString recordingName(const QString &title, const QDateTime &time);
    // The first of `name`, "name (2)", "name (3)", ... of which no recording or recording part
    // exists yet in `folder`.
    [[nodiscard]] static QString freeRecordingName(const QString &folder, const QString &name);

    // --- Operations ---
    // Once, at start-up.
    QCoro::Task<> init();
    // Lists the devices again and picks the camera and microphone.
    QCoro::Task<> refreshDevices();
    QCoro::Task<> setCamera(std::optional<CaptureDevice> device);
    QCoro::Task<> setMicrophone(std::optional<CaptureDevice> device);
    QCoro::Task<> setQuality(StreamQuality quality);
    QCoro::Task<> setTitle(QString title);
    QCoro::Task<> setPrivateTest(bool on);
    QCoro::Task<> setRecordEnabled(bool on);
    QCoro::Task<> setBondingEnabled(bool on);
    QCoro::Task<> setMicMuted(bool muted);

    // Saves a network camera (replacing one with the same id) and its password, and chooses it.
    // Nothing is saved when the secure store can't keep the password (or forget an earlier one):
    // the error carries the store's sentence. A camera saved whose choice can't be stored stays
    // saved but not chosen, and the error says why.
    [[nodiscard]] QCoro::Task<Result<void>> addNetworkCamera(NetworkCamera camera, std::optional<QString> password);
    // Probes a camera that is not saved yet; nothing is kept.
    [[nodiscard]] QCoro::Task<CameraProbe> testNetworkCamera(NetworkCamera camera, std::optional<QString> password);
    QCoro::Task<> removeNetworkCamera(QString id);
    // Switches the running broadcast to the next camera of the same sort.
    QCoro::Task<> flipCamera();
    QCoro::Task<> refreshCameraControls();
    // This platform has no camera controls: these do nothing.
    void focusAt(double x, double y);
    void setZoom(double zoom);

    // Switches a destination on or off; the error says why the choice could not be stored, and
    // the settings store logs it unless `refusals` leaves that to the caller.
    QCoro::Task<Result<void>> toggleDestination(QString id, bool on, RefusalLog refusals = RefusalLog::byStore);
    // Signs in; switches the destination on when that worked. The caller shows a failure.
    [[nodiscard]] QCoro::Task<Result<void>> connect(PlatformConnector *connector);
    void cancelConnect(PlatformConnector *connector);
    QCoro::Task<> disconnect(PlatformConnector *connector);
    // Whether another stream-key destination may be added: refused with `kNoRoomForDestination`
    // while `kMaxCustomDestinations` are shown.
    [[nodiscard]] Result<void> roomForDestination() const;
    // A new stream-key destination for the set-up dialog to fill in; nothing is kept until
    // `commitDestination`, which takes it over unless it refuses it, for want of room or because
    // the settings could not be saved (the caller then still holds it, the error says why, and
    // one line of the log which destination was refused and why).
    [[nodiscard]] std::unique_ptr<CustomRtmpConnector> draftDestination(const DestinationPreset &preset);
    [[nodiscard]] QCoro::Task<Result<void>> commitDestination(CustomRtmpConnector *connector);
    QCoro::Task<> removeDestination(CustomRtmpConnector *connector);

    // Goes live on every ready destination but those left out; completes when the start is over.
    QCoro::Task<> beamUp(QSet<QString> leftOut = {});
    // Ends the broadcast or cancels a start; completes when the engine has stopped and every
    // destination begun, also by a start still under way, has ended its broadcast.
    QCoro::Task<> stop();
    // Completes when no stop is under way, every destination asked to end its broadcast has
    // answered and the engine has ended what it began closing: at once when nothing is under way.
    QCoro::Task<> stopsEnded();
    // The user confirms that a destination waiting on them is live.
    void markLive(const LiveDestination &destination);
    void clearNotice();
    void clearInfo();
    // Whether a screen shows the camera's preview: while none does, no preview runs.
    void setPreviewWatched(bool watched);

signals:
    // Any of the properties above changed.
    void changed();
    void chatChanged();
    void viewersChanged();
    void previewChanged();
    void micLevelChanged();
    void cameraControlsChanged();

private:
    // What the begin stage of a start gathered.
    struct Begun;

    // Devices and camera probes.
    [[nodiscard]] QCoro::Task<QList<CaptureDevice>> _networkDevices();
    [[nodiscard]] static std::optional<CaptureDevice> _pick(const QList<CaptureDevice> &devices,
                                                            const std::optional<QString> &storedId,
                                                            const std::optional<CaptureDevice> &current);
    void _pickMicrophone();
    [[nodiscard]] QCoro::Task<std::optional<CameraMode>> _probeCamera(bool force = false, bool quiet = false);
    void _scheduleReprobe(const CaptureDevice &camera);
    // The picture a camera's mode streams at under the chosen quality.
    struct Streamed {
        int width = 0;
        int height = 0;
        int fps = 0;
    };
    [[nodiscard]] Streamed _streamed(const CameraMode &mode) const;
    // The picture size and rate a broadcast from this mode sends at the chosen quality:
    // "1280×720, 30 fps".
    [[nodiscard]] QString _streamText(const CameraMode &mode) const;
    QCoro::Task<> _relocate(CaptureDevice camera);
    QCoro::Task<> _noteCamera(CaptureDevice device, CameraProbe probe);
    [[nodiscard]] QCoro::Task<std::optional<NetworkCamera>> _updateSaved(
        CaptureDevice device, std::function<NetworkCamera(const NetworkCamera &)> change);
    void _showPreview();
    void _meterMicrophone();
    // No start under way and the engine neither live nor starting.
    [[nodiscard]] bool _idleForDevices() const;
    [[nodiscard]] QList<CaptureDevice> _flippable() const;
    void _onPreviewChanged();
    [[nodiscard]] std::optional<NetworkCamera> _savedCamera(const QString &deviceId) const;

    // Destinations.
    // Passes on the changes a destination makes by itself (a sign-in, its account, a warning).
    void _follow(PlatformConnector *connector);
    [[nodiscard]] bool _automatic(const QString &kind) const;
    [[nodiscard]] QList<PlatformConnector *> _ready() const;
    // The destinations the quality texts are about: those of the broadcast under way, else the
    // ready ones.
    [[nodiscard]] QList<PlatformConnector *> _counted() const;
    // The uploads they take: one each, or through the relay one per picture shape.
    [[nodiscard]] int _uploadCount() const;
    // The quality note for this many ready destinations making this many uploads.
    [[nodiscard]] QString _bitrateNote(int ready, int uploads) const;
    [[nodiscard]] QString _testRunBlocked() const;
    [[nodiscard]] bool _cameraIsObs() const;
    // Lists a stream-key destination (`commitDestination` without its log line).
    [[nodiscard]] QCoro::Task<Result<void>> _commit(CustomRtmpConnector *connector);
    // Store the saved stream-key destinations and the switched-on ones, in one write.
    [[nodiscard]] QCoro::Task<Result<void>> _storeDestinations(RefusalLog refusals);
    [[nodiscard]] QCoro::Task<Result<void>> _storeCustom(RefusalLog refusals);
    [[nodiscard]] QCoro::Task<Result<void>> _storeEnabled(RefusalLog refusals);

    // Going live and ending.
    // Answers whether the engine was asked to start.
    QCoro::Task<bool> _beamUp(QSet<QString> leftOut, quint64 generation);
    QCoro::Task<> _endOneByOne(QList<QPointer<PlatformConnector>> connectors);
    QCoro::Task<> _endAll();
    QCoro::Task<> _confirm(QPointer<PlatformConnector> connector, quint64 generation);
    void _subscribe(const QList<QPointer<PlatformConnector>> &started);
    void _onEngineStatus(const LiveStatus &status);
    void _onTargetFailed(int index);
    // Rewrites the sentence of every dropped destination for whether any other still receives.
    void _tellWhoIsLost();
    void _setUprightBroadcast(bool upright);
    void _onTargetReconnecting(int index);
    void _onTargetHeldUp(int index);
    void _onTargetRecovered(int index);
    void _onTargetMissed(int index, qint64 ms);
    void _onTargetRefused(int index);
    void _onTargetSenderEnded(int index, SenderEnd why, const QString &addressProblem);
    void _onTargetTooSlow(int index);
    void _onTargetKeepsUp(int index);
    void _onTargetReached(int index);
    // A starting destination goes live once its service has confirmed the broadcast and the
    // upload reaches it.
    void _goLiveWhenReady(LiveDestination &destination);
    void _onRecordingSaved(const QString &fileName);
    void _onLiveNotice(const QString &connectorId, const LiveNotice &notice);
    void _onChat(const ChatMessage &message);
    // Shows the comments that came since the last showing, and keeps the next one waiting for
    // the spacing.
    void _showChat();
    [[nodiscard]] LiveDestination *_destinationAt(int index);
    [[nodiscard]] static QString _names(const QList<QPointer<PlatformConnector>> &connectors);

    SettingsStore &_settings;
    SecureStore &_secure;
    StreamEngine &_engine;
    // The bonding switch the engine follows.
    Bonding &_bonding;
    QList<PlatformConnector *> _builtInConnectors;
    UrlOpener _openUrl;
    Clock &_clock;
    CameraSearch _cameraSearch;
    QList<CustomRtmpConnector *> _customConnectors;
    // Saved stream-key destinations beyond those shown, and which of them are switched on: written
    // back with every change of the lists, so they are never lost.
    QList<SavedDestination> _unshownDestinations;
    QSet<QString> _unshownEnabled;

    QList<QMetaObject::Connection> _noticeSubs;
    QList<QMetaObject::Connection> _chatSubs;
    QList<ChatMessage> _chat;
    // Comments that came within the spacing, the newest `kChatLimit` of them: no more can show.
    QList<ChatMessage> _chatInbox;
    ClockTimer *_chatSpacing = nullptr;
    QList<ViewerCount> _viewers;
    QList<QMetaObject::Connection> _viewerSubs;

    bool _loading = true;
    std::optional<AppError> _fatalError;
    std::optional<QString> _notice;
    std::optional<QString> _info;
    QList<CaptureDevice> _cameras;
    QList<CaptureDevice> _listedMicrophones;
    // By camera id; a present key holding none means a probe recorded no problem.
    std::map<QString, std::optional<QString>> _problems;
    std::optional<CaptureDevice> _camera;
    std::optional<CaptureDevice> _microphone;
    // By camera id; a present key means probed, and none there means the camera's default mode.
    std::map<QString, std::optional<CameraMode>> _modes;
    std::map<QString, bool> _noVideo;
    bool _probing = false;
    ClockTimer *_reprobeTimer = nullptr;
    bool _micMuted = false;
    std::optional<CameraControls> _cameraControls;
    std::optional<PreviewInfo> _lastPreview;
    bool _recordEnabled = false;
    QStringList _enabled;
    QString _title;
    bool _privateTest = false;
    LiveStatus _status;
    bool _starting = false;
    bool _cancelled = false;
    // Completes when the engine stops the current broadcast.
    QPointer<Completer> _session;
    // Completes when the current start flow has ended.
    QPointer<Completer> _startDone;
    // Stops under way; each completes when its stop is over.
    QList<QPointer<Completer>> _stops;
    // The destinations' ends of their broadcasts under way, whoever began them.
    TaskGroup _ending{QStringLiteral("app")};
    QList<LiveDestination> _liveDestinations;
    // The destinations the upload reaches, by index, and the connectors whose service confirmed
    // the broadcast.
    QSet<int> _reached;
    QSet<QString> _confirmedConnectors;
    bool _uprightBroadcast = false;
    QList<QPointer<PlatformConnector>> _started;
    // When a search for each moved network camera last began, on the monotonic clock.
    std::map<QString, std::chrono::milliseconds> _lastRelocation;
    std::map<QString, QString> _searchNotes;

    // Destination events that came while the engine was starting, replayed once the live
    // destinations exist.
    std::optional<QList<std::function<void()>>> _heldEvents;
    // What the viewers of each destination missed while nothing got through, until it is back.
    QHash<int, qint64> _missedMs;
    // Raised by every camera probe the screens see; only the newest one clears `probing`.
    quint64 _probeGeneration = 0;
    // Raised by every device listing; an older listing's answer is dropped.
    quint64 _devicesGeneration = 0;
    // Raised by every start; a flow of an older broadcast does nothing more.
    quint64 _broadcastGeneration = 0;
};

} // namespace beamup
