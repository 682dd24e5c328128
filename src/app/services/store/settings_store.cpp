/*
 * Keeps the application's settings as one JSON object in memory, loaded from the settings file
 * when the store is opened and written back whole. Getters read with type checks and fall back to
 * defaults; setters go through `_put`, which changes the object at once and adds the key to a
 * pending "due" write. The gathering timer starts that write, and `_writeDue` serialises the
 * object and hands the disk work to a worker thread. `_written` then resolves the one result
 * shared by every caller that joined that write. A file that can't be read is renamed aside. Save
 * failures set `problem`, and recovered files set `notice`, each with its own signal.
 */
#include "services/store/settings_store.h"

#include "core/log.h"
#include "platform/atomic_file.h"
#include "services/store/cannot_save.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <algorithm>
#include <array>

namespace beamup {

namespace {

const QString kTag = QStringLiteral("settings");

// Keys of the JSON object. Each one is listed in `kKeys` with the type its value must have.
constexpr const char *kWelcomeSeen = "welcome.seen";
constexpr const char *kCamera = "device.camera";
constexpr const char *kMic = "device.mic";
constexpr const char *kNetMic = "device.netMic";
constexpr const char *kNetworkCameras = "device.networkCameras";
constexpr const char *kQuality = "encode.quality";
constexpr const char *kEncoder = "encode.encoder";
constexpr const char *kEncoderFfmpeg = "encode.encoderFfmpeg";
constexpr const char *kEnabledDestinations = "destinations.enabled";
constexpr const char *kCustomDestinations = "destinations.custom";
constexpr const char *kBonding = "bonding.enabled";
constexpr const char *kRecord = "record.enabled";
constexpr const char *kPrivateTest = "broadcast.privateTest";
constexpr const char *kLastTitle = "broadcast.lastTitle";
constexpr const char *kOverlayStyle = "overlay.style";
constexpr const char *kOverlayGps = "overlay.gps";
constexpr const char *kLogDevice = "logs.device";

// The JSON type each key holds: a boolean, a string, or an array of strings.
enum class Kind { flag, text, texts };

struct KeyKind {
    const char *key;
    Kind kind;
};

// `_load` checks every stored value against this table. Keys outside it are kept in the object
// unchecked.
constexpr std::array<KeyKind, 17> kKeys{{
    {kWelcomeSeen, Kind::flag},
    {kCamera, Kind::text},
    {kMic, Kind::text},
    {kNetMic, Kind::text},
    {kNetworkCameras, Kind::texts},
    {kQuality, Kind::text},
    {kEncoder, Kind::text},
    {kEncoderFfmpeg, Kind::text},
    {kEnabledDestinations, Kind::texts},
    {kCustomDestinations, Kind::texts},
    {kBonding, Kind::flag},
    {kRecord, Kind::flag},
    {kPrivateTest, Kind::flag},
    {kLastTitle, Kind::text},
    {kOverlayStyle, Kind::text},
    {kOverlayGps, Kind::text},
    {kLogDevice, Kind::text},
}};

bool hasKind(const QJsonValue &value, Kind kind)
{
    switch (kind) {
    case Kind::flag: return value.isBool();
    case Kind::text: return value.isString();
    // An empty array counts as an array of texts, because `all_of` is true for no elements.
    case Kind::texts: {
        if (!value.isArray())
            return false;
        const QJsonArray array = value.toArray();
        return std::all_of(array.begin(), array.end(), [](const QJsonValue &v) { return v.isString(); });
    }
    }
    // Reached only for a `Kind` the switch does not list.
    return false;
}

// No text becomes `Undefined`, which `_put` treats as removing the key.
QJsonValue textOrRemove(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Undefined);
}

} // namespace

QString SavedDestination::encode() const
{
    // For example, id "a1" of kind "rtmp" becomes "a1|rtmp".
    return id + u'|' + kind;
}

std::optional<SavedDestination> SavedDestination::decode(const QString &text)
{
    const qsizetype bar = text.indexOf(u'|');
    // Rejects a text with no bar (-1) and an empty id (0). Only the first bar splits the text, so
    // "a|b|c" gives id "a" and kind "b|c".
    if (bar <= 0)
        return std::nullopt;
    return SavedDestination{text.left(bar), text.mid(bar + 1)};
}

