/*
 * Keeps the secret map in one encrypted file and lets only one public operation run at a time,
 * through a queue of turns. Each of read, write and remove first waits for its turn. `_load` then
 * reads and decrypts the file once, which sets the state to fresh, open, blocked or damaged. The
 * map in `_values` and the key in `_key` are the state every later call shares. Writes go through
 * `_prepareWrite`, which sets a damaged file aside and picks a key for a fresh store, and then
 * `_save` seals the whole new map and replaces the file.
 */
#include "services/secure_store.h"

#include "core/log.h"
#include "platform/app_folders.h"
#include "platform/key_file_provider.h"
#include "platform/keyring_key_provider.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSaveFile>

#include <sodium.h>

namespace beamup {

namespace {

const QString kTag = QStringLiteral("secure");

// The file: header (magic, version, key holder), nonce, then the secretbox of the header again
// followed by the values as a JSON object. The header is repeated inside so it is authenticated.
constexpr char kMagic[4] = {'B', 'M', 'S', 'C'};
constexpr quint8 kVersion = 1;
// Six bytes: the four magic bytes, then the version at offset 4 and the key holder at offset 5,
// the offsets `_load` reads them at.
constexpr qsizetype kHeaderBytes = sizeof kMagic + 2;
// With libsodium's secretbox these are 24 and 16 bytes, so a readable file is at least 6 + 24 + 16
// = 46 bytes.
constexpr qsizetype kNonceBytes = crypto_secretbox_NONCEBYTES;
constexpr qsizetype kMacBytes = crypto_secretbox_MACBYTES;

// `_save` writes these bytes in clear and again at the start of the plaintext, and `_load`
// requires the two copies to match.
QByteArray header(KeyHolder holder)
{
    QByteArray bytes(kMagic, sizeof kMagic);
    bytes.append(static_cast<char>(kVersion));
    bytes.append(static_cast<char>(holder));
    return bytes;
}

// Any other holder byte marks the file as not in this format, which `_load` treats as damaged, not
// blocked.
bool knownHolder(quint8 value)
{
    return value == static_cast<quint8>(KeyHolder::keyFile) || value == static_cast<quint8>(KeyHolder::keyring);
}

// The buffer is zeroed through libsodium before it is cleared, so plaintext does not linger in
// memory.
void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        sodium_memzero(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

// The values of a decrypted JSON object; none when it is not an object of texts.
std::optional<QMap<QString, QString>> valuesOf(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QMap<QString, QString> values;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // One non-text value rejects the whole object: {"a":"x","b":1} gives none, and `_load`
        // reports unreadable content.
        if (!it.value().isString())
            return std::nullopt;
        values.insert(it.key(), it.value().toString());
    }
    return values;
}

// `_chooseKey` tries the providers in this order, so a new file prefers the keyring and falls back
// to the key file.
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
    // sodium_init returns 1 when libsodium is already set up, so building several stores does not
    // trip this check.
    if (sodium_init() < 0)
        qFatal("libsodium cannot start");
}

SecureStore::~SecureStore() = default;

QString SecureStore::filePath() const
{
    return QDir(_folder).filePath(QString::fromLatin1(kFileName));
}

bool SecureStore::TurnAwaiter::await_ready() const noexcept
{
    if (store->_busy)
        return false;
    store->_busy = true;
    return true;
}

void SecureStore::TurnAwaiter::await_suspend(std::coroutine_handle<> waiting) const
{
    store->_waiting.push_back(waiting);
}

void SecureStore::_endTurn()
{
    // While a caller waits, `_busy` stays raised as the turn is handed over, so an operation
    // arriving before the queued resume still queues behind it.
    if (_waiting.empty()) {
        _busy = false;
        return;
    }
    // The turn passes on from the event loop, not from inside the operation that ends.
    const std::coroutine_handle<> next = _waiting.front();
    _waiting.pop_front();
    QMetaObject::invokeMethod(this, [next] { next.resume(); }, Qt::QueuedConnection);
}

QCoro::Task<std::optional<QString>> SecureStore::read(QString key)
{
    // `self` is checked after each suspension, because the store may have been destroyed while the
    // operation waited.
    QPointer self(this);
    const Turn turn = co_await _takeTurn();
    co_await _load();
    if (!self)
        co_return std::nullopt;
    if (_state == State::blocked || _state == State::damaged) {
        Log::e(kTag, QStringLiteral("read %1 failed: %2").arg(key, _problem.toString()));
        co_return std::nullopt;
    }
    const auto found = _values.constFind(key);
    if (found == _values.cend())
        co_return std::nullopt;
    // Masking the value before returning it hides it in every later log line.
    Log::addSecret(*found);
    co_return *found;
}

QCoro::Task<> SecureStore::write(QString key, QString value)
{
    QPointer self(this);
    // The value is masked before waiting for the turn, so it stays hidden even when the write
    // fails.
    Log::addSecret(value);
    const Turn turn = co_await _takeTurn();
    const Result<void> ready = co_await _prepareWrite();
    if (!self)
        co_return;
    if (!ready) {
        Log::e(kTag, QStringLiteral("write %1 failed: %2").arg(key, ready.error().toString()));
        co_return;
    }
    // The change is made on a copy, and `_values` is replaced only after `_save` succeeds, so the
    // map keeps matching the file.
    QMap<QString, QString> next = _values;
    next.insert(key, value);
    if (const Result<void> saved = _save(next); !saved) {
        Log::e(kTag, QStringLiteral("write %1 failed: %2").arg(key, saved.error().toString()));
        co_return;
    }
    _values = std::move(next);
}

QCoro::Task<> SecureStore::remove(QString key)
{
    QPointer self(this);
    const Turn turn = co_await _takeTurn();
    co_await _load();
    if (!self)
        co_return;
    if (_state == State::blocked || _state == State::damaged) {
        Log::e(kTag, QStringLiteral("delete %1 failed: %2").arg(key, _problem.toString()));
        co_return;
    }
    // An absent key returns without saving, so removing from a fresh store creates no file.
    if (!_values.contains(key))
        co_return;
    QMap<QString, QString> next = _values;
    next.remove(key);
    if (const Result<void> saved = _save(next); !saved) {
        Log::e(kTag, QStringLiteral("delete %1 failed: %2").arg(key, saved.error().toString()));
        co_return;
    }
    _values = std::move(next);
}

SecretKeyProvider *SecureStore::_provider(KeyHolder holder) const
{
    for (const auto &provider : _providers) {
        if (provider->holder() == holder)
            return provider.get();
    }
    return nullptr;
}

// The key and map are dropped too, so nothing from a half-read file is used afterwards.
void SecureStore::_block(State state, QString problem, std::optional<QString> detail)
{
    _state = state;
    _problem = Err::of(std::move(problem), {.detail = std::move(detail)}).error();
    _values.clear();
    _key = SecretKey();
}

QCoro::Task<> SecureStore::_load()
{
    // Only the first call reads the file. Nothing here leaves the blocked state, so a blocked
    // store stays blocked for its whole life.
    if (_state != State::unloaded)
        co_return;
    QPointer self(this);
    QFile file(filePath());
    if (!file.exists()) {
        _state = State::fresh;
        co_return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        _block(State::blocked, QStringLiteral("the secrets file cannot be read"), file.errorString());
        co_return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    // A file that is too short, has the wrong magic or an unknown holder byte is damaged. A known
    // format with another version is blocked instead, so it is never set aside.
    if (bytes.size() < kHeaderBytes + kNonceBytes + kMacBytes || !bytes.startsWith(QByteArray(kMagic, sizeof kMagic))
        || !knownHolder(static_cast<quint8>(bytes.at(sizeof kMagic + 1)))) {
        _block(State::damaged, QStringLiteral("the secrets file is damaged (not in the expected form)"));
        co_return;
    }
    if (static_cast<quint8>(bytes.at(sizeof kMagic)) != kVersion) {
        _block(State::blocked, QStringLiteral("the secrets file has a version this program does not know"));
        co_return;
    }
    // A known holder with no matching provider among `_providers` blocks the store instead of
    // making a new key.
    const auto holder = static_cast<KeyHolder>(bytes.at(sizeof kMagic + 1));
    SecretKeyProvider *provider = _provider(holder);
    if (!provider) {
        _block(State::blocked, QStringLiteral("the key of the secrets file is held where this program does not look"));
        co_return;
    }
    const QString holderName = provider->name();
    // A provider error and a missing key both block the store, so an existing file is never
    // resealed under a new key.
    Result<std::optional<SecretKey>> found = co_await provider->key();
    if (!self)
        co_return;
    if (!found) {
        _block(State::blocked,
               QStringLiteral("the key of the secrets file is unavailable (%1: %2)").arg(holderName, found.error().message),
               found.error().detail);
        co_return;
    }
    if (!*found) {
        _block(State::blocked, QStringLiteral("the key of the secrets file is missing from the %1").arg(holderName));
        co_return;
    }
    SecretKey key = std::move(**found);
    // For example, in a 100-byte file bytes 0–5 are the header and 6–29 the nonce. The 70 sealed
    // bytes that follow open to 54 bytes: the 6-byte header and 48 bytes of JSON.
    const QByteArray nonce = bytes.mid(kHeaderBytes, kNonceBytes);
    const QByteArray sealed = bytes.mid(kHeaderBytes + kNonceBytes);
    QByteArray plain(sealed.size() - kMacBytes, Qt::Uninitialized);
    const bool opened = crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()),
                                                   reinterpret_cast<const unsigned char *>(sealed.constData()),
                                                   static_cast<unsigned long long>(sealed.size()),
                                                   reinterpret_cast<const unsigned char *>(nonce.constData()),
                                                   key.data())
                        == 0;
    std::optional<QMap<QString, QString>> values;
    // A header changed outside the seal makes the load fail here even when the box opens.
    if (opened && plain.startsWith(bytes.left(kHeaderBytes)))
        values = valuesOf(plain.mid(kHeaderBytes));
    wipe(plain);
    // Both cases mark the file damaged, so the next write sets it aside; only the messages differ.
    if (!values) {
        _block(State::damaged, opened ? QStringLiteral("the secrets file is damaged (unreadable content)")
                                      : QStringLiteral("the secrets file failed authentication"));
        co_return;
    }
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
        // These refuse with the recorded problem and leave the existing file untouched.
        co_return std::unexpected(_problem);
    case State::damaged:
        // When the rename fails, the write fails and the damaged file stays where it is.
        if (Result<void> kept = _setAside(); !kept)
            co_return kept;
        _state = State::fresh;
        [[fallthrough]];
    case State::fresh:
        // A fresh store, or a damaged one now set aside, gets a key from `_chooseKey` and opens
        // with an empty map.
        co_return co_await _chooseKey();
    case State::open:
        co_return Ok();
    }
    co_return Ok();
}

