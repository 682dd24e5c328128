#pragma once

#include "core/app_error.h"
#include "core/clock.h"
#include "models/network_camera.h"
#include "platform/app_folders.h"
#include "platform/atomic_file.h"
#include "services/store/refusal_log.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace beamup {

// The stored reference to a stream-key destination: its id and the kind of its preset.
struct SavedDestination {
    QString id;
    QString kind;

    // "id|kind".
    [[nodiscard]] QString encode() const;
    // The reference, or none when there is no "|" or nothing before it. The kind is everything
    // after the first "|", possibly empty.
    [[nodiscard]] static std::optional<SavedDestination> decode(const QString &text);

    friend bool operator==(const SavedDestination &, const SavedDestination &) = default;
};

// The H.264 encoder a run chose and the FFmpeg version it was chosen for.
struct EncoderChoice {
    QString ffmpegName;
    QString ffmpegVersion;

    friend bool operator==(const EncoderChoice &, const EncoderChoice &) = default;
};

// The user's choices between runs, typed, kept in one JSON file ("settings.json") in the
// application-support folder. Every value is loaded at `open`; a value set is read back at once,
// from memory, and the file catches up: on a worker thread, one write at a time in the order of
// the changes; a value written changed again begins its next write no sooner than `kGatherFor`
// after the last one began, and every change made until then goes into it, so a slider dragged
// or a name typed costs the window nothing and the disk a few writes. A setter completes once a
// write holding its value has ended, with whether it reached the file. Each write replaces the
// file atomically, so a crash mid-write or a full disk keeps the previous file; while writes
// fail, `problem` says so, and the log says it once until a write succeeds again: the store's
// line, or the line of a caller that logs its refusal itself (`RefusalLog`). Destroying the
// store waits for the write under way and writes what is still due, so nothing set is lost as the
// program ends. A file that can't be read or parsed is renamed aside, logged, and the store starts
// from the defaults; when it can't even be renamed, nothing is written over it for the rest of
// the run. Values of the wrong type read as their defaults; the file is copied aside before a
// write replaces one. Whatever is kept aside is told once by `notice`.
class SettingsStore : public QObject {
    Q_OBJECT

public:
    static constexpr const char *kFileName = "settings.json";
    // What the store keeps, as the user's sentence about a failure to save it names it.
    static inline const QString kWhat = QStringLiteral("your settings or destinations");
    // The least time from the beginning of a write to that of the next one holding any of its
    // keys again: the changes made meanwhile are gathered into that next one.
    static constexpr std::chrono::milliseconds kGatherFor{250};

    // Loads the settings file of `folder`, by default the application-support folder; `clock`
    // times the gathering of changes.
    [[nodiscard]] static QCoro::Task<std::unique_ptr<SettingsStore>> open(QString folder = AppFolders::support(),
                                                                          Clock &clock = Clock::system());
    ~SettingsStore() override;

    // The first-run welcome is due: "welcome.seen" is not true and none of the keys that show
    // earlier use is present.
    [[nodiscard]] bool welcomeDue() const;
    // Not seen after all removes the key: the welcome is due again (unless earlier use shows).
    QCoro::Task<Result<void>> setWelcomeSeen(bool seen = true);

    [[nodiscard]] std::optional<QString> cameraId() const;
    // None removes the key; so for the two microphone setters.
    QCoro::Task<Result<void>> setCameraId(std::optional<QString> id);
    // The microphone chosen while the camera is a local device.
    [[nodiscard]] std::optional<QString> micId() const;
    QCoro::Task<Result<void>> setMicId(std::optional<QString> id);
    // The microphone chosen while the camera is a network camera.
    [[nodiscard]] std::optional<QString> netMicId() const;
    QCoro::Task<Result<void>> setNetMicId(std::optional<QString> id);

    // The saved cameras that decode, in stored order.
    [[nodiscard]] QList<NetworkCamera> networkCameras() const;
    QCoro::Task<Result<void>> setNetworkCameras(QList<NetworkCamera> cameras);

    // The name of the chosen quality preset.
    [[nodiscard]] std::optional<QString> qualityId() const;
    QCoro::Task<Result<void>> setQualityId(QString name);

    // The encoder chosen by an earlier run; none until one was kept.
    [[nodiscard]] std::optional<EncoderChoice> encoderChoice() const;
    QCoro::Task<Result<void>> setEncoderChoice(EncoderChoice choice);

    // The ids of the connectors the user switched on.
    [[nodiscard]] QSet<QString> enabledDestinations() const;
    // Stored sorted, so the file does not change from run to run with the set's hash order. The
    // destinations' two setters leave the log of a refusal to a caller that names the destination.
    QCoro::Task<Result<void>> setEnabledDestinations(QSet<QString> ids, RefusalLog refusals = RefusalLog::byStore);

