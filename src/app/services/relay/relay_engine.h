#pragma once

#include "core/app_error.h"
#include "core/clock.h"
#include "core/task_group.h"
#include "models/capture_device.h"
#include "models/live_status.h"
#include "models/stream_target.h"
#include "services/ffmpeg/camera_modes.h"
#include "services/relay/stream_engine.h"

#include <QHash>
#include <QList>
#include <QMap>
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

class LiveEngine;
class RelayApi;

// The engine the application holds: the live engine with the relay in front of it. A broadcast's
// destinations are grouped by picture shape; each group asks the relay for one session, and the
// live engine uploads that group's picture once, to the session, which forwards it to every
// destination of the group. A group the relay refuses goes out directly, one upload per
// destination. Destination events always carry positions in the list given to `start`.
class RelayEngine : public StreamEngine {
    Q_OBJECT

public:
    // Turns a session's publish address into the address of the bonded upload.
    using BondedUrlMaker = std::function<QString(const QString &publishUrl)>;

    static constexpr std::chrono::milliseconds kPollInterval{2000};
    static inline const QString kRelayPlatformId = QStringLiteral("relay");
    static inline const QString kRelayLabel = QStringLiteral("Beamup relay");
    // The port of the relay's bonded receiver.
    static constexpr int kBondedPort = 5000;
    static constexpr int kBondedLatencyMs = 3000;

    // `relay` is none when the relay is not configured; `makeBondedUrl` is none without bonding.
    // `wantBonding` is asked once per start; `setNotBonding` and `setSeparateUploads` report that
    // the bonded session, or a session at all, could not be had.
    RelayEngine(std::unique_ptr<LiveEngine> live, RelayApi *relay, BondedUrlMaker makeBondedUrl,
                std::function<bool()> wantBonding, std::function<void(bool)> setNotBonding,
                std::function<void(bool)> setSeparateUploads, Clock &clock = Clock::system(),
                QObject *parent = nullptr);
    ~RelayEngine() override;

    // Starts a broadcast to `targets`; the arguments are the live engine's. Refuses while a
    // broadcast runs or starts, before anything of the running one is touched.
    [[nodiscard]] QCoro::Task<Result<void>> start(int bitrateKbps, CaptureDevice camera, int fps, int maxHeight,
                                                  CaptureDevice mic, std::optional<CameraMode> mode,
                                                  std::optional<QString> recordingName,
                                                  QList<StreamTarget> targets) override;
    // Ends the broadcast, or a start still under way, then closes the relay sessions; completes
    // once every close under way, also one begun before, has been answered.
    QCoro::Task<> stop() override;
    QCoro::Task<> endsSettled() override;

    // The rest is the live engine's.
    [[nodiscard]] QCoro::Task<Result<void>> prepare() override;
    [[nodiscard]] QCoro::Task<Result<QList<CaptureDevice>>> listDevices() override;
    [[nodiscard]] QCoro::Task<CameraProbe> probeCamera(CaptureDevice camera) override;
    QCoro::Task<> showPreview(CaptureDevice camera, int fps, int heightCap) override;
    QCoro::Task<> setPreviewWatched(bool watched) override;
    QCoro::Task<> meterMicrophone(std::optional<CaptureDevice> mic) override;
    [[nodiscard]] QCoro::Task<std::optional<CameraControls>> cameraControls() override;
    void setMicrophoneMuted(bool muted) override;
    [[nodiscard]] QCoro::Task<bool> switchCamera(CaptureDevice camera) override;
    [[nodiscard]] bool canSwitchCameraLive() const override;
    void setOverlay(OverlaySource *source) override;
    QCoro::Task<> refreshOverlay() override;
    [[nodiscard]] const LiveStatus &status() const override;
    [[nodiscard]] std::optional<PreviewInfo> preview() const override;
    [[nodiscard]] std::optional<double> micLevel() const override;

    // The bonded address of a publish address: "srtla://", its host, ":5000?streamid=publish:", its
    // path, "&passphrase=", the passphrase and "&latency=3000". The stream id and the passphrase are
    // percent-encoded, so that no text of the relay's can add options of its own.
    [[nodiscard]] static BondedUrlMaker bondedUrl(const QString &passphrase);

private:
    // The last event given for a destination; ok for one never reported otherwise.
    enum class Report { ok, reconnecting, heldUp, refused, failed };

    [[nodiscard]] bool _broadcasting() const;
    void _fromInner(int output, Report report);
    void _report(int destination, Report report);
    QCoro::Task<> _pollOnce();
    // Takes the open sessions and begins closing them at the relay, one after the other.
    void _closeSessions();
    void _onStatus(const LiveStatus &status);

    std::unique_ptr<LiveEngine> _live;
    QPointer<RelayApi> _relay;
    BondedUrlMaker _makeBondedUrl;
    std::function<bool()> _wantBonding;
    std::function<void(bool)> _setNotBonding;
    std::function<void(bool)> _setSeparateUploads;
    Clock &_clock;

    // For each output of the live engine, the destinations it carries: one for a direct upload,
    // the whole group for a relay upload.
    QList<QList<int>> _outputMap;
    // Open sessions: relay destination id ("0", "1", …) to destination index.
    QMap<QString, QMap<QString, int>> _sessions;
    // The live-engine output that is each session's upload.
    QHash<QString, int> _sessionOutputs;
    QHash<int, Report> _lastReports;
    // Relay uploads the live engine reports as failed or reconnecting.
    QSet<int> _downOutputs;
    // The closes of sessions under way.
    TaskGroup _closing{QStringLiteral("relay")};
    ClockTimer *_poll = nullptr;
    bool _pollBusy = false;
    // A start is opening sessions or starting the live engine.
    bool _starting = false;
    // Raised by every start and stop; a step that waited goes on only while it holds.
    quint64 _generation = 0;
};

} // namespace beamup
