#pragma once

#include "services/bonding/bonding.h"
#include "services/platforms/platform_connector.h"
#include "services/relay/stream_engine.h"
#include "services/store/secure_store.h"
#include "services/store/settings_store.h"
#include "state/app_controller.h"

#include "fake_clock.h"
#include "no_camera_search.h"

#include <QList>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace beamup::test {

// A step a test holds back until it lets it go: the operation waits on it when it is shut.
class Gate : public QObject {
    Q_OBJECT

public:
    bool shut = false;
    QCoro::Task<> pass();
    void open();
    // Operations waiting at the gate.
    int waiting = 0;

signals:
    void opened();
};

// The engine as the controller sees it, scripted by the test: every call is written to `calls`
// ("prepare", "list", "probe <camera>", "preview <camera>", "meter <mic or none>", "start",
// "stop", "switch <camera>"), and `stop` passes through stopping to idle as the real one does.
class FakeEngine final : public StreamEngine {
    Q_OBJECT

public:
    struct StartCall {
        int bitrateKbps = 0;
        CaptureDevice camera;
        int fps = 0;
        int maxHeight = 0;
        CaptureDevice mic;
        std::optional<CameraMode> mode;
        std::optional<QString> recordingName;
        QList<StreamTarget> targets;
    };

    Result<void> prepared = Ok();
    Gate prepareGate;
    Result<QList<CaptureDevice>> devices = QList<CaptureDevice>{CaptureDevice::testPicture(), CaptureDevice::silence()};
    // By camera id; a camera without an entry gets one 1280x720 mode at up to 30 fps.
    std::map<QString, CameraProbe> probes;
    // Probes a network camera that has no entry there, when set (a real probe).
    std::function<QCoro::Task<CameraProbe>(CaptureDevice)> prober;
    Gate probeGate;
    // The engine's answer to `start`; on Ok it reports starting, then live.
    Result<void> startResult = Ok();
    Gate startGate;
    // Runs inside `start` after the engine went live, before it answers.
    std::function<void()> duringStart;
    bool switchAnswer = true;
    bool canSwitch = true;
    // The outputs that `start` doesn't report as reaching their destination: a test reaches them.
    QSet<int> unreached;

    // What `preview` and `micLevel` answer; a test sets them, then sends the change signal.
    std::optional<PreviewInfo> shownPreview;
    std::optional<double> level;

    QStringList calls;
    QList<StartCall> starts;
    // The graphics registered, and how often a refresh of them was asked for.
    OverlaySource *overlay = nullptr;
    int overlayRefreshes = 0;
    std::optional<bool> muted;

    void report(LivePhase phase, std::optional<QString> problem = std::nullopt);
    void failTarget(int index) { emit targetFailed(index); }
    void reconnectTarget(int index) { emit targetReconnecting(index); }
    void holdUpTarget(int index) { emit targetHeldUp(index); }
    void slowTarget(int index, bool tooSlow) { emit targetTooSlow(index, tooSlow); }
    void recoverTarget(int index) { emit targetRecovered(index); }
    void missTarget(int index, qint64 ms) { emit targetMissed(index, ms); }
    void refuseTarget(int index) { emit targetRefused(index); }
    void endSenderOf(int index, SenderEnd why, const QString &addressProblem = QString())
    {
        emit targetSenderEnded(index, why, addressProblem);
    }
    void reachTarget(int index) { emit targetReached(index); }
    void saveRecording(const QString &name) { emit recordingsSaved(name); }
    [[nodiscard]] int count(const QString &call) const { return static_cast<int>(calls.count(call)); }
    [[nodiscard]] QStringList callsStartingWith(const QString &prefix) const;

    [[nodiscard]] QCoro::Task<Result<void>> prepare() override;
    [[nodiscard]] QCoro::Task<Result<QList<CaptureDevice>>> listDevices() override;
    [[nodiscard]] QCoro::Task<CameraProbe> probeCamera(CaptureDevice camera) override;
    QCoro::Task<> showPreview(CaptureDevice camera, int fps, int heightCap) override;
    QCoro::Task<> setPreviewWatched(bool watched) override;
    QCoro::Task<> meterMicrophone(std::optional<CaptureDevice> mic) override;
    [[nodiscard]] QCoro::Task<std::optional<CameraControls>> cameraControls() override;
    [[nodiscard]] QCoro::Task<Result<void>> start(int bitrateKbps, CaptureDevice camera, int fps, int maxHeight,
                                                  CaptureDevice mic, std::optional<CameraMode> mode,
                                                  std::optional<QString> recordingName,
                                                  QList<StreamTarget> targets) override;
    QCoro::Task<> stop() override;
    QCoro::Task<> endsSettled() override { co_return; }
    void setMicrophoneMuted(bool value) override { muted = value; }
    [[nodiscard]] QCoro::Task<bool> switchCamera(CaptureDevice camera) override;
    [[nodiscard]] bool canSwitchCameraLive() const override { return canSwitch; }
    void setOverlay(OverlaySource *source) override { overlay = source; }
    QCoro::Task<> refreshOverlay() override
    {
        ++overlayRefreshes;
        co_return;
    }
    [[nodiscard]] const LiveStatus &status() const override { return _status; }
    [[nodiscard]] std::optional<PreviewInfo> preview() const override { return shownPreview; }
    [[nodiscard]] std::optional<double> micLevel() const override { return level; }

private:
    LiveStatus _status = LiveStatus::idle();
};

