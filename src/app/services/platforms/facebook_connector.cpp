/*
 * Connects Facebook through Graph API calls: a device-code sign-in, reading the profile, its Pages
 * and the comment permission, and starting, watching and ending live videos. Every request goes
 * through `_get`, `_post` or `_send`, which turn a transport or JSON failure into an answer whose
 * error message starts with "network:", so callers handle one shape. `_account` is bumped on each
 * granted sign-in and each sign-out, `_broadcast` on each start and end; coroutines save them
 * before awaiting and stop when they changed. `beginBroadcast` creates one live video per selected
 * place and tracks them in `_liveVideos`; `confirmLive` polls them until live and starts detached
 * comment and viewer watches, and `endBroadcast` ends them.
 */
#include "services/platforms/facebook_connector.h"

#include "core/detach.h"

#include "core/app_config.h"
#include "core/log.h"
#include "services/platforms/json_fields.h"
#include "services/store/secure_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <limits>
#include <ranges>

namespace beamup {

namespace {

// Sentences shown to the user; Facebook's own error text goes to the log or an error's detail
// instead.
const QString kNotSetUp = QStringLiteral("Facebook is not set up in this copy of the app.");
const QString kCouldntStart = QStringLiteral("Couldn't start Facebook sign-in. Please try again.");
const QString kNoInternet = QStringLiteral("Couldn't reach Facebook. Check your internet connection and try again.");
const QString kCouldntFinish = QStringLiteral("Couldn't finish Facebook sign-in. Please try again.");
const QString kBrowserTip =
    QStringLiteral("If Facebook asks how to log in, choose \"With this Browser\", not the Facebook app.");
const QString kNeedsSignIn = QStringLiteral("Facebook needs you to sign in again.");
const QString kNoComments = QStringLiteral(
    "To see viewers' comments while live, choose Disconnect from the ⋮ menu here, then connect Facebook again.");

const QString kConnectFirst = QStringLiteral("Connect Facebook first.");
const QString kSignInExpired = QStringLiteral("Your Facebook sign-in expired. Reconnect and try again.");
const QString kWouldntStart = QStringLiteral("Facebook wouldn't start the broadcast.");
const QString kStopped = QStringLiteral("The Facebook broadcast was stopped.");
const QString kSlowToStart = QStringLiteral(
    "Facebook is taking longer than usual to start. Check your Facebook page to see whether you are live.");
const QString kOnlyToYou = QStringLiteral(
    "Facebook is showing this only to you. To fix it for good, open Facebook's settings, find Beamup under Business "
    "integrations, press View and edit, set \"Who can see you use this business integration?\" to Public and press "
    "Save. Your next live will be public.");

// Facebook's answers to a device-login poll.
constexpr int kStillWaiting = 1349174;
constexpr int kTooFast = 1349172;
constexpr int kCodeExpired = 1349152;
// The user's token no longer works.
constexpr int kBadToken = 190;
// The Page hasn't the followers it needs to go live.
constexpr int kTooFewFollowers = 1363144;

const QString kError = QStringLiteral("error");
const QString kMessage = QStringLiteral("message");
const QString kCode = QStringLiteral("code");

// The error an answer carries, as an object; empty when there is none.
QJsonObject errorIn(const QJsonObject &answer)
{
    // An error object is returned as it is; an absent or null error gives an empty object.
    const QJsonValue error = answer.value(kError);
    if (error.isObject())
        return error.toObject();
    if (error.isUndefined() || error.isNull())
        return {};
    // Any other value is wrapped so callers can always read kMessage: a string becomes the
    // message, a number or list gives "unexpected error".
    return {{kMessage, error.isString() ? error.toString() : QStringLiteral("unexpected error")}};
}

// Tests presence only, so an "error": null counts here even though `errorIn` gives {} for it.
bool hasError(const QJsonObject &answer) { return answer.contains(kError); }

QString compact(const QJsonObject &object)
{
    // One line of JSON, for log lines and error details.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The JSON objects among the first `most` entries of an answer's "data"; none when it is absent
// or no list.
QList<QJsonObject> entriesOf(const QJsonObject &answer, qsizetype most = std::numeric_limits<qsizetype>::max())
{
    QList<QJsonObject> entries;
    const QJsonArray data = answer.value(QStringLiteral("data")).toArray();
    // `most` caps the entries looked at, not the ones returned: with most = 2 and data [object, 5,
    // object], only the first object is kept.
    for (qsizetype i = 0; i < std::min(data.size(), most); ++i) {
        if (data.at(i).isObject())
            entries.append(data.at(i).toObject());
    }
    return entries;
}

// Facebook is down or can't be reached: nothing said about the sign-in.
bool isOutage(const QJsonObject &answer)
{
    // An outage means the account should be read again later; any other error means the token was
    // refused.
    return FacebookConnector::isNetworkError(answer) || errorIn(answer).value(QStringLiteral("is_transient")).toBool();
}

// An id as one segment of a Graph API path.
QString segment(const QString &id) { return QString::fromLatin1(QUrl::toPercentEncoding(id)); }


// The privacy field of a live video on the profile.
QString privacyOf(const QString &audience)
{
    // The privacy field is itself a JSON string, e.g. "SELF" gives {"value":"SELF"}.
    return compact(QJsonObject{{QStringLiteral("value"), audience}});
}

// A comment's text, trimmed and cut to a length the screens can hold, never inside a character.
QString commentText(const QString &message)
{
    // Trimmed first, so the length limit counts only the text that is shown.
    QString text = message.trimmed();
    if (text.size() <= FacebookConnector::kLongestComment)
        return text;
    qsizetype cut = FacebookConnector::kLongestComment;
    // Cutting between a surrogate pair would leave half a character: with a limit of 5 and an
    // emoji at units 4 and 5, the cut moves back to 4 and four units are kept before the ellipsis.
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral("…");
}

} // namespace

// Both bases must pass; the constructor logs when they don't, and `isAvailable` then reports
// false.
bool FacebookEndpoints::areSafe() const { return HttpRequest::isSafeBase(graph) && HttpRequest::isSafeBase(web); }

FacebookConnector::FacebookConnector(SecureStore &secureStore, Clock &clock, FacebookEndpoints endpoints, QObject *parent)
    : PlatformConnector(parent)
    , _store(secureStore, *this)
    , _clock(clock)
    , _endpoints(std::move(endpoints))
    , _http(new HttpClient(clock, kTimeLimit, this))
    , _deviceLogin(clock, kSlowDownStep)
{
    // Set once here for every request this connector sends.
    _http->setAnswerLimit(kAnswerLimit);
    _http->setJsonAnswers(true);
    // An unsafe endpoint doesn't stop construction: it is logged, and sign-in then refuses with
    // kNotSetUp through `isAvailable`.
    if (!_endpoints.areSafe())
        Log::e(kTag, QStringLiteral("not used: the Facebook addresses must be https"));
    _notifyChanges();
}

std::optional<QString> FacebookConnector::accountLabel() const
{
    // Without a profile name there is no account to show.
    if (!_profileName)
        return std::nullopt;
    QList<FacebookTargetOption> chosen;
    // Only selected ids that match a loaded option count, so ids kept from the store before the
    // account was read are not counted.
    for (const FacebookTargetOption &option : _options) {
        if (_selected.contains(option.id))
            chosen.append(option);
    }
    // Nothing matched shows the profile name, one place its name, several a count such as "3
    // places".
    if (chosen.isEmpty())
        return _profileName;
    if (chosen.size() == 1)
        return chosen.first().name;
    return QStringLiteral("%1 places").arg(chosen.size());
}

std::optional<QString> FacebookConnector::attentionMessage() const
{
    // A needed reconnect comes before the comments notice, which is shown only while connected.
    if (status() == ConnectionStatus::needsReconnect)
        return kNeedsSignIn;
    if (status() == ConnectionStatus::connected && !_canReadComments)
        return kNoComments;
    return std::nullopt;
}

bool FacebookConnector::isAvailable() const { return AppConfig::current().hasFacebook() && _endpoints.areSafe(); }

QUrl FacebookConnector::businessIntegrations() const
{
    return _web(QStringLiteral("/settings/?tab=business_tools"));
}

QString FacebookConnector::_appToken() const
{
    const AppConfig &config = AppConfig::current();
    // The app id and client token joined by "|"; a missing part becomes an empty string, so both
    // absent gives "|".
    return config.metaAppId.value_or(QString()) + u'|' + config.metaClientToken.value_or(QString());
}

std::optional<FacebookTargetOption> FacebookConnector::_optionFor(const QString &id) const
{
    // Found by id; the first match wins.
    const auto found = std::ranges::find(_options, id, &FacebookTargetOption::id);
    if (found == _options.end())
        return std::nullopt;
    return *found;
}

QUrl FacebookConnector::_graph(const QString &path) const
{
    // The base's trailing slash is stripped, so a base ending in "/" doesn't give a double slash
    // before kVersion.
    return QUrl(_endpoints.graph.toString(QUrl::StripTrailingSlash) + u'/' + kVersion + u'/' + path);
}

QUrl FacebookConnector::_web(const QString &path) const
{
    // No separator is added: `path` must start with "/".
    return QUrl(_endpoints.web.toString(QUrl::StripTrailingSlash) + path);
}

// --- Requests ---

QJsonObject FacebookConnector::_networkError(const AppError &error)
{
    // The "network: " prefix is what `isNetworkError` tests; the error's detail is used when it
    // has one, else its message.
    return {{kError, QJsonObject{{kMessage, QStringLiteral("network: ") + error.detail.value_or(error.message)}}}};
}

bool FacebookConnector::isNetworkError(const QJsonObject &answer)
{
    return errorIn(answer).value(kMessage).toString().startsWith(u"network:");
}

QCoro::Task<QJsonObject> FacebookConnector::_get(QString path, HttpFields query, std::optional<QString> token)
{
    HttpRequest request = HttpRequest::plain("GET", _graph(path), query);
    // In a header rather than the address, so the token can't turn up where addresses are shown.
    const QString bearer = token.value_or(_userToken.value_or(QString()));
    // An explicit token (a Page's or a video's) wins over the user token; with neither, the
    // request goes out without Authorization.
    if (!bearer.isEmpty())
        request.headers.append({"Authorization", "Bearer " + bearer.toUtf8()});
    co_return co_await _send(std::move(request));
}

QCoro::Task<QJsonObject> FacebookConnector::_post(QString path, HttpFields fields)
{
    // Form fields carry any token themselves, so no header is added here.
    co_return co_await _send(HttpRequest::form(_graph(path), fields));
}

QCoro::Task<QJsonObject> FacebookConnector::_send(HttpRequest request)
{
    // A failed send and an answer that isn't a readable JSON object both become the network-error
    // shape, so callers never see a failed Result.
    const Result<HttpReply> reply = co_await _http->send(std::move(request));
    if (!reply)
        co_return _networkError(reply.error());
    const Result<QJsonObject> answer = reply->jsonObject();
    if (!answer)
        co_return _networkError(answer.error());
    co_return QJsonObject(*answer);
}

// --- The account ---

QCoro::Task<PlatformConnector::AccountRead> FacebookConnector::_loadAccount()
{
    // `gone` is true once the connector is deleted or a sign-in or sign-out bumped `_account`
    // while a request ran; a stale read then reports unreachable and writes nothing more.
    const QPointer<FacebookConnector> self(this);
    const int account = _account;
    const auto gone = [&] { return !self || account != _account; };

    const HttpFields meFields{{QStringLiteral("fields"), QStringLiteral("id,name")}};
    const QJsonObject me = co_await _get(QStringLiteral("me"), meFields);
    if (gone())
        co_return AccountRead::unreachable;
    // An outage leaves the account to be read later; any other error means the token was refused.
    if (hasError(me)) {
        const bool outage = isOutage(me);
        Log::w(kTag, (outage ? QStringLiteral("account not read: ") : QStringLiteral("account refused: ")) +
                         compact(errorIn(me)));
        co_return outage ? AccountRead::unreachable : AccountRead::refused;
    }
    // Written before the next await, so the profile option below can be named after it.
    _profileName = nonEmptyTextOf(me.value(QStringLiteral("name")));

    const HttpFields noFields;
    const QJsonObject permissions = co_await _get(QStringLiteral("me/permissions"), noFields);
    if (gone())
        co_return AccountRead::unreachable;
    // A failed permissions read leaves `_canReadComments` as it was.
    if (!hasError(permissions)) {
        // Comments count as readable only when pages_read_user_content is listed with status
        // "granted".
        _canReadComments = std::ranges::any_of(entriesOf(permissions), [](const QJsonObject &entry) {
            return entry.value(QStringLiteral("permission")).toString() == u"pages_read_user_content"
                   && entry.value(QStringLiteral("status")).toString() == u"granted";
        });
    }

    // The profile comes first, named after the profile or "Your (profile)" when Facebook gave no
    // name.
    QList<FacebookTargetOption> options{{.id = kProfile,
                                         .name = _profileName.value_or(QStringLiteral("Your")) + QStringLiteral(" (profile)"),
                                         .isPage = false,
                                         .accessToken = std::nullopt}};
    const HttpFields pageFields{{QStringLiteral("fields"), QStringLiteral("id,name,access_token")}};
    const QJsonObject pages = co_await _get(QStringLiteral("me/accounts"), pageFields);
    if (gone())
        co_return AccountRead::unreachable;
    // A failed Pages read is only logged: the account still loads with the profile alone.
    if (hasError(pages))
        Log::w(kTag, QStringLiteral("pages not read: ") + compact(errorIn(pages)));
    // Only the first kPagesAnswered entries are looked at; one without an id, with the profile's
    // id or repeating an id already listed is skipped.
    for (const QJsonObject &page : entriesOf(pages, kPagesAnswered)) {
        const std::optional<QString> id = nonEmptyTextOf(page.value(QStringLiteral("id")));
        if (!id || *id == kProfile || std::ranges::find(options, *id, &FacebookTargetOption::id) != options.end())
            continue;
        const std::optional<QString> token = nonEmptyTextOf(page.value(QStringLiteral("access_token")));
        // A Page token is masked before anything can log it.
        if (token)
            Log::addSecret(*token);
        // A Page without a name is shown by its id.
        options.append({.id = *id,
                        .name = nonEmptyTextOf(page.value(QStringLiteral("name"))).value_or(*id),
                        .isPage = true,
                        .accessToken = token});
    }
    // Set before the selection is trimmed, so the account counts as read from here on.
    _accountRead = true;
    _setOptions(std::move(options));
    QStringList kept;
    // Selected ids that are no longer among the options are dropped; if none remain,
    // `_setSelected` falls back to the profile.
    for (const QString &id : std::as_const(_selected)) {
        if (_optionFor(id))
            kept.append(id);
    }
    _setSelected(kept);
    _notifyChanges();
    co_return AccountRead::loaded;
}

void FacebookConnector::_setOptions(QList<FacebookTargetOption> options)
{
    // Signals only on a real change, so an unchanged reread stays quiet.
    if (options == _options)
        return;
    _options = std::move(options);
    emit optionsChanged();
}

void FacebookConnector::_setSelected(QStringList ids)
{
    // Duplicates and empty ids are removed and an empty list becomes the profile alone, so after
    // this the selection is never empty: ["", "a", "a"] becomes ["a"], [] becomes [kProfile].
    ids.removeDuplicates();
    ids.removeAll(QString());
    if (ids.isEmpty())
        ids = QStringList{kProfile};
    // The same list as before changes nothing and emits nothing.
    if (ids == _selected)
        return;
    _selected = std::move(ids);
    emit selectedChanged();
}

QCoro::Task<Result<void>> FacebookConnector::setSelected(QStringList ids)
{
    _setSelected(std::move(ids));
    _notifyChanges();
    // Stored comma-joined, e.g. ids a and b as "a,b"; memory and signals already changed, so a
    // failed write is returned but the selection in memory stays.
    const ConnectorStore::Values values{{kSelectedKey, _selected.join(u',')}};
    co_return co_await _store.put(values);
}

// --- Sign-in ---

QCoro::Task<Result<void>> FacebookConnector::connect()
{
    Result<void> signedIn = co_await _signIn();
    // Logged here once, whichever step ended the sign-in.
    DeviceLogin::logEnd(kTag, signedIn);
    co_return signedIn;
}

QCoro::Task<Result<void>> FacebookConnector::_signIn()
{
    // Refused before any state changes, so the status stays as it was.
    if (!isAvailable())
        co_return Err::of(kNotSetUp);

    // Beginning a poll cancels the sign-in under way; that older flow sees it is no longer current
    // and leaves the status and prompt alone.
    const std::shared_ptr<DeviceCodePoll> signIn = _deviceLogin.begin();
    _beginSignIn();

    const QPointer<FacebookConnector> self(this);
    const HttpFields fields{{QStringLiteral("access_token"), _appToken()}, {QStringLiteral("scope"), kScope}};
    const QJsonObject device = co_await _post(QStringLiteral("device/login"), fields);
    // Checked after every await: a deleted connector or a newer sign-in ends this flow as
    // cancelled without touching state.
    if (!self || !_deviceLogin.isCurrent(signIn))
        co_return Err::of(DeviceCodePoll::kCancelled);
    const std::optional<QString> code = nonEmptyTextOf(device.value(kCode));
    // A missing code is handled like an error answer: the status goes back to disconnected, and
    // the user sees kNoInternet only for a network error.
    if (hasError(device) || !code) {
        _endSignIn(ConnectionStatus::disconnected);
        const QString why = hasError(device) ? compact(errorIn(device)) : QStringLiteral("no code");
        co_return Err::of(isNetworkError(device) ? kNoInternet : kCouldntStart,
                          {.detail = QStringLiteral("device/login: ") + why});
    }
    // The code is masked before it can reach any log line.
    Log::addSecret(*code);

    // Absent or unreadable values fall back to kDeviceLifetime and kDeviceInterval.
    const std::chrono::seconds lifetime = secondsOf(device.value(QStringLiteral("expires_in")), kDeviceLifetime);
    const std::chrono::seconds interval = secondsOf(device.value(QStringLiteral("interval")), kDeviceInterval);
    // The page is opened in the browser: only over https, else Facebook's own device page.
    const QUrl ownPage = _web(QStringLiteral("/device"));
    QUrl page(device.value(QStringLiteral("verification_uri")).toString());
    // An absent verification_uri uses the own page without logging; one that is present but not
    // https with a host is logged first.
    if (page.isEmpty()) {
        page = ownPage;
    } else if (!page.isValid() || page.scheme() != u"https" || page.host().isEmpty()) {
        Log::w(kTag, QStringLiteral("device page not https, Facebook's own is shown instead"));
        page = ownPage;
    }
    QString shortPage = _endpoints.web.host();
    if (shortPage.startsWith(u"www."))
        shortPage.remove(0, 4);
    if (_endpoints.web.port() != -1)
        shortPage += u':' + QString::number(_endpoints.web.port());
    // A cancel during the device/login request shows no prompt, and `run` then asks nothing.
    if (!signIn->isCancelled()) {
        // The user code falls back to the device code; the expiry is wall time, `lifetime` from
        // now.
        _setPrompt(DeviceCodePrompt{
            .tips = {kBrowserTip, QStringLiteral("Not working? Open ") + shortPage +
                                      QStringLiteral("/device in Chrome, log in, and enter the code there.")},
            .userCode = nonEmptyTextOf(device.value(QStringLiteral("user_code"))).value_or(*code),
            .verificationUri = page,
            .expiresAt = _clock.now().addSecs(lifetime.count())});
    }

    // The ask holds `self` weakly: once the connector is gone, the next ask ends the sign-in as
    // cancelled.
    DeviceCodePoll::Ask ask = DeviceLogin::askOf(self, &FacebookConnector::_pollLogin, *code);
    const Result<QJsonObject> granted = co_await signIn->run(interval, lifetime, std::move(ask));
    if (!self)
        co_return Err::of(DeviceCodePoll::kCancelled);
    // A newer sign-in took over: it owns the status and the prompt now.
    if (!_deviceLogin.isCurrent(signIn))
        co_return Err::of(DeviceCodePoll::kCancelled);
    // A refusal, expiry or cancel from the poll sets the status back to disconnected and passes
    // its error on.
    if (!granted) {
        _endSignIn(ConnectionStatus::disconnected);
        co_return errorOf(granted);
    }

    const QString token = granted->value(QStringLiteral("access_token")).toString();
    Log::addSecret(token);
    // Bumped before the store write, so account reads and restores started earlier drop their
    // results.
    ++_account;
    _userToken = token;
    _accountRead = false;
    const ConnectorStore::Values values{{kTokenKey, token}};
    const Result<void> kept = co_await _store.put(values);
    if (!self || !_deviceLogin.isCurrent(signIn))
        co_return Err::of(DeviceCodePoll::kCancelled);
    if (!kept) {
        // A sign-in the secure store can't keep would be gone at the next start: it fails.
        _userToken = std::nullopt;
        _endSignIn(ConnectionStatus::disconnected);
        co_return errorOf(kept);
    }
    // A failure to read the account isn't reported: the destination is connected without places.
    co_await _loadAccount();
    // A sign-in begun during the account read owns the status now.
    if (!self || !_deviceLogin.isCurrent(signIn))
        co_return Err::of(DeviceCodePoll::kCancelled);
    // An empty name when Facebook gave none.
    Log::i(kTag, QStringLiteral("connected as ") + _profileName.value_or(QString()));
    _endSignIn(ConnectionStatus::connected);
    co_return Ok();
}

QCoro::Task<DeviceCodePoll::Answer> FacebookConnector::_pollLogin(QString code)
{
    using Kind = DeviceCodePoll::Answer::Kind;
    const HttpFields fields{{QStringLiteral("access_token"), _appToken()}, {kCode, code}};
    const QJsonObject answer = co_await _post(QStringLiteral("device/login_status"), fields);
    // A token in the answer means granted, whatever else it holds.
    if (nonEmptyTextOf(answer.value(QStringLiteral("access_token"))))
        co_return DeviceCodePoll::Answer{.kind = Kind::granted, .granted = answer};

    const QJsonObject error = errorIn(answer);
    const int subcode = error.value(QStringLiteral("error_subcode")).toInt();
    // The still-waiting subcode is checked first; a network error also counts as pending, so a
    // dropped connection doesn't end the sign-in, and it is logged on every poll.
    if (subcode == kStillWaiting)
        co_return DeviceCodePoll::Answer{.kind = Kind::pending};
    if (isNetworkError(answer)) {
        Log::w(kTag, QStringLiteral("login poll: ") + error.value(kMessage).toString());
        co_return DeviceCodePoll::Answer{.kind = Kind::pending};
    }
    // Too fast grows the interval, an expired code ends the poll with kExpired.
    if (subcode == kTooFast)
        co_return DeviceCodePoll::Answer{.kind = Kind::slowDown};
    if (subcode == kCodeExpired)
        co_return DeviceCodePoll::Answer{.kind = Kind::expired};
    // Anything else fails the sign-in: the compact error goes to the detail, the user sees
    // kCouldntFinish.
    const QString why = hasError(answer) ? compact(error) : QStringLiteral("no token");
    co_return DeviceCodePoll::Answer{.kind = Kind::failed,
                                     .error = AppError{kCouldntFinish, QStringLiteral("login_status: ") + why, false}};
}

// The poll then ends with kCancelled while still current, so `_signIn` sets the status to
// disconnected.
void FacebookConnector::cancelConnect() { _deviceLogin.cancel(); }

QCoro::Task<> FacebookConnector::restore()
{
    const QPointer<FacebookConnector> self(this);
    // A sign-in or sign-out during the read bumps `_account`: the stored values are older than
    // memory then and are ignored.
    const int account = _account;
    const QStringList keys{kSelectedKey, kProfilePublicKey, kTokenKey};
    const std::optional<QList<std::optional<QString>>> stored = co_await _store.read(keys);
    if (!self || !stored || account != _account)
        co_return;
    const std::optional<QString> &selected = stored->at(0);
    const std::optional<QString> &profilePublic = stored->at(1);
    const std::optional<QString> &token = stored->at(2);

    // An empty stored selection keeps the current one; otherwise empty entries are dropped and
    // `_setSelected` normalises the rest.
    if (selected && !selected->isEmpty())
        _setSelected(selected->split(u',', Qt::SkipEmptyParts));
    // Only "1" counts as public; "0", an absent value or anything else counts as not.
    const bool isPublic = profilePublic == QStringLiteral("1");
    if (isPublic != _profilePublic) {
        _profilePublic = isPublic;
        emit profilePublicChanged();
    }
    // Without a token, or with Facebook unavailable, the account isn't read.
    if (!token || token->isEmpty() || !isAvailable()) {
        _notifyChanges();
        co_return;
    }

    // `_accountRead` stays false until `_loadAccount` succeeds, so an account that couldn't be
    // read offline is read again by `beginBroadcast`.
    _userToken = token;
    _accountRead = false;
    const AccountRead read = co_await _loadAccount();
    if (!self || account != _account)
        co_return;
    _restored(read, kTag);
}

QCoro::Task<> FacebookConnector::disconnect()
{
    // Memory is cleared and `_account` bumped before any await, so reads under way discard their
    // results.
    const std::optional<QString> token = std::exchange(_userToken, std::nullopt);
    _profileName = std::nullopt;
    // Reset, so a later sign-in starts without the comments notice.
    _canReadComments = true;
    _accountRead = false;
    ++_account;
    _setOptions({});
    // Selecting nothing leaves the profile selected, since `_setSelected` never empties the list.
    _setSelected({});

    const QPointer<FacebookConnector> self(this);
    const QStringList keys{kTokenKey, kSelectedKey, kProfilePublicKey};
    co_await _store.forget(keys);
    if (!self)
        co_return;
    // Cleared only after the store forgot its value.
    if (_profilePublic) {
        _profilePublic = false;
        emit profilePublicChanged();
    }
    _setStatus(ConnectionStatus::disconnected);

    // The token stops working anywhere once the user signed out; the request's time limit is
    // the longest sign-out waits.
    if (token)
        co_await _dropPermissions(*token);
}

// The token is passed in, since `_userToken` is already cleared; a failure is only logged.
QCoro::Task<> FacebookConnector::_dropPermissions(QString token)
{
    HttpRequest request = HttpRequest::plain("DELETE", _graph(QStringLiteral("me/permissions")));
    request.headers.append({"Authorization", "Bearer " + token.toUtf8()});
    const QJsonObject answer = co_await _send(std::move(request));
    if (hasError(answer))
        Log::w(kTag, QStringLiteral("permissions not dropped: ") + compact(errorIn(answer)));
}

// --- Broadcasts ---

QString FacebookConnector::_hint(const QJsonObject &error)
{
    // Facebook's message and its user message are matched in lower case together.
    const QString text = (error.value(kMessage).toString() + u' ' + error.value(QStringLiteral("error_user_msg")).toString())
                             .toLower();
    // Checked before "permission", so a message that names both gives the follower sentence.
    if (error.value(QStringLiteral("error_subcode")).toInt() == kTooFewFollowers || text.contains(u"follower"))
        return QStringLiteral("Facebook only allows going live with at least 100 followers. Turn this one off.");
    if (text.contains(u"permission"))
        return QStringLiteral("reconnect Facebook to grant permission to go live.");
    return QStringLiteral("Facebook wouldn't start it.");
}

QCoro::Task<Result<BroadcastStart>> FacebookConnector::beginBroadcast(BroadcastInfo info)
{
    // Without a token the user is told to reconnect.
    if (!_userToken)
        co_return Err::of(kConnectFirst, {.needsReconnect = true});

    const QPointer<FacebookConnector> self(this);
    const int account = _account;
    const int broadcast = ++_broadcast;
    // `current` is false once the connector is gone, the account changed, or a later start or end
    // bumped `_broadcast`.
    const auto current = [&] { return self && account == _account && broadcast == _broadcast; };
    // Marks the connector as needing a new sign-in and gives the expired error with the reason as
    // its detail.
    const auto expired = [&](const QString &why) -> Result<BroadcastStart> {
        _setStatus(ConnectionStatus::needsReconnect);
        return Err::of(kSignInExpired, {.detail = why, .needsReconnect = true});
    };

    // A sign-in kept through an offline start reads its account now.
    if (!_accountRead) {
        const AccountRead read = co_await _loadAccount();
        if (!current())
            co_return Err::of(kStopped);
        // An unreachable account fails this start only; a refused one means the token is no longer
        // good.
        if (read == AccountRead::unreachable)
            co_return Err::of(kWouldntStart, {.detail = QStringLiteral("account not read")});
        if (read == AccountRead::refused)
            co_return expired(QStringLiteral("account refused"));
    }

    BroadcastStart start;
    // From here only the videos of this start are tracked.
    _liveVideos.clear();
    _privateTest = info.privateTest;
    const QString userToken = *_userToken;
    // The live videos this start made: ended again when it fails, so none stays open on the
    // user's profile or Pages.
    QList<LiveVideo> made;
    // A copy, since an account read during one of the awaits below may replace `_options`.
    const QList<FacebookTargetOption> options = _options;
    for (const FacebookTargetOption &option : options) {
        if (!_selected.contains(option.id))
            continue;
        // Pages are skipped in a private test with a note; only the profile gets the SELF
        // audience.
        if (option.isPage && info.privateTest) {
            start.notes.append(QStringLiteral("Skipped ") + option.name + QStringLiteral(": Pages can't do a private test."));
            continue;
        }
        // A Page's own token, else the user token; the video is ended later with the same one.
        const QString token = option.accessToken.value_or(userToken);
        HttpFields fields{{QStringLiteral("access_token"), token},
                          {QStringLiteral("status"), QStringLiteral("LIVE_NOW")},
                          {QStringLiteral("title"), info.title},
                          {QStringLiteral("description"), QString()}};
        // Only the profile gets a privacy field: SELF for a private test, EVERYONE otherwise.
        if (!option.isPage) {
            fields.append({QStringLiteral("privacy"),
                           privacyOf(info.privateTest ? QStringLiteral("SELF") : QStringLiteral("EVERYONE"))});
        }
        const QJsonObject answer = co_await _post(segment(option.id) + QStringLiteral("/live_videos"), fields);
        // With the connector deleted nothing can be ended; the start just stops.
        if (!self)
            co_return Err::of(kStopped);
        const std::optional<QString> videoId = nonEmptyTextOf(answer.value(QStringLiteral("id")));
        if (!current()) {
            // Overtaken by the end of the broadcast or a sign-out: what this start made ends.
            if (videoId && !hasError(answer))
                made.append({.targetId = option.id, .videoId = *videoId, .name = option.name, .token = token});
            co_await _abandon(made);
            co_return Err::of(kStopped);
        }

        // A bad token ends the whole start as expired after ending what it made; any other error
        // only skips this place with a hint in the notes.
        if (hasError(answer)) {
            const QJsonObject error = errorIn(answer);
            Log::e(kTag, QStringLiteral("live_videos for ") + option.name + QStringLiteral(": ") + compact(error));
            if (error.value(kCode).toInt() == kBadToken) {
                const Result<BroadcastStart> failure = expired(error.value(kMessage).toString());
                co_await _abandon(made);
                co_return failure;
            }
            start.notes.append(option.name + QStringLiteral(": ") + _hint(error));
            continue;
        }
        // The secure address is preferred; the plain one is used only when it is missing.
        std::optional<QString> address = nonEmptyTextOf(answer.value(QStringLiteral("secure_stream_url")));
        if (!address)
            address = nonEmptyTextOf(answer.value(QStringLiteral("stream_url")));
        if (!videoId || !address) {
            Log::e(kTag, QStringLiteral("live_videos for ") + option.name + QStringLiteral(": no address or no id"));
            start.notes.append(option.name + QStringLiteral(": Facebook didn't provide an address."));
            // Made but of no use: ended at once rather than left open.
            if (videoId) {
                // Ended with its own token, and the start goes on with the next place.
                const QList<LiveVideo> unusable{{.targetId = option.id, .videoId = *videoId, .name = option.name, .token = token}};
                co_await _endVideos(unusable);
                if (!self)
                    co_return Err::of(kStopped);
                if (!current()) {
                    co_await _abandon(made);
                    co_return Err::of(kStopped);
                }
            }
            continue;
        }
        // The stream key is part of the address: masked in the log from here on.
        const StreamTarget target(id(), option.isPage ? option.name : QStringLiteral("Facebook"), *address, false);
        // Recorded both in `made`, for a start that fails later, and in `_liveVideos`, which
        // `confirmLive` and `endBroadcast` use.
        made.append({.targetId = option.id, .videoId = *videoId, .name = option.name, .token = token});
        _liveVideos.append(made.last());

        // A profile live in a real broadcast gets the public audience again after creation; a
        // failure is only logged, and `confirmLive` checks the audience once live.
        if (!option.isPage && !info.privateTest) {
            const HttpFields audience{{QStringLiteral("access_token"), userToken},
                                      {QStringLiteral("privacy"), privacyOf(QStringLiteral("EVERYONE"))}};
            const QJsonObject set = co_await _post(segment(*videoId), audience);
            if (!self)
                co_return Err::of(kStopped);
            if (!current()) {
                co_await _abandon(made);
                co_return Err::of(kStopped);
            }
            if (hasError(set))
                Log::w(kTag, QStringLiteral("could not set the audience to public: ") + compact(errorIn(set)));
        }
        // Added only once every step for this place has passed.
        start.targets.append(target);
    }

    // Without any target the notes, one per line, become the error, or kWouldntStart when there
    // are none.
    if (start.targets.isEmpty()) {
        co_return Err::of(start.notes.isEmpty() ? kWouldntStart : start.notes.join(u'\n'));
    }
    co_return start;
}

QCoro::Task<Result<void>> FacebookConnector::confirmLive()
{
    // A snapshot, so changes to `_liveVideos` during the awaits don't affect the loop; each video
    // is checked with `_isCurrent` around every request.
    const QList<LiveVideo> snapshot = _liveVideos;
    if (snapshot.isEmpty())
        co_return Err::of(kStopped);
    // The watches run on their own; with two or more videos each comment carries its video's name.
    for (const LiveVideo &video : snapshot)
        detach(_watchComments(video, snapshot.size()), kTag, QStringLiteral("comment watch"));
    detach(_watchViewers(snapshot), kTag, QStringLiteral("viewer watch"));

    const QPointer<FacebookConnector> self(this);
    // Measured on elapsed time, so a clock change doesn't shorten or stretch the wait.
    const std::chrono::milliseconds deadline = _clock.elapsed() + kConfirmLimit;
    // Per target, so each status change, the first failed check and the watch link are logged
    // once.
    QHash<QString, QString> lastStatus;
    QSet<QString> checkLogged;
    QSet<QString> watchLogged;
    bool notPublic = false;
    const HttpFields fields{{QStringLiteral("fields"), QStringLiteral("status,permalink_url,video{privacy}")}};
    for (;;) {
        bool allLive = true;
        for (const LiveVideo &video : snapshot) {
            if (!_isCurrent(video))
                co_return Err::of(kStopped);
            const QJsonObject answer = co_await _get(segment(video.videoId), fields, video.token);
            if (!self || !_isCurrent(video))
                co_return Err::of(kStopped);
            if (hasError(answer) && !checkLogged.contains(video.targetId)) {
                checkLogged.insert(video.targetId);
                Log::w(kTag, video.name + QStringLiteral(" status check: ") + compact(errorIn(answer)));
            }
            const std::optional<QString> status = nonEmptyTextOf(answer.value(QStringLiteral("status")));
            // Logs each change of status, starting from "created", e.g. "created -> LIVE".
            if (status && lastStatus.value(video.targetId) != *status) {
                Log::i(kTag, video.name + QStringLiteral(": ") + lastStatus.value(video.targetId, QStringLiteral("created")) +
                                 QStringLiteral(" -> ") + *status);
                lastStatus.insert(video.targetId, *status);
            }
            if (const auto permalink = nonEmptyTextOf(answer.value(QStringLiteral("permalink_url")));
                permalink && !watchLogged.contains(video.targetId)) {
                watchLogged.insert(video.targetId);
                // A relative permalink is made absolute against the web base.
                const QString page = permalink->startsWith(u"http") ? *permalink : _web(*permalink).toString();
                Log::i(kTag, video.name + QStringLiteral(" can be watched at ") + page);
            }
            // A video that isn't LIVE, or gave no status, keeps the loop going; its audience is
            // checked once it is live.
            if (status != QStringLiteral("LIVE")) {
                allLive = false;
                continue;
            }
            const std::optional<QString> audience = nonEmptyTextOf(answer.value(QStringLiteral("video"))
                                                               .toObject()
                                                               .value(QStringLiteral("privacy"))
                                                               .toObject()
                                                               .value(QStringLiteral("value")));
            // Only the profile's video in a real broadcast is checked for its audience, and only
            // when Facebook returned one.
            if (video.targetId != kProfile || _privateTest || !audience)
                continue;
            const bool isPublic = *audience == u"EVERYONE";
            if (!isPublic) {
                Log::w(kTag, video.name + QStringLiteral(" audience is ") + *audience + QStringLiteral(", not public"));
                notPublic = true;
            }
            // Noted on each LIVE answer; `_noteProfileAudience` writes only when the value
            // changed.
            co_await _noteProfileAudience(isPublic);
            if (!self)
                co_return Err::of(kStopped);
        }
        // All live: a non-public profile raises one notice with the settings link before success.
        if (allLive) {
            if (notPublic) {
                emit liveNotice(LiveNotice{.kind = LiveNoticeKind::attention,
                                           .message = kOnlyToYou,
                                           .link = businessIntegrations(),
                                           .onlyFor = QStringLiteral("Facebook")});
            }
            co_return Ok();
        }
        // Gives up after kConfirmLimit; the videos are not ended here.
        if (_clock.elapsed() >= deadline)
            co_return Err::of(kSlowToStart);
        co_await _clock.sleep(kConfirmPoll, this);
        if (!self)
            co_return Err::of(kStopped);
    }
}

QCoro::Task<> FacebookConnector::_noteProfileAudience(bool isPublic)
{
    // Memory and signal change at once; a failed store write is only logged.
    if (isPublic == _profilePublic)
        co_return;
    _profilePublic = isPublic;
    emit profilePublicChanged();
    const ConnectorStore::Values values{{kProfilePublicKey, isPublic ? QStringLiteral("1") : QStringLiteral("0")}};
    const Result<void> kept = co_await _store.put(values);
    if (!kept)
        Log::w(kTag, QStringLiteral("whether the profile's lives are public was not kept: ") + kept.error().message);
}

QCoro::Task<> FacebookConnector::_watchComments(LiveVideo video, qsizetype count)
{
    const QPointer<FacebookConnector> self(this);
    // A name is attached only when several videos run, so each comment says where it came from.
    const std::optional<QString> target = count >= 2 ? std::optional<QString>(video.name) : std::nullopt;
    // The newest kCommentsAsked comments come first; they are walked in reverse below, so they are
    // emitted oldest first.
    const HttpFields query{{QStringLiteral("fields"), QStringLiteral("id,message,created_time,from{name}")},
                           {QStringLiteral("filter"), QStringLiteral("stream")},
                           {QStringLiteral("order"), QStringLiteral("reverse_chronological")},
                           {QStringLiteral("live_filter"), QStringLiteral("no_filter")},
                           {QStringLiteral("limit"), QString::number(kCommentsAsked)}};
    const QString path = segment(video.videoId) + QStringLiteral("/comments");
    // Kept for the whole watch, so a comment that turns up in several pages is emitted once.
    QSet<QString> seen;
    int failures = 0;
    bool firstPage = false;
    while (self && _isCurrent(video)) {
        const QJsonObject answer = co_await _get(path, query, video.token);
        if (!self || !_isCurrent(video))
            co_return;

        if (hasError(answer)) {
            const QJsonObject error = errorIn(answer);
            const int code = error.value(kCode).toInt();
            // Only the first of a run of failures is logged; `failures` goes back to zero after a
            // good page.
            if (failures == 0) {
                Log::w(kTag, video.name + QStringLiteral(" comments: ") +
                                 (error.contains(kCode) ? QString::number(code) : QString()) + u' ' +
                                 error.value(kMessage).toString());
            }
            // These three codes end the watch for good: kBadToken asks for a new sign-in, the
            // other two mark comments as unreadable, which makes `attentionMessage` show
            // kNoComments.
            if (code == kBadToken || code == 10 || code == 200) {
                const QString on = count < 2 ? QString() : QStringLiteral(" on ") + video.name;
                if (code == kBadToken) {
                    emit chatMessage(ChatMessage::notice(
                        kind(), QStringLiteral("Comments") + on + QStringLiteral(" stopped: Facebook needs you to sign in again.")));
                } else {
                    _canReadComments = false;
                    _notifyChanges();
                    emit chatMessage(ChatMessage::notice(
                        kind(), QStringLiteral("Facebook won't share the comments") + on +
                                    QStringLiteral(" with Beamup. After this stream, choose Disconnect next to Facebook, "
                                                   "then connect it again and allow everything it asks.")));
                }
                co_return;
            }
            // Any other error is tried again after kCommentPoll.
            ++failures;
            co_await _clock.sleep(kCommentPoll, this);
            continue;
        }

        const QList<QJsonObject> entries = entriesOf(answer, kCommentsAsked);
        // The first readable page is logged once, with how many entries carry a name.
        if (!firstPage) {
            const auto named = std::ranges::count_if(entries, [](const QJsonObject &entry) {
                return entry.value(QStringLiteral("from")).toObject().value(QStringLiteral("name")).isString();
            });
            Log::i(kTag, video.name + QStringLiteral(" comments readable: %1 so far, %2 with a name").arg(entries.size()).arg(named));
        }
        for (const QJsonObject &entry : entries | std::views::reverse) {
            const std::optional<QString> id = nonEmptyTextOf(entry.value(QStringLiteral("id")));
            const QString text = commentText(entry.value(QStringLiteral("message")).toString());
            // Skips entries with no id, with no text after trimming, or already emitted.
            if (!id || text.isEmpty() || seen.contains(*id))
                continue;
            seen.insert(*id);
            const QString author = entry.value(QStringLiteral("from")).toObject().value(QStringLiteral("name")).toString();
            // An absent name gives an empty author; a name is cut to kLongestComment units.
            emit chatMessage(ChatMessage::comment(kind(), author.left(kLongestComment), text, target));
        }
        failures = 0;
        firstPage = true;
        co_await _clock.sleep(kCommentPoll, this);
    }
}

QCoro::Task<> FacebookConnector::_watchViewers(QList<LiveVideo> snapshot)
{
    const QPointer<FacebookConnector> self(this);
    // The watch stops as soon as any video of the snapshot is no longer current.
    const auto allCurrent = [&] { return self && std::ranges::all_of(snapshot, [&](const LiveVideo &video) { return _isCurrent(video); }); };
    const HttpFields query{{QStringLiteral("fields"), QStringLiteral("live_views")}};
    bool warned = false;
    while (allCurrent()) {
        qint64 sum = 0;
        bool complete = true;
        for (const LiveVideo &video : snapshot) {
            const QJsonObject answer = co_await _get(segment(video.videoId), query, video.token);
            if (!self)
                co_return;
            const std::optional<qint64> views = viewersOf(answer.value(QStringLiteral("live_views")));
            // One video without a count makes the round incomplete and no total is emitted, rather
            // than a partial one; the warning is logged once per watch.
            if (!views) {
                if (!warned) {
                    warned = true;
                    Log::w(kTag, QStringLiteral("viewer count: ") +
                                     (hasError(answer) ? compact(errorIn(answer)) : QStringLiteral("not given")));
                }
                complete = false;
                break;
            }
            sum += *views;
        }
        // A video overtaken during the round ends the watch before its total is emitted.
        if (!allCurrent())
            co_return;
        // The sum is clamped to int, so a total above 2147483647 is emitted as that maximum.
        if (complete)
            emit viewerCount(static_cast<int>(std::min<qint64>(sum, std::numeric_limits<int>::max())));
        co_await _clock.sleep(viewerInterval, this);
    }
}

QCoro::Task<> FacebookConnector::endBroadcast()
{
    // Bumped first, so a start still running sees it is overtaken and ends what it made; the
    // tracked videos are taken out and ended.
    ++_broadcast;
    const QList<LiveVideo> videos = std::exchange(_liveVideos, {});
    co_await _endVideos(videos);
}

QCoro::Task<> FacebookConnector::_abandon(QList<LiveVideo> made)
{
    // Taken out of tracking first, then ended.
    for (const LiveVideo &video : std::as_const(made))
        _liveVideos.removeAll(video);
    co_await _endVideos(made);
}

QCoro::Task<> FacebookConnector::_endVideos(QList<LiveVideo> videos)
{
    const QPointer<FacebookConnector> self(this);
    // Each video is ended with the token it was made with; a deleted connector stops the rest, and
    // only network failures are logged.
    for (const LiveVideo &video : videos) {
        if (!self)
            co_return;
        const HttpFields fields{{QStringLiteral("access_token"), video.token},
                                {QStringLiteral("end_live_video"), QStringLiteral("true")}};
        const QJsonObject answer = co_await _post(segment(video.videoId), fields);
        if (isNetworkError(answer))
            Log::w(kTag, QStringLiteral("end_live_video: ") + errorIn(answer).value(kMessage).toString());
    }
}

} // namespace beamup
