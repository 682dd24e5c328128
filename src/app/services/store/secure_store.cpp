/*
 * Keeps the application's secrets as a map of texts in one file, encrypted and authenticated with
 * libsodium's secretbox under a key held by one of the key providers. `read`, `write` and `remove`
 * run one at a time: each awaits a turn from `TurnAwaiter`, waits in `_waiting` while another
 * holds it, and passes it on through `_endTurn` and `_passTurn` when its `Turn` is destroyed. The
 * first operation loads the file through `_load`, which checks the header, asks the provider the
 * header names for the key, opens the box and parses the JSON, or else enters the blocked or
 * damaged state. A write goes through `_prepareWrite`, which sets a damaged file aside and chooses
 * a key for a new file, then `_save` encrypts the whole map again. `problem` reports the load
 * problem first, else the last failed save.
 */
#include "services/store/secure_store.h"

#include "core/log.h"
#include "platform/app_folders.h"
#include "platform/atomic_file.h"
#include "platform/key_file_provider.h"
#include "platform/keyring_key_provider.h"
#include "services/store/cannot_save.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

#include <sodium.h>

namespace beamup {

namespace {

// The log tag of every message this store writes.
const QString kTag = QStringLiteral("secure");

// The file: header (magic, version, key holder), nonce, then the secretbox of the header again
// followed by the values as a JSON object. The header is repeated inside so it is authenticated.
constexpr char kMagic[4] = {'B', 'M', 'S', 'C'};
constexpr quint8 kVersion = 1;
// Four magic bytes, one version byte and one key-holder byte: 6 bytes.
constexpr qsizetype kHeaderBytes = sizeof kMagic + 2;
// With secretbox's 24-byte nonce and 16-byte MAC, the shortest file `_load` accepts is 6 + 24 + 16
// = 46 bytes.
constexpr qsizetype kNonceBytes = crypto_secretbox_NONCEBYTES;
constexpr qsizetype kMacBytes = crypto_secretbox_MACBYTES;

// Builds the 6-byte header: the magic, then the version, then the holder's enum value as one byte.
// It is written both in the clear and inside the sealed box.
QByteArray header(KeyHolder holder)
{
    QByteArray bytes(kMagic, sizeof kMagic);
    bytes.append(static_cast<char>(kVersion));
    bytes.append(static_cast<char>(holder));
    return bytes;
}

// Only these two holder bytes are accepted; `_load` treats any other value as a damaged file, not
// as a newer one.
bool knownHolder(quint8 value)
{
    return value == static_cast<quint8>(KeyHolder::keyFile) || value == static_cast<quint8>(KeyHolder::keyring);
}

// Zeroes the buffer before clearing it. `data()` detaches a shared array first, so only this
// copy's bytes are zeroed.
void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        sodium_memzero(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

// Zeroes this copy of the text; another holder of the same text keeps its own.
void wipe(QString &text)
{
    if (!text.isEmpty())
        sodium_memzero(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

// Each value is zeroed in place before the map is emptied, so the texts are overwritten rather
// than only released.
void wipe(QMap<QString, QString> &values)
{
    for (auto it = values.begin(); it != values.end(); ++it)
        wipe(it.value());
    values.clear();
}

const QString kOpenFailed = QStringLiteral("Beamup can't open your saved stream keys and sign-ins");
// Built on `kOpenFailed`, so the user sees one sentence that ends with the reason.
const QString kNewer = kOpenFailed + QStringLiteral(", because a newer version of Beamup saved them.");
const QString kDamaged = QStringLiteral("Beamup can't read your saved stream keys and sign-ins, because their file is damaged. "
                                        "Set up the destinations that need them again; the damaged file is kept aside.");

const QString kWhat = QStringLiteral("your stream keys and sign-ins");
const QString kNoKey = QStringLiteral("Beamup can't save your stream keys and sign-ins, because there is nowhere to keep "
                                      "the key that locks them.");

// The error of an operation that could not run because the store is being destroyed; it has no
// detail for the log.
AppError closing()
{
    return AppError{QStringLiteral("Beamup is closing, so this wasn't saved."), std::nullopt};
}

// The values of a decrypted JSON object; none when it is not an object of texts.
std::optional<QMap<QString, QString>> valuesOf(const QByteArray &json)
{
    // Any value that is not a string rejects the whole object. For example {"a":"x","b":1} gives
    // none, which `_load` treats as a damaged file.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QMap<QString, QString> values;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        values.insert(it.key(), it.value().toString());
    }
    return values;
}

// The order matters: `_chooseKey` tries the providers in this order, so a new file uses the
// keyring when it answers and the key file only after that.
std::vector<std::unique_ptr<SecretKeyProvider>> applicationProviders()
{
    std::vector<std::unique_ptr<SecretKeyProvider>> providers;
    providers.push_back(std::make_unique<KeyringKeyProvider>());
    providers.push_back(std::make_unique<KeyFileProvider>());
    return providers;
}

} // namespace

SecureStore::SecureStore(QObject *parent)
    : SecureStore(AppFolders::support(), applicationProviders(), parent)
{
}

SecureStore::SecureStore(QString folder, std::vector<std::unique_ptr<SecretKeyProvider>> providers, QObject *parent)
    : QObject(parent)
    , _folder(std::move(folder))
    , _providers(std::move(providers))
{
    // libsodium must be initialised before any other call into it. A negative result means it
    // can't be used at all; 0 or 1 both mean it is ready.
    if (sodium_init() < 0)
        qFatal("libsodium cannot start");
}

SecureStore::~SecureStore()
{
    // Each waiting operation gets its turn now, in order, and ends before this returns: none is
    // left waiting forever with its value.
    _closing = true;
    while (!_waiting.empty()) {
        const std::coroutine_handle<> next = _waiting.front();
        _waiting.pop_front();
        next.resume();
    }
    // The values are wiped only after the loop, because the operations it resumes may still read
    // or replace `_values`.
    wipe(_values);
}

// Only the last dot-separated part of the key is compared. "x.y.url" ends in "url" and is plain,
// "x.y.token" is secret, and a key with no dot is compared whole.
bool SecureStore::isSecret(const QString &key)
{
    static const QSet<QString> plain{
        QStringLiteral("url"),     QStringLiteral("label"),    QStringLiteral("savedAt"),
        QStringLiteral("usedAt"),  QStringLiteral("channel"),  QStringLiteral("streamId"),
        QStringLiteral("expires"), QStringLiteral("selected"), QStringLiteral("profilePublic"),
        QStringLiteral("issuedAt"),
    };
    return !plain.contains(key.section(u'.', -1));
}

// A file that can't be used takes precedence over a failed save, because every read and write
// fails anyway while that lasts.
std::optional<QString> SecureStore::problem() const
{
    if (_state == State::blocked || _state == State::damaged)
        return _problem.message;
    if (_saveProblem)
        return _saveProblem->message;
    return std::nullopt;
}

// Compares the sentence the user sees before and after the change, so `problemChanged` fires only
// when it differs. Nothing is emitted while a blocked state hides the save problem.
void SecureStore::_setSaveProblem(std::optional<AppError> problem)
{
    const std::optional<QString> before = this->problem();
    _saveProblem = std::move(problem);
    if (this->problem() != before)
        emit problemChanged();
}

QString SecureStore::filePath() const
{
    return QDir(_folder).filePath(QString::fromLatin1(kFileName));
}

// When no operation holds the turn, this one claims it at once and does not suspend; otherwise it
// suspends and is queued.
bool SecureStore::TurnAwaiter::await_ready() const noexcept
{
    if (store->_busy)
        return false;
    store->_busy = true;
    return true;
}

// Queued in the order the operations were called; `_passTurn` and the destructor resume them from
// the front.
void SecureStore::TurnAwaiter::await_suspend(std::coroutine_handle<> waiting) const
{
    store->_waiting.push_back(waiting);
}

void SecureStore::_endTurn()
{
    // While closing, the destructor hands out the turns.
    if (_closing)
        return;
    // With no one waiting, the store is free, and the next `_takeTurn` claims it without
    // suspending.
    if (_waiting.empty()) {
        _busy = false;
        return;
    }
    // The turn passes on from the event loop, not from inside the operation that ends. The next
    // operation stays in the queue until then, so the destructor still finds it.
    QMetaObject::invokeMethod(this, [this] { _passTurn(); }, Qt::QueuedConnection);
}

// Resumes the oldest waiting operation. `_busy` stays true, so that operation now holds the turn;
// when no one is waiting, the store becomes free.
void SecureStore::_passTurn()
{
    if (_waiting.empty()) {
        _busy = false;
        return;
    }
    const std::coroutine_handle<> next = _waiting.front();
    _waiting.pop_front();
    next.resume();
}

// While closing, unloaded, fresh and damaged stores would need a key lookup or key creation that
// can't be awaited any more. Open and blocked stores still answer, because they need no such
// await.
bool SecureStore::_tooLateFor() const
{
    return _closing && (_state == State::unloaded || _state == State::fresh || _state == State::damaged);
}

QCoro::Task<std::optional<QString>> SecureStore::read(QString key)
{
    // The store may be destroyed while an awaited key lookup is pending; `self` becomes null in
    // that case.
    QPointer self(this);
    // `turn` lives until the coroutine ends. Its destructor then hands the turn to the next
    // operation, on every return path.
    const Turn turn = co_await _takeTurn();
    if (_tooLateFor()) {
        Log::e(kTag, QStringLiteral("read %1 failed: %2").arg(key, closing().toString()));
        co_return std::nullopt;
    }
    co_await _load();
    // `_load` may have awaited a provider, and the store may have been destroyed during that
    // await.
    if (!self) {
        Log::e(kTag, QStringLiteral("read %1 failed: %2").arg(key, closing().toString()));
        co_return std::nullopt;
    }
    if (_state == State::blocked || _state == State::damaged) {
        Log::e(kTag, QStringLiteral("read %1 failed: %2").arg(key, _problem.toString()));
        co_return std::nullopt;
    }
    const auto found = _values.constFind(key);
    if (found == _values.cend())
        co_return std::nullopt;
    // From now on the log masks this value wherever it appears.
    if (isSecret(key))
        Log::addSecret(*found);
    co_return QString(*found);
}

QCoro::Task<Result<void>> SecureStore::write(QString key, QString value, RefusalLog refusals)
{
    QPointer self(this);
    // Masked before the first await, so the value stays hidden even when the write fails later.
    if (isSecret(key))
        Log::addSecret(value);
    // Logs the key and the error but never the value. It then wipes the coroutine's copy of the
    // value on every failure path.
    const auto failed = [&key, &value, refusals](const AppError &error) -> Result<void> {
        if (refusals == RefusalLog::byStore)
            Log::e(kTag, QStringLiteral("write %1 failed: %2").arg(key, error.toString()));
        wipe(value);
        return std::unexpected(error);
    };
    const Turn turn = co_await _takeTurn();
    if (_tooLateFor())
        co_return failed(closing());
    // This may rename a damaged file aside and may create a key for a new file.
    const Result<void> ready = co_await _prepareWrite();
    // `_prepareWrite` gives Ok when the store went away, so this check must come before `ready` is
    // tested.
    if (!self)
        co_return failed(closing());
    if (!ready)
        co_return failed(ready.error());
    // The change is saved from a copy. A failed save leaves `_values` matching what the file still
    // holds.
    QMap<QString, QString> next = _values;
    next.insert(key, value);
    if (const Result<void> saved = _save(next); !saved)
        co_return failed(saved.error());
    _values = std::move(next);
    co_return Ok();
}

QCoro::Task<Result<void>> SecureStore::remove(QString key, RefusalLog refusals)
{
    QPointer self(this);
    const auto failed = [&key, refusals](const AppError &error) -> Result<void> {
        if (refusals == RefusalLog::byStore)
            Log::e(kTag, QStringLiteral("delete %1 failed: %2").arg(key, error.toString()));
        return std::unexpected(error);
    };
    const Turn turn = co_await _takeTurn();
    if (_tooLateFor())
        co_return failed(closing());
    // A removal never chooses a key. A fresh store holds no values, so it returns Ok below without
    // writing a file.
    co_await _load();
    if (!self)
        co_return failed(closing());
    // Unlike a write, a removal does not set a damaged file aside; it fails.
    if (_state == State::blocked || _state == State::damaged)
        co_return failed(_problem);
    if (!_values.contains(key))
        co_return Ok();
    QMap<QString, QString> next = _values;
    next.remove(key);
    if (const Result<void> saved = _save(next); !saved)
        co_return failed(saved.error());
    _values = std::move(next);
    co_return Ok();
}

// Gives the first provider with this holder, or null when none is configured; `_load` then blocks
// the store.
SecretKeyProvider *SecureStore::_provider(KeyHolder holder) const
{
    for (const auto &provider : _providers) {
        if (provider->holder() == holder)
            return provider.get();
    }
    return nullptr;
}

// Wipes the values and drops the key, so a store that can't be used keeps no secret in memory. It
// emits unconditionally, because the state itself has changed.
void SecureStore::_block(State state, QString sentence, QString detail)
{
    _state = state;
    _problem = AppError{std::move(sentence), std::move(detail)};
    wipe(_values);
    _key = SecretKey();
    emit problemChanged();
}

QCoro::Task<> SecureStore::_load()
{
    // The file is read only once: every state other than unloaded is final for loading.
    if (_state != State::unloaded)
        co_return;
    QPointer self(this);
    QFile file(filePath());
    if (!file.exists()) {
        _state = State::fresh;
        co_return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        _block(State::blocked, kOpenFailed + QStringLiteral(", because their file can't be read: ") + filePath(),
               QStringLiteral("the secrets file cannot be read: ") + file.errorString());
        co_return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    // The size, magic and holder byte are checked before the version, so an unknown holder byte
    // makes the file damaged even when its version differs.
    if (bytes.size() < kHeaderBytes + kNonceBytes + kMacBytes || !bytes.startsWith(QByteArray(kMagic, sizeof kMagic))
        || !knownHolder(static_cast<quint8>(bytes.at(sizeof kMagic + 1)))) {
        _block(State::damaged, kDamaged, QStringLiteral("the secrets file is damaged (not in the expected form)"));
        co_return;
    }
    // An unknown version blocks the store instead of marking it damaged, so the file is never set
    // aside or overwritten.
    if (static_cast<quint8>(bytes.at(sizeof kMagic)) != kVersion) {
        _block(State::blocked, kNewer, QStringLiteral("the secrets file has a version this program does not know"));
        co_return;
    }
    const auto holder = static_cast<KeyHolder>(bytes.at(sizeof kMagic + 1));
    SecretKeyProvider *provider = _provider(holder);
    if (!provider) {
        _block(State::blocked, kNewer, QStringLiteral("the key of the secrets file is held where this program does not look"));
        co_return;
    }
    const QString holderName = provider->name();
    // The key can't be created here. An existing file with no key blocks the store, so a new key
    // never overwrites the file.
    Result<std::optional<SecretKey>> found = co_await provider->key();
    if (!self)
        co_return;
    if (!found) {
        _block(State::blocked,
               kOpenFailed + QStringLiteral(", because their key in the %1 can't be had: %2.").arg(holderName, found.error().message),
               QStringLiteral("the key of the secrets file is unavailable (%1: %2)").arg(holderName, found.error().toString()));
        co_return;
    }
    if (!*found) {
        _block(State::blocked,
               kOpenFailed + QStringLiteral(", because the key that unlocks them is missing or damaged (%1).").arg(holderName),
               QStringLiteral("the key of the secrets file is missing from the %1").arg(holderName));
        co_return;
    }
    SecretKey key = std::move(**found);
    // After the 6-byte header, the next 24 bytes are the nonce and the rest is the sealed box.
    const QByteArray nonce = bytes.mid(kHeaderBytes, kNonceBytes);
    const QByteArray sealed = bytes.mid(kHeaderBytes + kNonceBytes);
    // This can't go negative: the size check above guarantees that `sealed` is at least MAC-sized.
    QByteArray plain(sealed.size() - kMacBytes, Qt::Uninitialized);
    const bool opened = crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()),
                                                   reinterpret_cast<const unsigned char *>(sealed.constData()),
                                                   static_cast<unsigned long long>(sealed.size()),
                                                   reinterpret_cast<const unsigned char *>(nonce.constData()),
                                                   key.data())
                        == 0;
    std::optional<QMap<QString, QString>> values;
    // The header inside the box must equal the one outside. A changed version or holder byte in
    // the clear is detected even though secretbox does not cover it.
    if (opened && plain.startsWith(bytes.left(kHeaderBytes)))
        values = valuesOf(plain.mid(kHeaderBytes));
    wipe(plain);
    if (!values) {
        // A box that opened but holds bad content and a box that failed authentication are both
        // treated as damaged; only the log detail differs.
        _block(State::damaged, kDamaged,
               opened ? QStringLiteral("the secrets file is damaged (unreadable content)")
                      : QStringLiteral("the secrets file failed authentication"));
        co_return;
    }
    // Only a fully verified load commits the values, key and holder and opens the store.
    _values = std::move(*values);
    _key = std::move(key);
    _holder = holder;
    _state = State::open;
}

QCoro::Task<Result<void>> SecureStore::_prepareWrite()
{
    QPointer self(this);
    co_await _load();
    if (!self)
        co_return Ok();
    switch (_state) {
    case State::unloaded:
    case State::blocked:
        co_return std::unexpected(_problem);
    // The damaged file is renamed aside first. If that fails, the write fails and the file stays
    // in place.
    case State::damaged:
        if (Result<void> kept = _setAside(); !kept)
            co_return kept;
        _state = State::fresh;
        // `problem()` no longer reports the damaged file, so the user is told that it changed.
        emit problemChanged();
        [[fallthrough]];
    case State::fresh:
        // A new file needs a key before `_save` can seal anything.
        co_return co_await _chooseKey();
    case State::open:
        co_return Ok();
    }
    co_return Ok();
}

// Keeps a damaged file under a new name before a write replaces it.
Result<void> SecureStore::_setAside()
{
    // A second rename within the same second gets "-2", then "-3", and so on, so no earlier copy
    // is replaced.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'hhmmss"));
    QString kept = filePath() + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(kept); ++n)
        kept = filePath() + QStringLiteral(".damaged-") + stamp + u'-' + QString::number(n);
    if (!QFile::rename(filePath(), kept)) {
        // The reason comes from what the folder refuses; when nothing is known it is "other".
        return _saveFailed(QStringLiteral("the damaged secrets file cannot be kept aside"),
                           AtomicFile::refusalAt(filePath()).value_or(AtomicFile::Refusal::other));
    }
    // Logs the damage detail that `_block` stored, with only the file name of the copy.
    Log::w(kTag, QStringLiteral("%1; kept as %2, starting a new one").arg(_problem.detail.value_or(QString()), QFileInfo(kept).fileName()));
    return Ok();
}

// The key of a new file: the first provider that has one or can make one.
QCoro::Task<Result<void>> SecureStore::_chooseKey()
{
    QPointer self(this);
    QStringList refusals;
    // A key file could not be written where the folder takes files: the disk had no room for it.
    bool keyFileUnwritten = false;
    for (std::size_t i = 0; i < _providers.size(); ++i) {
        SecretKeyProvider *provider = _providers[i].get();
        const QString name = provider->name();
        const KeyHolder holder = provider->holder();
        // Each provider is first asked for a key it already holds, and asked to create one only
        // when it has none. Its errors are collected and the next provider is tried.
        Result<std::optional<SecretKey>> found = co_await provider->key();
        if (!self)
            co_return Ok();
        if (!found) {
            refusals.append(name + QStringLiteral(": ") + found.error().toString());
            continue;
        }
        SecretKey key;
        if (*found) {
            key = std::move(**found);
        } else {
            Result<SecretKey> made = co_await provider->createKey();
            if (!self)
                co_return Ok();
            if (!made) {
                refusals.append(name + QStringLiteral(": ") + made.error().toString());
                // A key file that could not be written counts towards the disk-full case below.
                keyFileUnwritten = keyFileUnwritten || holder == KeyHolder::keyFile;
                continue;
            }
            key = std::move(*made);
        }
        // Logged only when an earlier provider refused, so the log explains why this holder was
        // used.
        if (!refusals.isEmpty())
            Log::w(kTag, QStringLiteral("the secrets key is kept in the %1 (%2)").arg(name, refusals.join(QStringLiteral("; "))));
        _key = std::move(key);
        _holder = holder;
        // A new key starts a new file, so no values from before it are kept.
        wipe(_values);
        _state = State::open;
        co_return Ok();
    }
    // The folder refuses files: that is why. Else a key file that it takes but that could not be
    // written found the disk full; else the holders refused the key.
    const QString detail = QStringLiteral("no place to keep the secrets key: ") + refusals.join(QStringLiteral("; "));
    if (const std::optional<AtomicFile::Refusal> refusal = AtomicFile::refusalAt(filePath()))
        co_return _saveFailed(detail, *refusal);
    if (keyFileUnwritten)
        co_return _saveFailed(detail, AtomicFile::Refusal::diskFull);
    // Neither the folder nor a full disk explains the failure. The providers' refusals go to the
    // log, and the user gets `kNoKey`.
    AppError problem{kNoKey, detail};
    _setSaveProblem(problem);
    co_return std::unexpected(std::move(problem));
}

Result<void> SecureStore::_save(const QMap<QString, QString> &values)
{
    QJsonObject object;
    for (auto it = values.begin(); it != values.end(); ++it)
        object.insert(it.key(), it.value());
    const QByteArray head = header(_holder);
    // Compact JSON after the header. For example, 100 bytes of JSON make a 106-byte plaintext and
    // a 152-byte file (6 + 24 + 106 + 16).
    QByteArray plain = head + QJsonDocument(object).toJson(QJsonDocument::Compact);
    QByteArray nonce(kNonceBytes, Qt::Uninitialized);
    // Every save draws a fresh random nonce, so two saves under the same key never reuse one.
    randombytes_buf(nonce.data(), static_cast<size_t>(nonce.size()));
    QByteArray sealed(plain.size() + kMacBytes, Qt::Uninitialized);
    crypto_secretbox_easy(reinterpret_cast<unsigned char *>(sealed.data()),
                          reinterpret_cast<const unsigned char *>(plain.constData()),
                          static_cast<unsigned long long>(plain.size()),
                          reinterpret_cast<const unsigned char *>(nonce.constData()),
                          _key.data());
    // Only the sealed bytes go to disk; the plaintext copy is zeroed at once.
    wipe(plain);

    if (const auto written = AtomicFile::write(filePath(), head + nonce + sealed); !written) {
        return _saveFailed(QStringLiteral("secrets.bin cannot be written (%1)").arg(written.error().detail),
                           written.error().refusal);
    }
    // A successful save clears any earlier save problem.
    _setSaveProblem(std::nullopt);
    return Ok();
}

std::unexpected<AppError> SecureStore::_saveFailed(const QString &detail, AtomicFile::Refusal refusal)
{
    // The sentence tells the user what the folder refused. It stays as `problem()` until a later
    // save succeeds.
    AppError problem{cannotSave(kWhat, refusal, filePath()), detail};
    _setSaveProblem(problem);
    return std::unexpected(std::move(problem));
}

} // namespace beamup