// A destination scripted by the test. Its calls go to a journal shared by all destinations of a
// test ("begin yt", "confirm yt", "end yt", "restore yt"), so their order can be checked.
class FakeConnector final : public PlatformConnector {
    Q_OBJECT

public:
    FakeConnector(QString id, QString kind, QString name, QStringList &journal);

    bool available = true;
    ConnectionStatus state = ConnectionStatus::connected;
    bool privateTest = false;
    bool chat = false;
    bool viewers = false;
    // The answer of `beginBroadcast`; by default one target labelled with the display name.
    std::optional<Result<BroadcastStart>> begin;
    Result<void> confirmed = Ok();
    Result<void> connectAnswer = Ok();
    // Set by `restore`.
    std::optional<ConnectionStatus> restoresTo;
    Gate beginGate;
    Gate confirmGate;
    Gate endGate;
    std::optional<BroadcastInfo> lastInfo;

    void notice(const LiveNotice &notice) { emit liveNotice(notice); }
    void say(const ChatMessage &message) { emit chatMessage(message); }
    void viewing(int count) { emit viewerCount(count); }
    [[nodiscard]] StreamTarget target(const QString &label) const;

    [[nodiscard]] QString id() const override { return _id; }
    [[nodiscard]] QString kind() const override { return _kind; }
    [[nodiscard]] QString displayName() const override { return _name; }
    [[nodiscard]] std::optional<QString> accountLabel() const override { return std::nullopt; }
    [[nodiscard]] bool isAvailable() const override { return available; }
    [[nodiscard]] ConnectionStatus status() const override { return state; }
    [[nodiscard]] bool supportsPrivateTest() const override { return privateTest; }
    [[nodiscard]] std::optional<AuthPrompt> authPrompt() const override { return std::nullopt; }
    [[nodiscard]] bool hasChat() const override { return chat; }
    [[nodiscard]] bool hasViewers() const override { return viewers; }

    [[nodiscard]] QCoro::Task<Result<void>> connect() override;
    QCoro::Task<> restore() override;
    QCoro::Task<> disconnect() override;
    [[nodiscard]] QCoro::Task<Result<BroadcastStart>> beginBroadcast(BroadcastInfo info) override;
    [[nodiscard]] QCoro::Task<Result<void>> confirmLive() override;
    QCoro::Task<> endBroadcast() override;

private:
    QString _id;
    QString _kind;
    QString _name;
    QStringList &_journal;
};

// The controller over a fake engine, fake built-in destinations and stores of its own folder.
// Recordings go to a folder of the test ($HOME is pointed there).
class ControllerFixture {
public:
    ControllerFixture();
    ~ControllerFixture();

    // Adds a built-in destination; call before `make`.
    FakeConnector &builtIn(const QString &id, const QString &kind, const QString &name);
    // Builds the controller over what is set up so far.
    AppController &make();
    // `make` unless made already, then `init` to its end.
    AppController &ready();
    // A controller ready to go live: the test picture and silence chosen and probed, a title,
    // and these destinations switched on.
    AppController &readyToGo(const QList<FakeConnector *> &enabled);

    // Runs the event loop until the task has ended.
    template <typename T>
    static T wait(QCoro::Task<T> &&task)
    {
        return QCoro::waitFor(std::move(task));
    }
    static void wait(QCoro::Task<> &&task) { QCoro::waitFor(std::move(task)); }
    // Lets posted events and resumed flows run.
    static void settle();

    [[nodiscard]] QString recordingsFolder() const;

    QTemporaryDir folder;
    FakeClock clock;
    FakeEngine engine;
    Bonding bonding;
    std::unique_ptr<SecureStore> secure;
    std::unique_ptr<SettingsStore> settings;
    QStringList journal;
    QList<QUrl> opened;
    std::vector<std::unique_ptr<FakeConnector>> connectors;
    std::unique_ptr<AppController> controller;
    AppController::CameraSearch cameraSearch = test::noCameraSearch();

private:
    QByteArray _home;
};

// The devices' names, in their order.
inline QStringList names(const QList<CaptureDevice> &devices)
{
    QStringList list;
    for (const CaptureDevice &device : devices)
        list.append(device.name);
    return list;
}

} // namespace beamup::test