    // The saved stream-key destinations that decode, in stored order.
    [[nodiscard]] QList<SavedDestination> customDestinations() const;
    QCoro::Task<Result<void>> setCustomDestinations(QList<SavedDestination> destinations,
                                                    RefusalLog refusals = RefusalLog::byStore);

    [[nodiscard]] bool bondingEnabled() const;
    QCoro::Task<Result<void>> setBondingEnabled(bool on);
    [[nodiscard]] bool recordEnabled() const;
    QCoro::Task<Result<void>> setRecordEnabled(bool on);
    [[nodiscard]] bool privateTest() const;
    QCoro::Task<Result<void>> setPrivateTest(bool on);
    [[nodiscard]] QString lastTitle() const;
    QCoro::Task<Result<void>> setLastTitle(QString title);

    // The broadcast-graphics style as JSON; its contents belong to the graphics.
    [[nodiscard]] std::optional<QString> overlayJson() const;
    QCoro::Task<Result<void>> setOverlayJson(QString json);
    // The chosen location source; none removes the key.
    [[nodiscard]] std::optional<QString> gpsSource() const;
    QCoro::Task<Result<void>> setGpsSource(std::optional<QString> source);

    // The anonymous device id of the log upload: 16 lower-case hexadecimal digits, made from the
    // secure random source and stored on the first read.
    [[nodiscard]] QString logDevice();

    [[nodiscard]] QString filePath() const { return _path; }

    // Completes once the file holds every value set so far, or the write that should have has
    // failed; a write still gathering changes begins at once.
    QCoro::Task<> flush();

    // Why settings can't be saved now, in a sentence for the user; none while saving works.
    [[nodiscard]] std::optional<QString> problem() const { return _problem; }
    // What the user should be told once: which settings were kept aside, and where.
    [[nodiscard]] std::optional<QString> notice() const { return _notice; }

signals:
    void problemChanged();
    void noticeChanged();

private:
    // Changes that go to the file in one write: the keys they set, whether any of them leaves the
    // log of a refusal to the store, and what completes when the write has ended.
    struct Write {
        QStringList keys;
        bool storeLogs = false;
        std::shared_ptr<QPromise<Result<void>>> ended = std::make_shared<QPromise<Result<void>>>();
    };

    SettingsStore(QString folder, Clock &clock);

    void _load();
    void _checkFolder();
    void _setAside(const QString &why);
    // Copies the file aside before a write replaces a value of the wrong type; an error when it
    // can't, and the write must not happen.
    [[nodiscard]] Result<void> _keepMistyped(const char *key, RefusalLog refusals);
    // A free name for a file kept aside beside the settings file.
    [[nodiscard]] QString _asideName() const;
    void _setProblem(std::optional<QString> problem);
    // A write can't be made: the log says why once per run of failures (unless the callers log
    // it), the user is told what refused it, and the error goes to the setters.
    AppError _failed(const QString &why, AtomicFile::Refusal refusal, RefusalLog refusals);
    // What refuses a write of the file now, as its permissions and its folder tell.
    [[nodiscard]] AtomicFile::Refusal _refusal() const;
    void _setNotice(QString notice);
    [[nodiscard]] std::optional<QString> _text(const char *key) const;
    [[nodiscard]] bool _flag(const char *key, bool absent) const;
    [[nodiscard]] QStringList _texts(const char *key) const;
    // Sets (or, with an undefined value, removes) the key and saves the file; what it gives
    // finishes when a write holding the change has ended, with whether it reached the file.
    QFuture<Result<void>> _put(const char *key, const QJsonValue &value, RefusalLog refusals = RefusalLog::byStore);
    QFuture<Result<void>> _save(const char *key, RefusalLog refusals);
    // Times the due write: as the event loop turns, so that the changes of one step go together,
    // or, when it holds a key of the last write and that began less than `kGatherFor` ago, once
    // that time is up.
    void _scheduleDue();
    // Begins the due write on the worker thread unless one is under way.
    void _writeDue();
    // Reports the end of the write under way and completes it.
    void _written(const std::expected<void, AtomicFile::Failure> &result);

    QString _folder;
    QString _path;
    QJsonObject _values;
    // False once a bad file could not be moved aside: it must not be overwritten.
    bool _mayWrite = true;
    // Keys whose stored values have the wrong type and are not yet kept aside.
    QSet<QString> _mistyped;
    std::optional<QString> _problem;
    // The last write failed: the failure is in the log already, from the store or its callers.
    bool _failing = false;
    std::optional<QString> _notice;
    // The changes not yet in a write, and the write under way.
    std::optional<Write> _due;
    std::optional<Write> _writing;
    QFutureWatcher<std::expected<void, AtomicFile::Failure>> _writer;
    Clock &_clock;
    // Runs until the due write may begin.
    ClockTimer *_gathering;
    // When the last write began, on the clock's monotonic time, and the keys it held.
    std::chrono::milliseconds _lastBegan{0};
    QStringList _lastKeys;
};

} // namespace beamup