SettingsStore::SettingsStore(QString folder, Clock &clock)
    : _folder(std::move(folder))
    , _path(QDir(_folder).filePath(QString::fromLatin1(kFileName)))
    , _clock(clock)
    , _gathering(clock.createTimer(this))
{
    // When a write ends, its callers are answered first, then a write that gathered meanwhile is
    // scheduled.
    connect(&_writer, &QFutureWatcherBase::finished, this, [this] {
        _written(_writer.result());
        _scheduleDue();
    });
    connect(_gathering, &ClockTimer::timeout, this, &SettingsStore::_writeDue);
}

SettingsStore::~SettingsStore()
{
    // Waits for the write already running so its callers get their result. A pending due write is
    // then done synchronously on this thread, so no change is lost.
    if (_writing) {
        _writer.waitForFinished();
        _written(_writer.result());
    }
    if (_due) {
        _gathering->stop();
        // Moved into `_writing` so that `_written` can read its keys and resolve its callers.
        _writing = std::exchange(_due, std::nullopt);
        _written(AtomicFile::write(_path, QJsonDocument(_values).toJson(QJsonDocument::Indented)));
    }
}

QCoro::Task<std::unique_ptr<SettingsStore>> SettingsStore::open(QString folder, Clock &clock)
{
    // Loading comes before the folder check, so a problem set while loading is not replaced by
    // `_checkFolder`.
    std::unique_ptr<SettingsStore> store(new SettingsStore(std::move(folder), clock));
    store->_load();
    store->_checkFolder();
    co_return store;
}

// A folder or a file that can't be written is told at once, not only at the first change.
void SettingsStore::_checkFolder()
{
    // A problem reported while loading stays; only a first problem is told here.
    if (_problem)
        return;
    const std::optional<AtomicFile::Refusal> refusal = AtomicFile::refusalAt(_path);
    if (!refusal)
        return;
    const QString why = *refusal == AtomicFile::Refusal::fileDenied
                            ? QStringLiteral("the settings file can't be written: ") + _path
                        : *refusal == AtomicFile::Refusal::folderMissing
                            ? QStringLiteral("the settings folder is missing and can't be made: ") + _folder
                            : QStringLiteral("the settings folder can't be written: ") + _folder;
    Log::e(kTag, why);
    _setProblem(cannotSave(kWhat, *refusal, _path));
}

AtomicFile::Refusal SettingsStore::_refusal() const
{
    return AtomicFile::refusalAt(_path).value_or(AtomicFile::Refusal::other);
}