// Keeps a damaged file under a new name before a write replaces it.
Result<void> SecureStore::_setAside()
{
    // The name carries the UTC time to the second. If that name is taken, -2, -3 and so on are
    // appended until a free name is found.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'hhmmss"));
    QString kept = filePath() + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(kept); ++n)
        kept = filePath() + QStringLiteral(".damaged-") + stamp + u'-' + QString::number(n);
    if (!QFile::rename(filePath(), kept))
        return Err::of(QStringLiteral("the damaged secrets file cannot be kept aside"));
    Log::w(kTag, QStringLiteral("%1; kept as %2, starting a new one").arg(_problem.message, QFileInfo(kept).fileName()));
    return Ok();
}

// The key of a new file: the first provider that has one or can make one.
QCoro::Task<Result<void>> SecureStore::_chooseKey()
{
    QPointer self(this);
    QStringList refusals;
    // A provider that errors is skipped with its reason noted; one that answers with no key is
    // asked to create one.
    for (std::size_t i = 0; i < _providers.size(); ++i) {
        SecretKeyProvider *provider = _providers[i].get();
        const QString name = provider->name();
        const KeyHolder holder = provider->holder();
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
                continue;
            }
            key = std::move(*made);
        }
        // Only when an earlier provider refused is the warning logged, naming where the key went
        // and why the others failed.
        if (!refusals.isEmpty())
            Log::w(kTag, QStringLiteral("the secrets key is kept in the %1 (%2)").arg(name, refusals.join(QStringLiteral("; "))));
        _key = std::move(key);
        _holder = holder;
        // A new key means a new file, so no values of a damaged file are carried over.
        _values.clear();
        _state = State::open;
        co_return Ok();
    }
    // This is reached only when every provider refused; all their reasons go into the detail.
    co_return Err::of(QStringLiteral("no place to keep the secrets key"), {.detail = refusals.join(QStringLiteral("; "))});
}

