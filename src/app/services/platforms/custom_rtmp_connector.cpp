#include "services/platforms/custom_rtmp_connector.h"

#include "core/log.h"
#include "core/stored_time.h"
#include "services/store/secure_store.h"

#include "rtmp_url.h"

#include <algorithm>

namespace beamup {

namespace {

const QString kTag = QStringLiteral("rtmp");

// A fresh key stays good this long after it was saved, the bound included.
constexpr qint64 kFreshKeyMs = 2 * 60 * 60 * 1000;

bool hasRtmpScheme(const QString &text)
{
    return text.startsWith(u"rtmp://", Qt::CaseInsensitive) || text.startsWith(u"rtmps://", Qt::CaseInsensitive);
}

bool isRtmpServer(const QString &text)
{
    if (text.isEmpty())
        return false;
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == u"rtmp" || url.scheme() == u"rtmps") && !url.host().isEmpty();
}

std::optional<QString> nonEmpty(std::optional<QString> text)
{
    if (text && text->isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

CustomRtmpConnector::CustomRtmpConnector(QString id, DestinationPreset preset, SecureStore &secureStore, Clock &clock,
                                         QObject *parent)
    : PlatformConnector(parent)
    , _id(std::move(id))
    , _preset(std::move(preset))
    , _store(secureStore, *this)
    , _clock(clock)
{
    _notifyChanges();
}

QString CustomRtmpConnector::newId(std::chrono::microseconds sinceEpoch)
{
    return QStringLiteral("rtmp_") + QString::number(sinceEpoch.count());
}

QString CustomRtmpConnector::joinUrl(const QString &server, const QString &key)
{
    if (server.endsWith(u'/'))
        return server + key;
    return server + u'/' + key;
}

QString CustomRtmpConnector::displayName() const { return _label.value_or(_preset.name); }

QString CustomRtmpConnector::namedInLog() const
{
    return _id + QStringLiteral(" \"") + displayName() + QStringLiteral("\" (") + _preset.kind + u')';
}

std::optional<QString> CustomRtmpConnector::accountLabel() const
{
    if (!_url)
        return std::nullopt;
    if (_preset.freshKey)
        return QStringLiteral("Asks for a new key each stream");
    if (!_label)
        return QStringLiteral("Stream key saved");
    return _preset.name;
}

QCoro::Task<Result<void>> CustomRtmpConnector::save(QString key, std::optional<QString> label,
                                                    std::optional<QString> server)
{
    const QString named = namedInLog();
    const Result<void> saved = co_await _save(std::move(key), std::move(label), std::move(server));
    // The log says which destination was refused and why, in this one line: its key is never
    // part of the reason.
    if (!saved)
        Log::w(kTag, named + QStringLiteral(" not saved: ") + saved.error().toString());
    co_return Result<void>(saved);
}

QCoro::Task<Result<void>> CustomRtmpConnector::_save(QString key, std::optional<QString> label,
                                                     std::optional<QString> server)
{
    QString serverText = _preset.server.value_or(server.value_or(QString())).trimmed();
    QString keyText = key.trimmed();

    // A whole push address in the key field: the server is everything up to its last "/", the
    // key what follows. A "/" in the address's query is part of the key.
    if (hasRtmpScheme(keyText)) {
        const qsizetype query = keyText.indexOf(u'?');
        const qsizetype cut = keyText.lastIndexOf(u'/', query < 0 ? -1 : query);
        if (cut > 8) {
            serverText = keyText.left(cut + 1);
            keyText = keyText.mid(cut + 1);
        }
    }

    if (serverText.size() > kMaxLength)
        co_return Err::of(kServerTooLong);
    if (keyText.size() > kMaxLength)
        co_return Err::of(kKeyTooLong);
    if (!isRtmpServer(serverText))
        co_return Err::of(QStringLiteral("That server address doesn't look right. It should start with rtmp:// or rtmps://"));
    if (keyText.isEmpty())
        co_return Err::of(QStringLiteral("Paste the stream key as well."));
    if (std::ranges::any_of(keyText, [](QChar c) { return c.isSpace(); })) {
        co_return Err::of(QStringLiteral("That stream key has a space in it, which usually means something extra got "
                                         "copied. Try copying just the key again."));
    }

    // FFmpeg knows its protocols by their names in lower case only.
    const qsizetype schemeEnd = serverText.indexOf(u':');
    serverText = serverText.left(schemeEnd).toLower() + serverText.mid(schemeEnd);
    // The send queue reads the push address so when the broadcast starts: one it can't send to
    // is refused now, in its words, which never repeat the address.
    if (const auto readable = RtmpUrl::read(joinUrl(serverText, keyText).toStdString()); !readable)
        co_return Err::of(QString::fromStdString(readable.error()));

    const std::optional<QString> savedLabel = nonEmpty(label.transform([](const QString &text) { return text.trimmed(); }));
    const QDateTime savedAt = _clock.now();
    _maskSecrets(serverText, keyText);
    const QPointer<CustomRtmpConnector> self(this);
    const ConnectorStore::Values values{{_urlKey(), serverText},
                        {_keyKey(), keyText},
                        {_labelKey(), savedLabel},
                        {_savedAtKey(), storedTime(savedAt)},
                        {_usedAtKey(), std::nullopt}};
    ++_savesRunning;
    const Result<void> stored = co_await _store.put(values, RefusalLog::byCaller);
    if (!self)
        co_return Result<void>(stored);
    --_savesRunning;
    // A key that isn't stored would be gone at the next start: the destination stays as it was.
    if (!stored) {
        emit saveEnded();
        co_return errorOf(stored);
    }
    _url = serverText;
    _key = keyText;
    _label = savedLabel;
    _savedAt = savedAt;
    _usedAt = std::nullopt;
    _setStatus(ConnectionStatus::connected);
    emit saveEnded();
    co_return Ok();
}

bool CustomRtmpConnector::needsFreshKey() const
{
    if (!_preset.freshKey)
        return false;
    if (!_usedAt && _savedAt && _savedAt->msecsTo(_clock.now()) <= kFreshKeyMs)
        return false;
    return true;
}

QCoro::Task<Result<void>> CustomRtmpConnector::connect()
{
    co_return Err::of(QStringLiteral("Paste your ") + _preset.name + QStringLiteral(" stream key to set this up."),
                      {.detail = QStringLiteral("stream-key destinations use save(), not connect()")});
}

QCoro::Task<> CustomRtmpConnector::restore()
{
    const QPointer<CustomRtmpConnector> self(this);
    const QStringList keys = _storeKeys();
    const std::optional<QList<std::optional<QString>>> stored = co_await _store.read(keys);
    if (!self || !stored)
        co_return;
    const QList<std::optional<QString>> &values = *stored;

    _url = nonEmpty(values[0]);
    // Kept in memory only: the store holds the old address until the next save.
    if (_url && _preset.kind == u"twitch" && QUrl(*_url) == QUrl(QString::fromLatin1(kLegacyTwitchIngest)))
        _url = DestinationPreset::twitch().server;
    _key = nonEmpty(values[1]);
    _label = nonEmpty(values[2]);
    _savedAt = parseStoredTime(values[3]);
    _usedAt = parseStoredTime(values[4]);
    if (_url && _key)
        _maskSecrets(*_url, *_key);
    _setStatus(_url && _key ? ConnectionStatus::connected : ConnectionStatus::disconnected);
}

QCoro::Task<> CustomRtmpConnector::disconnect()
{
    _url = std::nullopt;
    _key = std::nullopt;
    _label = std::nullopt;
    _notifyChanges();
    const QPointer<CustomRtmpConnector> self(this);
    ConnectorStore::Values values;
    for (const QString &key : _storeKeys())
        values.append({key, std::nullopt});
    co_await _store.put(values);
    if (!self)
        co_return;
    _savedAt = std::nullopt;
    _usedAt = std::nullopt;
    _setStatus(ConnectionStatus::disconnected);
}

QCoro::Task<Result<BroadcastStart>> CustomRtmpConnector::beginBroadcast(BroadcastInfo)
{
    if (!_url || !_key)
        co_return Err::of(displayName() + QStringLiteral(" is not set up yet."));
    // Saved before saves refused them: no ingest would take them, and FFmpeg can't be started
    // with an address this long.
    if (_url->size() > kMaxLength)
        co_return Err::of(kServerTooLong);
    if (_key->size() > kMaxLength)
        co_return Err::of(kKeyTooLong);

    BroadcastStart start;
    start.targets = {StreamTarget(_id, displayName(), joinUrl(*_url, *_key), _preset.upright)};
    if (_preset.openOnLive && !_preset.freshKey)
        start.openAfterStart = {*_preset.openOnLive};
    start.waitingMessage = _preset.pressHint;
    if (_preset.openOnLive)
        start.link = _preset.openOnLive;
    else if (_preset.freshKey)
        start.link = _preset.setupPage;

    if (_preset.freshKey) {
        _usedAt = _clock.now();
        const ConnectorStore::Values values{{_usedAtKey(), storedTime(*_usedAt)}};
        co_await _store.put(values);
    }
    co_return start;
}

QCoro::Task<Result<void>> CustomRtmpConnector::confirmLive() { co_return Ok(); }

QCoro::Task<> CustomRtmpConnector::endBroadcast() { co_return; }

QStringList CustomRtmpConnector::_storeKeys() const
{
    return {_urlKey(), _keyKey(), _labelKey(), _savedAtKey(), _usedAtKey()};
}

void CustomRtmpConnector::_maskSecrets(const QString &url, const QString &key)
{
    // The push address too: a key too short to be masked alone is masked with its address.
    Log::addSecret(key);
    Log::addSecret(joinUrl(url, key));
}

} // namespace beamup