void SettingsStore::_load()
{
    // A missing file is no problem: every getter gives its default until the first save creates
    // the file.
    QFile file(_path);
    if (!file.exists()) {
        Log::i(kTag, QStringLiteral("no settings file yet; starting from the defaults"));
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        // An unreadable file is renamed aside rather than overwritten later.
        _setAside(QStringLiteral("cannot be read (%1)").arg(file.errorString()));
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    if (error.error != QJsonParseError::NoError) {
        // Only the kind of fault and where: the parser's text could quote the file.
        _setAside(QStringLiteral("is not valid JSON (at byte %1)").arg(error.offset));
        return;
    }
    if (!document.isObject()) {
        _setAside(QStringLiteral("holds no JSON object"));
        return;
    }
    _values = document.object();
    for (const auto &[key, kind] : kKeys) {
        const QJsonValue value = _values.value(QLatin1String(key));
        // An absent key is fine. A stored key of the wrong type stays in the object, but getters
        // ignore it and `_keepMistyped` copies the file aside before it is replaced.
        if (!value.isUndefined() && !hasKind(value, kind)) {
            Log::w(kTag, QStringLiteral("%1 has the wrong type; using the default").arg(QLatin1String(key)));
            _mistyped.insert(QLatin1String(key));
        }
    }
}

QString SettingsStore::_asideName() const
{
    // A second name within the same second gets "-2", then "-3", and so on, so no earlier copy is
    // replaced.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'hhmmss"));
    QString kept = _path + QStringLiteral(".bad-") + stamp;
    for (int n = 2; QFileInfo::exists(kept); ++n)
        kept = _path + QStringLiteral(".bad-") + stamp + u'-' + QString::number(n);
    return kept;
}

Result<void> SettingsStore::_keepMistyped(const char *key, RefusalLog refusals)
{
    // Only a write to a key that held the wrong type needs the copy. Writes to other keys go on
    // without one.
    if (!_mistyped.contains(QLatin1String(key)))
        return Ok();
    const QString kept = _asideName();
    // If the copy fails, the change is refused, so the only record of the bad value is not lost.
    if (!QFile::copy(_path, kept)) {
        return std::unexpected(
            _failed(QStringLiteral("cannot save %1: the settings file can't be copied aside").arg(QLatin1String(key)),
                    _refusal(), refusals));
    }
    // The copy holds every value of the wrong type.
    _mistyped.clear();
    Log::w(kTag, QStringLiteral("settings of the wrong type kept in %1").arg(QFileInfo(kept).fileName()));
    _setNotice(QStringLiteral("Beamup couldn't read some of your settings and used their defaults. The old settings "
                              "file is kept as ")
               + kept);
    return Ok();
}

void SettingsStore::_setProblem(std::optional<QString> problem)
{
    // Emits only when the sentence actually changes.
    if (problem == _problem)
        return;
    _problem = std::move(problem);
    emit problemChanged();
}

AppError SettingsStore::_failed(const QString &why, AtomicFile::Refusal refusal, RefusalLog refusals)
{
    // Logs only the first failure of a run of failures, and only when the store logs for its
    // callers. `_written` clears `_failing` after a successful write.
    if (!_failing && refusals == RefusalLog::byStore)
        Log::e(kTag, why);
    _failing = true;
    const QString sentence = cannotSave(kWhat, refusal, _path);
    _setProblem(sentence);
    return AppError{sentence, why};
}

void SettingsStore::_setNotice(QString notice)
{
    _notice = std::move(notice);
    emit noticeChanged();
}

// Keeps a bad file under a new name so that the next write can't destroy what may still be
// recovered from it.
void SettingsStore::_setAside(const QString &why)
{
    const QString kept = _asideName();
    // On success the store starts from defaults, and the user is told where the old file went.
    if (QFile::rename(_path, kept)) {
        Log::w(kTag, QStringLiteral("the settings file %1; kept as %2, starting from the defaults")
                         .arg(why, QFileInfo(kept).fileName()));
        _setNotice(QStringLiteral("Beamup couldn't read its settings file, so your destinations and choices were set "
                                  "aside and it started afresh. The old file is kept as ")
                   + kept);
        return;
    }
    // The file could not be moved, so every later save is refused for this run and the unread file
    // stays as it was.
    _mayWrite = false;
    _setProblem(cannotSave(kWhat, _refusal(), _path));
    Log::e(kTag, QStringLiteral("the settings file %1 and cannot be kept aside; using the defaults and "
                                "saving no changes this run")
                     .arg(why));
}

std::optional<QString> SettingsStore::_text(const char *key) const
{
    const QJsonValue value = _values.value(QLatin1String(key));
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

bool SettingsStore::_flag(const char *key, bool absent) const
{
    const QJsonValue value = _values.value(QLatin1String(key));
    // A value of the wrong type reads as `absent`, just like a missing key.
    return value.isBool() ? value.toBool() : absent;
}

QStringList SettingsStore::_texts(const char *key) const
{
    QStringList texts;
    // Wrong-typed entries are skipped. A missing key or a non-array value gives an empty list.
    for (const QJsonValue &entry : _values.value(QLatin1String(key)).toArray()) {
        if (entry.isString())
            texts.append(entry.toString());
    }
    return texts;
}

QFuture<Result<void>> SettingsStore::_put(const char *key, const QJsonValue &value, RefusalLog refusals)
{
    // The aside copy must exist before the in-memory value changes, so a refused copy leaves the
    // value untouched.
    if (Result<void> kept = _keepMistyped(key, refusals); !kept)
        return QtFuture::makeReadyFuture(std::move(kept));
    if (value.isUndefined())
        _values.remove(QLatin1String(key));
    else
        _values.insert(QLatin1String(key), value);
    return _save(key, refusals);
}

QFuture<Result<void>> SettingsStore::_save(const char *key, RefusalLog refusals)
{
    if (!_mayWrite) {
        const AppError error = _failed(
            QStringLiteral("cannot save %1: the unreadable settings file is still in the way").arg(QLatin1String(key)),
            _refusal(), refusals);
        return QtFuture::makeReadyFuture(Result<void>(std::unexpected(error)));
    }
    // The first change starts a due write and schedules it. Later changes join it until it begins,
    // and all of them get the same future.
    if (!_due) {
        _due.emplace();
        _due->ended->start();
        _scheduleDue();
    }
    if (!_due->keys.contains(QLatin1String(key)))
        _due->keys.append(QLatin1String(key));
    // The store logs a failure unless every caller that joined has taken the log over.
    _due->storeLogs = _due->storeLogs || refusals == RefusalLog::byStore;
    return _due->ended->future();
}

void SettingsStore::_scheduleDue()
{
    if (_writing || !_due || _gathering->isActive())
        return;
    // When a key of this batch was part of the last write, the timer waits until `kGatherFor`
    // after that write began; otherwise it fires at once. For example, with `kGatherFor` at 1000
    // ms and the last write begun 300 ms ago, it waits 700 ms.
    const bool again = std::ranges::any_of(_due->keys, [this](const QString &key) { return _lastKeys.contains(key); });
    const std::chrono::milliseconds since = _clock.elapsed() - _lastBegan;
    _gathering->start(again ? std::max(kGatherFor - since, std::chrono::milliseconds(0)) : std::chrono::milliseconds(0),
                      false);
}

void SettingsStore::_writeDue()
{
    // Only one write runs at a time. A batch due meanwhile waits for `_scheduleDue` after the
    // running write ends.
    if (_writing || !_due)
        return;
    _writing = std::exchange(_due, std::nullopt);
    _lastBegan = _clock.elapsed();
    _lastKeys = _writing->keys;
    // The bytes are made here, from the values of this instant; only the disk's part waits on the
    // worker thread.
    _writer.setFuture(QtConcurrent::run(&AtomicFile::write, _path, QJsonDocument(_values).toJson(QJsonDocument::Indented)));
}

void SettingsStore::_written(const std::expected<void, AtomicFile::Failure> &result)
{
    Result<void> outcome = Ok();
    if (result) {
        if (std::exchange(_failing, false))
            Log::i(kTag, QStringLiteral("settings saved again"));
        _setProblem(std::nullopt);
    } else {
        // The error names every key of the batch, because all of them share this one failed write.
        outcome = std::unexpected(_failed(QStringLiteral("cannot save %1: settings.json cannot be written (%2)")
                                              .arg(_writing->keys.join(QStringLiteral(", ")), result.error().detail),
                                          result.error().refusal,
                                          _writing->storeLogs ? RefusalLog::byStore : RefusalLog::byCaller));
    }
    // Every caller that joined this batch receives the same outcome.
    _writing->ended->addResult(outcome);
    _writing->ended->finish();
    _writing.reset();
}

QCoro::Task<> SettingsStore::flush()
{
    if (_due) {
        // The future is taken first, because `_writeDue` moves the due batch into `_writing`. If a
        // write is still running, `_writeDue` does nothing, and the await ends after the batch is
        // written later.
        const QFuture<Result<void>> ended = _due->ended->future();
        _gathering->stop();
        _writeDue();
        co_await ended;
    } else if (_writing) {
        co_await _writing->ended->future();
    }
}

bool SettingsStore::welcomeDue() const
{
    if (_flag(kWelcomeSeen, false))
        return false;
    // Any of these keys, of any type, shows the app was used before, so no welcome is due.
    for (const char *used : {kCamera, kEnabledDestinations, kCustomDestinations, kLastTitle}) {
        if (_values.contains(QLatin1String(used)))
            return false;
    }
    return true;
}

QCoro::Task<Result<void>> SettingsStore::setWelcomeSeen(bool seen)
{
    // Setting it to false removes the key instead of storing false.
    co_return co_await _put(kWelcomeSeen, seen ? QJsonValue(true) : QJsonValue(QJsonValue::Undefined));
}

std::optional<QString> SettingsStore::cameraId() const { return _text(kCamera); }

QCoro::Task<Result<void>> SettingsStore::setCameraId(std::optional<QString> id)
{
    co_return co_await _put(kCamera, textOrRemove(id));
}

std::optional<QString> SettingsStore::micId() const { return _text(kMic); }

QCoro::Task<Result<void>> SettingsStore::setMicId(std::optional<QString> id)
{
    co_return co_await _put(kMic, textOrRemove(id));
}

std::optional<QString> SettingsStore::netMicId() const { return _text(kNetMic); }

QCoro::Task<Result<void>> SettingsStore::setNetMicId(std::optional<QString> id)
{
    co_return co_await _put(kNetMic, textOrRemove(id));
}

QList<NetworkCamera> SettingsStore::networkCameras() const
{
    QList<NetworkCamera> cameras;
    for (const QString &entry : _texts(kNetworkCameras)) {
        if (auto camera = NetworkCamera::decode(entry))
            cameras.append(std::move(*camera));
    }
    return cameras;
}

QCoro::Task<Result<void>> SettingsStore::setNetworkCameras(QList<NetworkCamera> cameras)
{
    QStringList entries;
    for (const NetworkCamera &camera : cameras)
        entries.append(camera.encode());
    co_return co_await _put(kNetworkCameras, QJsonArray::fromStringList(entries));
}

std::optional<QString> SettingsStore::qualityId() const { return _text(kQuality); }

QCoro::Task<Result<void>> SettingsStore::setQualityId(QString name)
{
    co_return co_await _put(kQuality, name);
}

QSet<QString> SettingsStore::enabledDestinations() const
{
    const QStringList ids = _texts(kEnabledDestinations);
    return QSet<QString>(ids.begin(), ids.end());
}

QCoro::Task<Result<void>> SettingsStore::setEnabledDestinations(QSet<QString> ids, RefusalLog refusals)
{
    // Sorted because a set has no stable order; this keeps the stored array the same for the same
    // ids.
    QStringList sorted(ids.begin(), ids.end());
    sorted.sort();
    co_return co_await _put(kEnabledDestinations, QJsonArray::fromStringList(sorted), refusals);
}

QList<SavedDestination> SettingsStore::customDestinations() const
{
    QList<SavedDestination> destinations;
    for (const QString &entry : _texts(kCustomDestinations)) {
        if (auto destination = SavedDestination::decode(entry))
            destinations.append(std::move(*destination));
    }
    return destinations;
}

QCoro::Task<Result<void>> SettingsStore::setCustomDestinations(QList<SavedDestination> destinations,
                                                               RefusalLog refusals)
{
    QStringList entries;
    for (const SavedDestination &destination : destinations)
        entries.append(destination.encode());
    co_return co_await _put(kCustomDestinations, QJsonArray::fromStringList(entries), refusals);
}

// Bonding is on by default.
bool SettingsStore::bondingEnabled() const { return _flag(kBonding, true); }

QCoro::Task<Result<void>> SettingsStore::setBondingEnabled(bool on)
{
    co_return co_await _put(kBonding, on);
}

bool SettingsStore::recordEnabled() const { return _flag(kRecord, false); }

QCoro::Task<Result<void>> SettingsStore::setRecordEnabled(bool on)
{
    co_return co_await _put(kRecord, on);
}

bool SettingsStore::privateTest() const { return _flag(kPrivateTest, false); }

QCoro::Task<Result<void>> SettingsStore::setPrivateTest(bool on)
{
    co_return co_await _put(kPrivateTest, on);
}

QString SettingsStore::lastTitle() const { return _text(kLastTitle).value_or(QString()); }

QCoro::Task<Result<void>> SettingsStore::setLastTitle(QString title)
{
    co_return co_await _put(kLastTitle, title);
}

std::optional<QString> SettingsStore::overlayJson() const { return _text(kOverlayStyle); }

QCoro::Task<Result<void>> SettingsStore::setOverlayJson(QString json)
{
    co_return co_await _put(kOverlayStyle, json);
}

std::optional<EncoderChoice> SettingsStore::encoderChoice() const
{
    const std::optional<QString> encoder = _text(kEncoder);
    const std::optional<QString> ffmpeg = _text(kEncoderFfmpeg);
    // Both keys must hold texts; one without the other gives no choice.
    if (!encoder || !ffmpeg)
        return std::nullopt;
    return EncoderChoice{.ffmpegName = *encoder, .ffmpegVersion = *ffmpeg};
}

QCoro::Task<Result<void>> SettingsStore::setEncoderChoice(EncoderChoice choice)
{
    // When this put is accepted, both keys join the same due write, so the future awaited below
    // also covers this key.
    _put(kEncoder, choice.ffmpegName);
    co_return co_await _put(kEncoderFfmpeg, choice.ffmpegVersion);
}

std::optional<QString> SettingsStore::gpsSource() const { return _text(kOverlayGps); }

QCoro::Task<Result<void>> SettingsStore::setGpsSource(std::optional<QString> source)
{
    co_return co_await _put(kOverlayGps, textOrRemove(source));
}

QString SettingsStore::logDevice()
{
    if (auto stored = _text(kLogDevice))
        return *stored;
    // Two random 32-bit words make 8 bytes, which become a 16-character hex text.
    quint32 words[2];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray bytes(reinterpret_cast<const char *>(words), sizeof words);
    const QString device = QString::fromLatin1(bytes.toHex());
    // Stored without waiting for the write.
    _put(kLogDevice, device);
    return device;
}

} // namespace beamup