Result<void> SecureStore::_save(const QMap<QString, QString> &values)
{
    // Owner-only permissions are set only on a folder made here; an existing folder keeps its own
    // permissions.
    if (!QDir(_folder).exists()) {
        if (!QDir().mkpath(_folder))
            return Err::of(QStringLiteral("the secrets file cannot be saved (no folder)"));
        QFile::setPermissions(_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QJsonObject object;
    for (auto it = values.begin(); it != values.end(); ++it)
        object.insert(it.key(), it.value());
    const QByteArray head = header(_holder);
    QByteArray plain = head + QJsonDocument(object).toJson(QJsonDocument::Compact);
    // Each save draws a new random nonce, so one key never seals two files with the same nonce.
    QByteArray nonce(kNonceBytes, Qt::Uninitialized);
    randombytes_buf(nonce.data(), static_cast<size_t>(nonce.size()));
    QByteArray sealed(plain.size() + kMacBytes, Qt::Uninitialized);
    crypto_secretbox_easy(reinterpret_cast<unsigned char *>(sealed.data()),
                          reinterpret_cast<const unsigned char *>(plain.constData()),
                          static_cast<unsigned long long>(plain.size()),
                          reinterpret_cast<const unsigned char *>(nonce.constData()),
                          _key.data());
    wipe(plain);

    // QSaveFile replaces the target only on commit, so a failed write leaves the earlier file in
    // place.
    QSaveFile file(filePath());
    bool written = file.open(QIODevice::WriteOnly);
    written = written && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write counts as a failure; every header, nonce and sealed byte must be written
    // before the commit.
    written = written && file.write(head + nonce + sealed) == head.size() + nonce.size() + sealed.size();
    if (!written || !file.commit())
        return Err::of(QStringLiteral("the secrets file cannot be saved"), {.detail = file.errorString()});
    return Ok();
}

} // namespace beamup
