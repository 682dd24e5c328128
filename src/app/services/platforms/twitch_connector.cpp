#include "services/platforms/twitch_connector.h"

#include "core/detach.h"

#include "core/app_config.h"
#include "core/log.h"
#include "core/stored_time.h"
#include "models/destination_preset.h"
#include "services/platforms/json_fields.h"
#include "services/store/secure_store.h"

#include <QJsonArray>

#include <algorithm>
#include <limits>

namespace beamup {

namespace {

const QString kNotSetUp = QStringLiteral("Twitch is not set up in this copy of the app.");
const QString kCouldntStart = QStringLiteral("Couldn't start Twitch sign-in. Please try again.");
const QString kNoInternet = QStringLiteral("Couldn't reach Twitch. Check your internet connection and try again.");
const QString kCouldntRead = QStringLiteral("Couldn't read your Twitch account. Please try again.");
const QString kRefused = QStringLiteral("Twitch sign-in was refused. Tap Connect to try again.");
const QString kCouldntFinish = QStringLiteral("Couldn't finish Twitch sign-in. Please try again.");
const QString kSignInTip = QStringLiteral(
    "Twitch will ask you to let the app see your stream key and set your stream title. It never sees your password.");
const QString kNeedsSignIn =
    QStringLiteral("Twitch needs you to sign in again. This happens after a month without streaming.");

const QString kNoPrivateTest = QStringLiteral("Twitch can't do a private test run.");
const QString kNoKey = QStringLiteral("Twitch wouldn't hand over the stream key. Reconnect Twitch and try again.");
const QString kSignInExpired = QStringLiteral("Your Twitch sign-in expired. Reconnect and try again.");
const QString kConnectFirst = QStringLiteral("Connect Twitch first.");
const QString kStopped = QStringLiteral("The Twitch broadcast was stopped.");
const QString kSlowToShow = QStringLiteral(
    "Twitch is taking longer than usual to show the stream. Check your channel to see whether you are live.");

const QString kDeviceGrant = QStringLiteral("urn:ietf:params:oauth:grant-type:device_code");

// The first entry of an answer's "data", or an empty object.
QJsonObject firstEntry(const QJsonObject &answer)
{
    return answer.value(QStringLiteral("data")).toArray().at(0).toObject();
}

// What an answer says went wrong: its "message", else its "error", else its status. Never the
// answer itself, which may hold a code or a key.
QString whyOf(const QJsonObject &answer)
{
    if (const auto message = nonEmptyTextOf(answer.value(QStringLiteral("message"))))
        return *message;
    if (const auto error = nonEmptyTextOf(answer.value(QStringLiteral("error"))))
        return *error;
    return QStringLiteral("HTTP %1 without a message").arg(answer.value(QStringLiteral("status")).toInt());
}

// Twitch couldn't be asked at all, or failed on its side: nothing said about the sign-in.
bool isUnreachable(const QJsonObject &answer)
{
    return TwitchConnector::isNetworkError(answer) || answer.value(QStringLiteral("status")).toInt() >= 500;
}

QJsonObject noToken()
{
    return {{QStringLiteral("error"), QStringLiteral("no token")}, {QStringLiteral("status"), 401}};
}


} // namespace

QString TwitchEndpoints::defaultIngest() { return DestinationPreset::twitch().server.value_or(QString()); }

bool TwitchEndpoints::areSafe() const
{
    return HttpRequest::isSafeBase(oauth) && HttpRequest::isSafeBase(helix) && HttpRequest::isSafeBase(web);
}

TwitchConnector::TwitchConnector(SecureStore &secureStore, Clock &clock, TwitchEndpoints endpoints, QObject *parent)
    : PlatformConnector(parent)
    , _store(secureStore, *this)
    , _clock(clock)
    , _endpoints(std::move(endpoints))
    , _http(new HttpClient(clock, kTimeLimit, this))
    , _deviceLogin(clock, kSlowDownStep)
{
    _http->setAnswerLimit(kAnswerLimit);
    _http->setJsonAnswers(true);
    if (!_endpoints.areSafe())
        Log::e(kTag, QStringLiteral("not used: the Twitch addresses must be https"));
    _notifyChanges();
}

std::optional<QString> TwitchConnector::accountLabel() const { return _displayName ? _displayName : _login; }

std::optional<QString> TwitchConnector::attentionMessage() const
{
    if (status() == ConnectionStatus::needsReconnect)
        return kNeedsSignIn;
    return std::nullopt;
}

bool TwitchConnector::isAvailable() const { return AppConfig::current().hasTwitch() && _endpoints.areSafe(); }

// --- Requests ---

QJsonObject TwitchConnector::_decode(const HttpReply &reply)
{
    const auto status = QStringLiteral("status");
    if (reply.body.trimmed().isEmpty())
        return {{status, reply.status}};
    const Result<QJsonValue> value = reply.json();
    if (!value)
        return {{QStringLiteral("error"), QStringLiteral("unreadable reply")}, {status, reply.status}};
    if (!value->isObject())
        return {{QStringLiteral("error"), QStringLiteral("unexpected reply")}, {status, reply.status}};

    QJsonObject answer = value->toObject();
    if (reply.status > 399 && !answer.contains(QStringLiteral("error"))) {
        answer.insert(QStringLiteral("error"), nonEmptyTextOf(answer.value(QStringLiteral("message")))
                                                   .value_or(QStringLiteral("HTTP %1").arg(reply.status)));
    }
    if (!answer.contains(status))
        answer.insert(status, reply.status);
    return answer;
}

QJsonObject TwitchConnector::_networkError(const AppError &error)
{
    return {{QStringLiteral("error"), QStringLiteral("network")},
            {QStringLiteral("message"), QStringLiteral("network: ") + error.detail.value_or(error.message)}};
}

bool TwitchConnector::isNetworkError(const QJsonObject &answer)
{
    return answer.value(QStringLiteral("message")).toString().startsWith(u"network:");
}

QString TwitchConnector::_clientId() const { return AppConfig::current().twitchClientId.value_or(QString()); }

HttpHeaders TwitchConnector::_headers(const QString &token) const
{
    return {{"Authorization", "Bearer " + token.toUtf8()}, {"Client-Id", _clientId().toUtf8()}};
}

QUrl TwitchConnector::_oauth(const QString &path) const
{
    return QUrl(_endpoints.oauth.toString(QUrl::StripTrailingSlash) + path);
}

QUrl TwitchConnector::_helix(const QString &resource) const
{
    return QUrl(_endpoints.helix.toString(QUrl::StripTrailingSlash) + u'/' + resource);
}

QUrl TwitchConnector::_channelPage() const
{
    return QUrl(_endpoints.web.toString(QUrl::StripTrailingSlash) + u'/' + _login.value_or(QString()));
}

QCoro::Task<QJsonObject> TwitchConnector::_post(QUrl address, HttpFields fields)
{
    const Result<HttpReply> reply = co_await _http->send(HttpRequest::form(std::move(address), fields));
    co_return reply ? _decode(*reply) : _networkError(reply.error());
}

QCoro::Task<QJsonObject> TwitchConnector::_helixGet(QString resource, HttpFields query)
{
    HttpRequest request = HttpRequest::plain("GET", _helix(resource), query);
    const HelixReply reply = co_await _helixSend(std::move(request));
    co_return reply ? _decode(*reply) : QJsonObject(reply.error());
}

QCoro::Task<QJsonObject> TwitchConnector::_helixPatch(HttpFields query, QJsonObject body)
{
    const QUrl address = HttpRequest::plain("PATCH", _helix(QStringLiteral("channels")), query).url;
    HttpRequest request = HttpRequest::json("PATCH", address, body);
    const HelixReply reply = co_await _helixSend(std::move(request));
    if (reply && reply->status == 204)
        co_return QJsonObject{{QStringLiteral("data"), QJsonValue::Null}};
    co_return reply ? _decode(*reply) : QJsonObject(reply.error());
}

QCoro::Task<TwitchConnector::HelixReply> TwitchConnector::_helixSend(HttpRequest request)
{
    const QPointer<TwitchConnector> self(this);
    const Token token = co_await _token();
    if (!self)
        co_return std::unexpected(noToken());
    if (!token)
        co_return std::unexpected(token.error());

    request.headers += _headers(*token);
    Result<HttpReply> reply = co_await _http->send(std::move(request));
    if (!reply)
        co_return std::unexpected(_networkError(reply.error()));
    co_return std::move(*reply);
}

// --- Tokens ---

QCoro::Task<TwitchConnector::Token> TwitchConnector::_token()
{
    if (_accessToken && _expiresAt && _clock.now() < _expiresAt->addSecs(-kExpiryMargin.count()))
        co_return Token(*_accessToken);
    co_return co_await _refresh();
}

QCoro::Task<TwitchConnector::Token> TwitchConnector::_refresh()
{
    if (!_refreshToken)
        co_return std::unexpected(noToken());

    const int account = _account;
    const QPointer<TwitchConnector> self(this);
    const HttpFields fields{{QStringLiteral("client_id"), _clientId()},
                            {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                            {QStringLiteral("refresh_token"), *_refreshToken}};
    const QJsonObject answer = co_await _post(_oauth(QStringLiteral("/oauth2/token")), fields);
    // Signed out, or signed in anew, meanwhile: these tokens belong to no one now.
    if (!self || account != _account)
        co_return std::unexpected(noToken());

    if (answer.contains(QStringLiteral("access_token"))) {
        // Tokens the store couldn't keep still serve this run; the store tells the user why.
        co_await _takeTokens(answer);
        if (!self || !_accessToken)
            co_return std::unexpected(noToken());
        co_return Token(*_accessToken);
    }
    const QString message = answer.value(QStringLiteral("message")).toString();
    if (isNetworkError(answer)) {
        // A short outage must not cost the sign-in: the old token is tried as it is.
        Log::w(kTag, QStringLiteral("refresh: ") + message);
        if (_accessToken)
            co_return Token(*_accessToken);
        co_return std::unexpected(answer);
    }
    Log::w(kTag, QStringLiteral("refresh refused: ") + message);
    co_return std::unexpected(noToken());
}

QCoro::Task<Result<void>> TwitchConnector::_takeTokens(QJsonObject answer)
{
    const QString access = answer.value(QStringLiteral("access_token")).toString();
    _accessToken = access;
    if (const auto refresh = nonEmptyTextOf(answer.value(QStringLiteral("refresh_token"))))
        _refreshToken = refresh;
    const std::optional<QString> refresh = _refreshToken;
    const QDateTime expiresAt = _clock.now().addSecs(secondsOf(answer.value(QStringLiteral("expires_in")), kTokenLifetime).count());
    _expiresAt = expiresAt;

    ConnectorStore::Values values{{kAccessKey, access}};
    if (refresh)
        values.append({kRefreshKey, *refresh});
    values.append({kExpiresKey, storedTime(expiresAt)});
    co_return co_await _store.put(std::move(values));
}

QCoro::Task<PlatformConnector::AccountRead> TwitchConnector::_loadAccount()
{
    const QPointer<TwitchConnector> self(this);
    const QJsonObject answer = co_await _helixGet(QStringLiteral("users"));
    if (!self)
        co_return AccountRead::unreachable;
    const QJsonArray data = answer.value(QStringLiteral("data")).toArray();
    if (data.isEmpty() || !data.first().isObject()) {
        if (isUnreachable(answer)) {
            Log::w(kTag, QStringLiteral("account not read: ") + whyOf(answer));
            co_return AccountRead::unreachable;
        }
        Log::w(kTag, QStringLiteral("account refused: ") + whyOf(answer));
        co_return AccountRead::refused;
    }
    const QJsonObject user = data.first().toObject();
    _userId = nonEmptyTextOf(user.value(QStringLiteral("id")));
    _login = nonEmptyTextOf(user.value(QStringLiteral("login")));
    _displayName = nonEmptyTextOf(user.value(QStringLiteral("display_name")));
    _notifyChanges();
    co_return _userId ? AccountRead::loaded : AccountRead::refused;
}

// --- Sign-in ---

QCoro::Task<Result<void>> TwitchConnector::connect()
{
    Result<void> signedIn = co_await _signIn();
    DeviceLogin::logEnd(kTag, signedIn);
    co_return signedIn;
}

QCoro::Task<Result<void>> TwitchConnector::_signIn()
{
    if (!isAvailable())
        co_return Err::of(kNotSetUp);

    const std::shared_ptr<DeviceCodePoll> signIn = _deviceLogin.begin();
    _beginSignIn();

    const QPointer<TwitchConnector> self(this);
    const HttpFields fields{{QStringLiteral("client_id"), _clientId()}, {QStringLiteral("scopes"), kScopes}};
    const QJsonObject device = co_await _post(_oauth(QStringLiteral("/oauth2/device")), fields);
    if (!self || !_deviceLogin.isCurrent(signIn))
        co_return Err::of(DeviceCodePoll::kCancelled);
    const std::optional<QString> deviceCode = nonEmptyTextOf(device.value(QStringLiteral("device_code")));
    if (!deviceCode) {
        _endSignIn(ConnectionStatus::disconnected);
        co_return Err::of(isNetworkError(device) ? kNoInternet : kCouldntStart,
                          {.detail = QStringLiteral("device: ") + whyOf(device)});
    }
    Log::addSecret(*deviceCode);

    const std::chrono::seconds lifetime = secondsOf(device.value(QStringLiteral("expires_in")), kDeviceLifetime);
    const std::chrono::seconds interval = secondsOf(device.value(QStringLiteral("interval")), kDeviceInterval);
    QUrl page(device.value(QStringLiteral("verification_uri")).toString());
    if (page.isEmpty() || !page.isValid())
        page = QUrl(_endpoints.web.toString(QUrl::StripTrailingSlash) + QStringLiteral("/activate"));
    if (!signIn->isCancelled()) {
        _setPrompt(DeviceCodePrompt{.tips = {kSignInTip},
                                    .userCode = device.value(QStringLiteral("user_code")).toString(),
                                    .verificationUri = page,
                                    .expiresAt = _clock.now().addSecs(lifetime.count())});
    }

    DeviceCodePoll::Ask ask = DeviceLogin::askOf(self, &TwitchConnector::_pollToken, *deviceCode);
    const Result<QJsonObject> granted = co_await signIn->run(interval, lifetime, std::move(ask));
    if (!self)
        co_return Err::of(DeviceCodePoll::kCancelled);
    // A newer sign-in took over: it owns the status and the prompt now.
    if (!_deviceLogin.isCurrent(signIn))
        co_return Err::of(DeviceCodePoll::kCancelled);
    if (!granted) {
        _endSignIn(ConnectionStatus::disconnected);
        co_return errorOf(granted);
    }

    ++_account;
    const Result<void> kept = co_await _takeTokens(*granted);
    if (!self || !_deviceLogin.isCurrent(signIn))
        co_return Err::of(DeviceCodePoll::kCancelled);
    if (!kept) {
        // A sign-in the secure store can't keep would be gone at the next start: it fails.
        _accessToken = std::nullopt;
        _refreshToken = std::nullopt;
        _expiresAt = std::nullopt;
        _endSignIn(ConnectionStatus::disconnected);
        co_return errorOf(kept);
    }
    const AccountRead account = co_await _loadAccount();
    if (!self || !_deviceLogin.isCurrent(signIn))
        co_return Err::of(DeviceCodePoll::kCancelled);
    if (account != AccountRead::loaded) {
        // The tokens stay stored: the next start tries them again.
        _endSignIn(ConnectionStatus::disconnected);
        co_return Err::of(kCouldntRead);
    }
    Log::i(kTag, QStringLiteral("connected as ") + _login.value_or(QString()));
    _endSignIn(ConnectionStatus::connected);
    co_return Ok();
}

QCoro::Task<DeviceCodePoll::Answer> TwitchConnector::_pollToken(QString deviceCode)
{
    using Kind = DeviceCodePoll::Answer::Kind;
    const HttpFields fields{{QStringLiteral("client_id"), _clientId()},
                            {QStringLiteral("scopes"), kScopes},
                            {QStringLiteral("device_code"), deviceCode},
                            {QStringLiteral("grant_type"), kDeviceGrant}};
    const QJsonObject answer = co_await _post(_oauth(QStringLiteral("/oauth2/token")), fields);
    if (answer.contains(QStringLiteral("access_token")))
        co_return DeviceCodePoll::Answer{.kind = Kind::granted, .granted = answer};

    // Twitch words its answer in "message"; a server that keeps to the device-grant standard
    // names it in "error" alone.
    const QString message = whyOf(answer);
    if (message.contains(u"authorization_pending"))
        co_return DeviceCodePoll::Answer{.kind = Kind::pending};
    if (message.startsWith(u"network:")) {
        Log::w(kTag, QStringLiteral("sign-in poll: ") + message);
        co_return DeviceCodePoll::Answer{.kind = Kind::pending};
    }
    if (message.contains(u"slow_down"))
        co_return DeviceCodePoll::Answer{.kind = Kind::slowDown};
    if (message.contains(u"expired"))
        co_return DeviceCodePoll::Answer{.kind = Kind::expired};
    const QString sentence = message.contains(u"denied") ? kRefused : kCouldntFinish;
    co_return DeviceCodePoll::Answer{.kind = Kind::failed,
                                     .error = AppError{sentence, QStringLiteral("token: ") + message, false}};
}

void TwitchConnector::cancelConnect() { _deviceLogin.cancel(); }

QCoro::Task<> TwitchConnector::restore()
{
    if (!isAvailable())
        co_return;
    const QPointer<TwitchConnector> self(this);
    const int account = _account;
    const QStringList keys{kAccessKey, kRefreshKey, kExpiresKey};
    const std::optional<QList<std::optional<QString>>> stored = co_await _store.read(keys);
    if (!self || !stored || account != _account)
        co_return;

    const std::optional<QString> &access = stored->at(0);
    const std::optional<QString> &refresh = stored->at(1);
    _accessToken = access && !access->isEmpty() ? access : std::nullopt;
    _refreshToken = refresh && !refresh->isEmpty() ? refresh : std::nullopt;
    _expiresAt = parseStoredTime(stored->at(2));
    if (!_accessToken && !_refreshToken)
        co_return;

    const AccountRead read = co_await _loadAccount();
    if (!self || account != _account)
        co_return;
    _restored(read, kTag);
}

QCoro::Task<> TwitchConnector::disconnect()
{
    const std::optional<QString> access = std::exchange(_accessToken, std::nullopt);
    const std::optional<QString> refresh = std::exchange(_refreshToken, std::nullopt);
    _expiresAt = std::nullopt;
    _userId = std::nullopt;
    _login = std::nullopt;
    _displayName = std::nullopt;
    ++_account;

    const QPointer<TwitchConnector> self(this);
    const QStringList keys{kAccessKey, kRefreshKey, kExpiresKey};
    co_await _store.forget(keys);
    if (!self)
        co_return;
    _setStatus(ConnectionStatus::disconnected);

    // Both tokens are revoked, so that neither works anywhere once the user signed out; side by
    // side, so that signing out waits at most one request's time limit.
    std::vector<QCoro::Task<>> revocations;
    for (const auto &token : {access, refresh}) {
        if (token)
            revocations.push_back(_revoke(*token));
    }
    for (QCoro::Task<> &revocation : revocations)
        co_await std::move(revocation);
}

QCoro::Task<> TwitchConnector::_revoke(QString token)
{
    const HttpFields fields{{QStringLiteral("client_id"), _clientId()}, {QStringLiteral("token"), token}};
    co_await _http->send(HttpRequest::form(_oauth(QStringLiteral("/oauth2/revoke")), fields));
}

// --- Broadcasts ---

QCoro::Task<Result<BroadcastStart>> TwitchConnector::beginBroadcast(BroadcastInfo info)
{
    if (info.privateTest)
        co_return Err::of(kNoPrivateTest);

    const QPointer<TwitchConnector> self(this);
    const int account = _account;
    const auto expired = [this, account]() -> Result<BroadcastStart> {
        // A sign-out or a new sign-in meanwhile has the last word on the status.
        if (account == _account) {
            _setStatus(ConnectionStatus::needsReconnect);
        }
        return Err::of(kSignInExpired, {.needsReconnect = true});
    };
    const auto noKey = [](const QJsonObject &answer) -> Result<BroadcastStart> {
        const QString why = QStringLiteral("no stream key: ") + whyOf(answer);
        Log::e(kTag, why);
        return Err::of(kNoKey, {.detail = why});
    };

    // A sign-in kept through an offline start reads its account now.
    if (!_userId && (_accessToken || _refreshToken)) {
        const AccountRead read = co_await _loadAccount();
        if (!self)
            co_return Err::of(kStopped);
        if (read == AccountRead::unreachable)
            co_return noKey(_networkError(AppError{QStringLiteral("account not read"), std::nullopt, false}));
    }
    if (!_userId)
        co_return expired();
    const Token token = co_await _token();
    if (!self)
        co_return Err::of(kStopped);
    if (!token) {
        if (isNetworkError(token.error()))
            co_return noKey(token.error());
        co_return expired();
    }

    const QString userId = *_userId;
    const QString title = info.title.trimmed();
    if (!title.isEmpty()) {
        const HttpFields query{{QStringLiteral("broadcaster_id"), userId}};
        const QJsonObject body{{QStringLiteral("title"), title}};
        const QJsonObject answer = co_await _helixPatch(query, body);
        if (!self)
            co_return Err::of(kStopped);
        if (answer.contains(QStringLiteral("error")) && !answer.contains(QStringLiteral("data")))
            Log::w(kTag, QStringLiteral("title not set: ") + whyOf(answer));
    }

    const HttpFields keyQuery{{QStringLiteral("broadcaster_id"), userId}};
    const QJsonObject answer = co_await _helixGet(QStringLiteral("streams/key"), keyQuery);
    if (!self)
        co_return Err::of(kStopped);
    const QString key = firstEntry(answer).value(QStringLiteral("stream_key")).toString();
    if (key.isEmpty()) {
        if (answer.value(QStringLiteral("status")).toInt() == 401) {
            Log::e(kTag, QStringLiteral("no stream key: ") + whyOf(answer));
            co_return expired();
        }
        co_return noKey(answer);
    }

    _live = true;
    ++_broadcast;
    BroadcastStart start;
    start.targets = {StreamTarget(id(), displayName(), _endpoints.ingest + key, false)};
    co_return start;
}

QCoro::Task<Result<void>> TwitchConnector::confirmLive()
{
    if (!_userId)
        co_return Err::of(kConnectFirst);

    const QString userId = *_userId;
    const int broadcast = _broadcast;
    const std::chrono::milliseconds deadline = _clock.elapsed() + kConfirmLimit;
    const HttpFields query{{QStringLiteral("user_id"), userId}};
    const QPointer<TwitchConnector> self(this);
    for (;;) {
        if (!_isCurrent(broadcast))
            co_return Err::of(kStopped);
        const QJsonObject answer = co_await _helixGet(QStringLiteral("streams"), query);
        if (!self || !_isCurrent(broadcast))
            co_return Err::of(kStopped);
        if (!answer.value(QStringLiteral("data")).toArray().isEmpty()) {
            Log::i(kTag, QStringLiteral("live at ") + _channelPage().toString());
            detach(_watchViewers(userId, broadcast), kTag, QStringLiteral("viewer watch"));
            co_return Ok();
        }
        if (_clock.elapsed() >= deadline)
            co_return Err::of(kSlowToShow);
        co_await _clock.sleep(kConfirmPoll, this);
        if (!self)
            co_return Err::of(kStopped);
    }
}

QCoro::Task<> TwitchConnector::_watchViewers(QString userId, int broadcast)
{
    const HttpFields query{{QStringLiteral("user_id"), userId}};
    const QPointer<TwitchConnector> self(this);
    while (self && _isCurrent(broadcast)) {
        const QJsonObject answer = co_await _helixGet(QStringLiteral("streams"), query);
        if (!self || !_isCurrent(broadcast))
            co_return;
        if (const std::optional<qint64> count = viewersOf(firstEntry(answer).value(QStringLiteral("viewer_count"))))
            emit viewerCount(static_cast<int>(std::min<qint64>(*count, std::numeric_limits<int>::max())));
        co_await _clock.sleep(viewerInterval, this);
    }
}

QCoro::Task<> TwitchConnector::endBroadcast()
{
    // Nothing to tell Twitch: the stream ends there when the encoder stops.
    _live = false;
    ++_broadcast;
    co_return;
}

} // namespace beamup
