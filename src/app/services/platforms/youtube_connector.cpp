/*
 * Signs a user in to YouTube and calls its API on their behalf. connect opens Google's consent
 * page in the browser with a PKCE challenge, and a loopback listener waits for the redirect. The
 * returned code is exchanged at the token endpoint, and the new tokens are tried by reading the
 * user's channel before the refresh token and channel title go to the secure store. restore later
 * rebuilds the sign-in from the store and refreshes it. disconnect forgets it and revokes the
 * token. Every API call goes through _apiSend: it gets a fresh access token through _ensureAccess
 * and _refresh, repeats once on 401, and turns a refusal into a user message through _explain.
 * _account is raised by each sign-in and sign-out, so a result that arrives after either is
 * dropped, and each coroutine checks `self` after every co_await because the connector may be
 * deleted while it waits.
 */
#include "services/platforms/youtube_connector.h"

#include "core/app_config.h"
#include "core/log.h"
#include "platform/loopback_listener.h"
#include "services/net/pkce.h"
#include "services/platforms/json_fields.h"
#include "services/store/secure_store.h"

#include <QJsonArray>

namespace beamup {

namespace {

// connect returns kNotSetUp before it touches the status, so a refused connect leaves the
// connection as it was.
const QString kNotSetUp = QStringLiteral("YouTube is not set up in this copy of the app.");
const QString kDidntFinish = QStringLiteral("YouTube sign-in didn't finish. Please try again.");
const QString kSignInAgain = QStringLiteral("YouTube needs you to sign in again.");
const QString kNoInternet = QStringLiteral("Couldn't reach YouTube. Check your internet and try again.");

// Both are in seconds. _expiryFrom uses the default when a token answer has no expires_in that
// wholeOf accepts between 1 and kLongestLifetime.
constexpr qint64 kDefaultLifetime = 3600;
constexpr qint64 kLongestLifetime = 24 * 3600;
// An access token this close to its end is refreshed before it is used.
constexpr qint64 kExpiryMargin = 60;

} // namespace

// The default _chatOpener reads _endpoints, _clock and _timings, so those members must be declared
// before it in the class to be set when it is built.
YouTubeConnector::YouTubeConnector(UrlOpener openUrl, SecureStore &secureStore, Options options, QObject *parent)
    : PlatformConnector(parent)
    , _store(secureStore, *this)
    , _http(new HttpClient(*options.clock, options.timings.requestLimit, this))
    , _openUrl(std::move(openUrl))
    , _clock(*options.clock)
    , _timings(options.timings)
    , _endpoints(std::move(options.endpoints))
    , _chatOpener(options.chatOpener ? std::move(options.chatOpener)
                                     : youTubeChatOpener(_endpoints.chat, _clock, _timings.chatCall))
{
    // The longest answer is a page of the chat.
    _http->setAnswerLimit(YouTubeChatPage::kLongest);
    _http->setJsonAnswers(true);
    // Unsafe addresses don't stop construction: they are only logged here, and isAvailable and
    // connect refuse them later.
    if (!_endpoints.areSafe())
        Log::e(kTag, QStringLiteral("not used: the Google addresses must be https"));
    _notifyChanges();
}

std::optional<QString> YouTubeConnector::attentionMessage() const
{
    // Only a refused sign-in asks for attention; a disconnected or connecting state gives no
    // message.
    if (status() == ConnectionStatus::needsReconnect)
        return kSignInAgain;
    return std::nullopt;
}

// restore also depends on this, so a build without a Google client id starts disconnected even if
// a refresh token is stored.
bool YouTubeConnector::isAvailable() const { return AppConfig::current().youTubeOn() && _endpoints.areSafe(); }

QCoro::Task<Result<void>> YouTubeConnector::connect()
{
    if (!AppConfig::current().youTubeOn())
        co_return Err::of(kNotSetUp, {.detail = QStringLiteral("GOOGLE_CLIENT_ID missing")});
    if (!_endpoints.areSafe())
        co_return Err::of(kNotSetUp, {.detail = QStringLiteral("Google addresses are not https")});

    // The connector may be deleted while _signIn runs; `self` turns null then, and no member is
    // touched after that.
    const QPointer<YouTubeConnector> self(this);
    _setStatus(ConnectionStatus::connecting);
    const Result<void> result = co_await _signIn();
    if (!self)
        co_return result;
    // The prompt stays on screen until here, while the code is exchanged and the channel read.
    _setPrompt(std::nullopt);
    // The listener is closed and scheduled for deletion on success and failure alike, including
    // when it never listened, so every connect starts with a new one.
    if (_redirect) {
        _redirect->close();
        _redirect->deleteLater();
    }
    // A failed connect leaves the status disconnected, never needsReconnect; only a refresh or an
    // API refusal sets that.
    _setStatus(result ? ConnectionStatus::connected : ConnectionStatus::disconnected);
    co_return result;
}

QCoro::Task<Result<void>> YouTubeConnector::_signIn()
{
    const QPointer<YouTubeConnector> self(this);
    const AppConfig &config = AppConfig::current();
    // The verifier stays here and goes only to the token exchange; its challenge goes in the page
    // address. The state must come back with the redirect.
    const QString verifier = randomText(64);
    const QString state = randomText(24);
    Log::addSecret(verifier);

    auto *listener = new LoopbackListener(
        {.tag = kTag, .state = state, .signedInHeading = QStringLiteral("You're signed in to YouTube")}, _clock, this);
    // Kept in _redirect so that cancelConnect can reach it and connect can close it. A later
    // connect replaces it.
    _redirect = listener;
    if (const Result<void> listening = listener->listen(); !listening) {
        const QString failure = listening.error().detail.value_or(listening.error().message);
        Log::e(kTag, QStringLiteral("connect failed: ") + failure);
        co_return Err::of(kDidntFinish, {.detail = failure});
    }
    const QString redirectUri = listener->redirectUri();
    // Building a plain GET request is only a way to get the address with its query encoded.
    // access_type=offline and prompt=consent ask Google to return a refresh token, which _signIn
    // requires below.
    const QUrl page = HttpRequest::plain("GET", _endpoints.authorize,
                                         {
                                             {QStringLiteral("client_id"), *config.googleClientId},
                                             {QStringLiteral("redirect_uri"), redirectUri},
                                             {QStringLiteral("response_type"), QStringLiteral("code")},
                                             {QStringLiteral("scope"), kScope},
                                             {QStringLiteral("code_challenge"), pkceChallenge(verifier)},
                                             {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
                                             {QStringLiteral("state"), state},
                                             {QStringLiteral("access_type"), QStringLiteral("offline")},
                                             {QStringLiteral("prompt"), QStringLiteral("consent")},
                                         })
                          .url;
    BrowserPrompt prompt{
        .tips = {QStringLiteral("Sign in with the Google account you use for YouTube."),
                 QStringLiteral("If Google says access is blocked, ask ") + config.adminName + QStringLiteral(" for help.")},
        .page = page,
    };
    _setPrompt(prompt);

    // Whether a browser opened or not, the sign-in waits: the dialog can open the page again, and
    // when none opened it says so at once and offers the address.
    const bool opened = co_await _openUrl.open(page);
    if (!self)
        co_return Err::of(kDidntFinish);
    // A newer connect may have replaced _redirect during the await; only the sign-in still current
    // changes the prompt.
    if (!opened && _redirect == listener) {
        prompt.opened = false;
        _setPrompt(prompt);
    }
    // Waits at most redirectLimit; no reply means the wait was cancelled or ran out.
    const std::optional<Params> reply = co_await listener->reply(_timings.redirectLimit);
    if (!self)
        co_return Err::of(kDidntFinish);
    if (!reply)
        co_return Err::of(QStringLiteral("Sign-in was cancelled or took too long."));
    // The listener took only a reply with our state.
    if (reply->contains(QStringLiteral("error"))) {
        const QString error = reply->value(QStringLiteral("error"));
        const QString detail = QStringLiteral("oauth error: ") + error;
        // A refusal at the consent page gets a message of its own; any other OAuth error is a
        // plain unfinished sign-in.
        if (error == u"access_denied") {
            co_return Err::of(QStringLiteral("Google didn't allow the sign-in. If you clicked Cancel, just try again. "
                                             "Otherwise ask ")
                                  + config.adminName + QStringLiteral(" for help."),
                              {.detail = detail});
        }
        co_return Err::of(kDidntFinish, {.detail = detail});
    }
    const QString code = reply->value(QStringLiteral("code"));
    Log::addSecret(code);

    // The verifier proves this is the client that asked for the code, and the redirect URI must
    // equal the one in the page address.
    const HttpFields exchange{
        {QStringLiteral("code"), code},
        {QStringLiteral("code_verifier"), verifier},
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("redirect_uri"), redirectUri},
    };
    const Result<QJsonObject> tokens = co_await _tokenRequest(exchange);
    if (!self)
        co_return Err::of(kDidntFinish);
    if (!tokens)
        co_return Err::of(tokens.error().message, {.detail = tokens.error().detail});
    // A sign-in without a refresh token can't be restored at the next start, so it fails here.
    const std::optional<QString> refreshToken = nonEmptyTextOf(tokens->value(QStringLiteral("refresh_token")));
    if (!refreshToken)
        co_return Err::of(kDidntFinish, {.detail = QStringLiteral("no refresh_token in token response")});
    Log::addSecret(*refreshToken);

    // The new tokens are tried on the channel; the earlier sign-in stays in place until then.
    const auto before = std::make_tuple(_refreshToken, _accessToken, _accessExpiry);
    _refreshToken = refreshToken;
    _accessToken = nonEmptyTextOf(tokens->value(QStringLiteral("access_token")));
    _accessExpiry = _expiryFrom(*tokens, _clock.now());
    // Raising the counter before the channel read makes any refresh started for the earlier
    // sign-in drop its answer. A disconnect during the read raises it again and is caught below.
    const quint64 account = ++_account;
    const Result<std::optional<QString>> channel = co_await _loadChannel();
    if (!self)
        co_return Err::of(kDidntFinish);
    // A disconnect has already cleared the tokens, so nothing is put back here.
    if (account != _account)
        co_return Err::of(kDidntFinish, {.detail = QStringLiteral("signed out meanwhile")});
    if (!channel) {
        // A channel that can't be read restores the earlier sign-in's three values, so a failed
        // new sign-in doesn't end a working one.
        std::tie(_refreshToken, _accessToken, _accessExpiry) = before;
        co_return Err::of(channel.error().message, {.detail = channel.error().detail});
    }
    // A sign-in that the secure store can't keep would be gone at the next start: it fails.
    const Result<void> kept = co_await _keep(*refreshToken, *channel);
    if (!self)
        co_return Err::of(kDidntFinish);
    if (!kept) {
        std::tie(_refreshToken, _accessToken, _accessExpiry) = before;
        co_return errorOf(kept);
    }
    // The title and stream id change only once the store has kept the sign-in, and both match what
    // _keep wrote.
    _channelTitle = *channel;
    _streamId = std::nullopt;
    Log::i(kTag, QStringLiteral("connected as ") + _channelTitle.value_or(QString()));
    co_return Ok();
}

QCoro::Task<Result<void>> YouTubeConnector::_keep(QString refreshToken, std::optional<QString> channel)
{
    // The stream id is written as null, which clears any id stored for an earlier sign-in.
    const ConnectorStore::Values values{{kRefreshKey, refreshToken}, {kStreamIdKey, std::nullopt}, {kChannelKey, channel}};
    co_return co_await _store.put(values);
}

void YouTubeConnector::cancelConnect()
{
    // Only the redirect wait is cancelled. With no listener, before any connect or after one
    // ended, nothing happens.
    if (_redirect)
        _redirect->cancel();
}

QCoro::Task<> YouTubeConnector::restore()
{
    const QPointer<YouTubeConnector> self(this);
    // The values come back in the order of these keys, so values[0] is the refresh token,
    // values[1] the channel and values[2] the stream id.
    const QStringList keys{kRefreshKey, kChannelKey, kStreamIdKey};
    const std::optional<QList<std::optional<QString>>> stored = co_await _store.read(keys);
    if (!self || !stored)
        co_return;
    const QList<std::optional<QString>> &values = *stored;
    // An empty stored refresh token counts as none.
    _refreshToken = values[0] && !values[0]->isEmpty() ? values[0] : std::nullopt;
    _channelTitle = values[1];
    _streamId = values[2];
    // The channel title and stream id are still loaded, even though the status ends disconnected.
    if (!_refreshToken || !isAvailable()) {
        _setStatus(ConnectionStatus::disconnected);
        co_return;
    }
    const Result<void> refreshed = co_await _refresh();
    if (!self)
        co_return;
    // Without network at start-up the saved sign-in still counts; only a refusal asks for a new one.
    _setStatus(!refreshed && refreshed.error().needsReconnect ? ConnectionStatus::needsReconnect
                                                                : ConnectionStatus::connected);
}

QCoro::Task<> YouTubeConnector::disconnect()
{
    const QPointer<YouTubeConnector> self(this);
    // The token is taken out before the fields are cleared so that it can still be revoked after
    // the store is emptied.
    const std::optional<QString> refreshToken = std::exchange(_refreshToken, std::nullopt);
    _accessToken = std::nullopt;
    _accessExpiry = std::nullopt;
    _channelTitle = std::nullopt;
    _streamId = std::nullopt;
    // Raising the counter makes a sign-in or refresh still in flight drop its answer instead of
    // bringing the tokens back.
    ++_account;
    _notifyChanges();
    // A key the store fails to remove is refused at the next start all the same: its token is
    // revoked below.
    const QStringList keys{kRefreshKey, kIssuedAtKey, kChannelKey, kStreamIdKey};
    co_await _store.forget(keys);
    if (!self)
        co_return;
    _setStatus(ConnectionStatus::disconnected);
    if (!refreshToken)
        co_return;
    // The outcome doesn't matter: the token is forgotten here either way.
    const HttpFields revoke{{QStringLiteral("token"), *refreshToken}};
    // The revocation waits at most revokeLimit, and its reply is ignored.
    co_await _http->send(HttpRequest::form(_endpoints.revoke, revoke), _timings.revokeLimit);
}

QCoro::Task<Result<void>> YouTubeConnector::_ensureAccess()
{
    // A token counts only with a known expiry at least kExpiryMargin away. With an expiry of
    // 13:00:00, it is used until 12:58:59 and refreshed from 12:59:00 on.
    if (_accessToken && _accessExpiry && _clock.now() < _accessExpiry->addSecs(-kExpiryMargin))
        co_return Ok();
    co_return co_await _refresh();
}

QCoro::Task<Result<void>> YouTubeConnector::_refresh()
{
    // Without a refresh token there is no sign-in at all, so the status drops to disconnected.
    if (!_refreshToken) {
        _setStatus(ConnectionStatus::disconnected);
        co_return Err::of(QStringLiteral("Connect YouTube first."), {.needsReconnect = true});
    }
    const QPointer<YouTubeConnector> self(this);
    const quint64 account = _account;
    const HttpFields refresh{
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
        {QStringLiteral("refresh_token"), *_refreshToken},
    };
    const Result<QJsonObject> answer = co_await _tokenRequest(refresh);
    // If a sign-out or a newer sign-in happened during the request, this answer belongs to another
    // account and is not installed.
    if (!self || account != _account)
        co_return Err::of(QStringLiteral("Connect YouTube first."), {.needsReconnect = true});
    if (!answer) {
        // Only a refusal such as invalid_grant asks for a new sign-in; a network failure leaves
        // the status as it was.
        if (answer.error().needsReconnect)
            _setStatus(ConnectionStatus::needsReconnect);
        co_return errorOf(answer);
    }
    // A refresh token in the answer is not used: the stored one stays in force.
    _accessToken = nonEmptyTextOf(answer->value(QStringLiteral("access_token")));
    _accessExpiry = _expiryFrom(*answer, _clock.now());
    co_return Ok();
}

QCoro::Task<Result<QJsonObject>> YouTubeConnector::_tokenRequest(HttpFields fields)
{
    const QPointer<YouTubeConnector> self(this);
    const AppConfig &config = AppConfig::current();
    // client_secret is sent only when the configuration has one.
    HttpFields form{{QStringLiteral("client_id"), config.googleClientId.value_or(QString())}};
    if (AppConfig::_present(config.googleClientSecret))
        form.append({QStringLiteral("client_secret"), *config.googleClientSecret});
    form.append(fields);

    // Neither the form nor the answer is ever logged: both carry codes or tokens.
    const Result<HttpReply> reply = co_await _http->send(HttpRequest::form(_endpoints.token, form));
    if (!self)
        co_return Err::of(kNoInternet);
    if (!reply) {
        const QString failure = reply.error().detail.value_or(reply.error().message);
        Log::w(kTag, QStringLiteral("token request failed: ") + failure);
        co_return Err::of(kNoInternet, {.detail = QStringLiteral("token request: ") + failure});
    }
    const QJsonObject answer = _decode(*reply);
    // Success needs both status 200 and a non-empty access token; a 200 without one is reported as
    // "answer without access_token".
    if (const std::optional<QString> access = nonEmptyTextOf(answer.value(QStringLiteral("access_token")));
        reply->status == 200 && access) {
        Log::addSecret(*access);
        co_return answer;
    }

    const std::optional<QString> error = nonEmptyTextOf(answer.value(QStringLiteral("error")));
    const QString status = QString::number(reply->status);
    Log::w(kTag, QStringLiteral("token endpoint ") + status + QStringLiteral(": ") + error.value_or(QStringLiteral("null")));
    // invalid_grant is the OAuth error for a refresh token or code that is expired or revoked, so
    // only a new sign-in helps.
    if (error == u"invalid_grant")
        co_return Err::of(kSignInAgain, {.detail = QStringLiteral("invalid_grant"), .needsReconnect = true});
    QString detail = QStringLiteral("token ") + status + QStringLiteral(": ");
    // Status 400 with error "invalid_client" and description "Unauthorized" gives "token 400:
    // invalid_client (Unauthorized)".
    if (error)
        detail += *error + nonEmptyTextOf(answer.value(QStringLiteral("error_description")))
                               .transform([](const QString &text) { return QStringLiteral(" (") + text + u')'; })
                               .value_or(QString());
    else
        detail += reply->status == 200 ? QStringLiteral("answer without access_token") : QStringLiteral("no error code");
    co_return Err::of(QStringLiteral("Couldn't reach YouTube. Please try again."), {.detail = detail});
}

QDateTime YouTubeConnector::_expiryFrom(const QJsonObject &answer, const QDateTime &now)
{
    // With now at 12:00:00, an expires_in of 3599 gives 12:59:59; a missing expires_in gives
    // 13:00:00.
    return now.addSecs(
        wholeOf(answer.value(QStringLiteral("expires_in")), 1, kLongestLifetime, Fraction::cut).value_or(kDefaultLifetime));
}

QJsonObject YouTubeConnector::_decode(const HttpReply &reply)
{
    // Callers always get an object. A body that is not JSON is kept under "raw", and JSON that is
    // not an object under "value", so the body [1] gives {"value": [1]}.
    const Result<QJsonValue> value = reply.json();
    if (!value)
        return QJsonObject{{QStringLiteral("raw"), QString::fromUtf8(reply.body)}};
    if (value->isObject())
        return value->toObject();
    return QJsonObject{{QStringLiteral("value"), *value}};
}

QCoro::Task<Result<QJsonObject>> YouTubeConnector::_apiSend(QByteArray method, QString path, HttpFields query,
                                                            std::optional<QJsonObject> body, bool retried)
{
    const QPointer<YouTubeConnector> self(this);
    const QString what = QString::fromLatin1(method) + u' ' + path;
    const Result<void> access = co_await _ensureAccess();
    if (!self)
        co_return Err::of(kNoInternet);
    if (!access)
        co_return errorOf(access);

    // The path follows a "/" after the API base, and the query is encoded after it. "channels"
    // with part=snippet and mine=true gives the base, then "/channels?part=snippet&mine=true".
    const QUrl url = HttpRequest::plain(method, QUrl(_endpoints.api.toString() + u'/' + path), query).url;
    HttpRequest request = body ? HttpRequest::json(method, url, *body) : HttpRequest::plain(method, url);
    request.headers.append({"Authorization", "Bearer " + _accessToken.value_or(QString()).toUtf8()});
    // A needsReconnect from a reply that lands after a sign-out or a new sign-in must not mark the
    // new state; this snapshot is compared below.
    const quint64 account = _account;
    const Result<HttpReply> reply = co_await _http->send(std::move(request));
    if (!self)
        co_return Err::of(kNoInternet);
    if (!reply) {
        const QString failure = reply.error().detail.value_or(reply.error().message);
        Log::w(kTag, what + QStringLiteral(" failed: ") + failure);
        co_return Err::of(kNoInternet, {.detail = what + QStringLiteral(": ") + failure});
    }
    // An empty success body, such as a 204, gives an empty object.
    if (reply->isSuccess())
        co_return reply->body.isEmpty() ? QJsonObject() : _decode(*reply);
    // Clearing the token makes _ensureAccess refresh it. `retried` allows only one repeat, so a
    // second 401 goes to _explain and asks for a new sign-in.
    if (reply->status == 401 && !retried) {
        // A fresh token is fetched before the one repeat.
        _accessToken = std::nullopt;
        co_return co_await _apiSend(std::move(method), std::move(path), std::move(query), std::move(body), true);
    }

    const std::optional<AppError> error = _explain(reply->status, _decode(*reply));
    // _explain refuses an error body of unexpected shape; the call then fails with the generic
    // no-connection message and the status in its detail.
    if (!error) {
        const QString failure = QStringLiteral("HTTP %1 with an error of unexpected shape").arg(reply->status);
        Log::w(kTag, what + QStringLiteral(" failed: ") + failure);
        co_return Err::of(kNoInternet, {.detail = what + QStringLiteral(": ") + failure});
    }
    Log::w(kTag, what + QStringLiteral(" -> ") + QString::number(reply->status) + QStringLiteral(": ")
                     + error->detail.value_or(QString()));
    if (error->needsReconnect && account == _account)
        _setStatus(ConnectionStatus::needsReconnect);
    co_return std::unexpected(*error);
}

QCoro::Task<Result<QJsonObject>> YouTubeConnector::_apiGet(QString path, HttpFields query)
{
    co_return co_await _apiSend("GET", std::move(path), std::move(query), std::nullopt);
}

std::optional<AppError> YouTubeConnector::_explain(int status, const QJsonObject &body)
{
    // Each field may be absent but not of the wrong type. A body decoded as {"raw": …} has no
    // "error", so it passes with an empty reason.
    const QJsonValue errorValue = body.value(QStringLiteral("error"));
    if (!errorValue.isUndefined() && !errorValue.isObject())
        return std::nullopt;
    const QJsonObject error = errorValue.toObject();
    const QJsonValue errorsValue = error.value(QStringLiteral("errors"));
    if (!errorsValue.isUndefined() && !errorsValue.isArray())
        return std::nullopt;
    const QJsonArray errors = errorsValue.toArray();
    QString reason;
    if (!errors.isEmpty()) {
        if (!errors.first().isObject())
            return std::nullopt;
        const QJsonValue reasonValue = errors.first().toObject().value(QStringLiteral("reason"));
        if (!reasonValue.isUndefined() && !reasonValue.isString())
            return std::nullopt;
        reason = reasonValue.toString();
    }
    const QJsonValue message = error.value(QStringLiteral("message"));
    if (!message.isUndefined() && !message.isNull() && !message.isString())
        return std::nullopt;
    // Status 403 with reason "quotaExceeded" and message "x" gives "403 quotaExceeded: x". A
    // missing or null message reads "null".
    const QString detail = QString::number(status) + u' ' + reason + QStringLiteral(": ")
                           + (message.isString() ? message.toString() : QStringLiteral("null"));

    // Matches the reason of the first entry in "errors" against any of the listed names.
    auto is = [&](std::initializer_list<const char *> reasons) {
        return std::ranges::any_of(reasons, [&](const char *name) { return reason == QLatin1String(name); });
    };
    // Reasons are checked before the status, so a 401 carrying a quota reason gets the quota
    // message, not a new sign-in.
    if (is({"liveStreamingNotEnabled"})) {
        return AppError{QStringLiteral("Live streaming isn't turned on for this YouTube channel yet. In YouTube Studio, "
                                       "click Create, then Go live, to turn it on. The first time can take up to 24 hours."),
                        detail};
    }
    if (is({"livePermissionBlocked"}))
        return AppError{QStringLiteral("YouTube isn't letting this channel go live right now. YouTube Studio will say why."), detail};
    if (is({"quotaExceeded", "dailyLimitExceeded"}))
        return AppError{QStringLiteral("YouTube's daily limit for this app has been used up. It resets overnight."), detail};
    if (is({"rateLimitExceeded", "userRateLimitExceeded", "userRequestsExceedRateLimit"}))
        return AppError{QStringLiteral("YouTube asked us to slow down. Wait a minute and try again."), detail};
    // Only this case sets needsReconnect, which _apiSend turns into the needsReconnect status.
    if (is({"insufficientPermissions", "authError", "forbidden"}) || status == 401)
        return AppError{kSignInAgain, detail, true};
    return AppError{QStringLiteral("YouTube wouldn't start the broadcast. Please try again."), detail};
}

QCoro::Task<Result<std::optional<QString>>> YouTubeConnector::_loadChannel()
{
    const HttpFields query{{QStringLiteral("part"), QStringLiteral("snippet")}, {QStringLiteral("mine"), QStringLiteral("true")}};
    // It goes through _apiSend, so the tokens under trial in _signIn get its refresh and its one
    // repeat on 401.
    const Result<QJsonObject> answer = co_await _apiGet(QStringLiteral("channels"), query);
    if (!answer)
        co_return Err::of(answer.error().message, {.detail = answer.error().detail});
    const QJsonArray items = answer->value(QStringLiteral("items")).toArray();
    if (items.isEmpty()) {
        co_return Err::of(QStringLiteral("That Google account doesn't have a YouTube channel yet. Create one on the "
                                         "YouTube website, or sign in with a different Google account."),
                          {.detail = QStringLiteral("channels.list returned no items")});
    }
    const QJsonObject snippet = items.first().toObject().value(QStringLiteral("snippet")).toObject();
    // Only the first channel is read. A channel without a title still succeeds, with no title.
    co_return nonEmptyTextOf(snippet.value(QStringLiteral("title")));
}


} // namespace beamup
