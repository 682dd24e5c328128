#include "services/account/windows_account.h"

#include "core/app_config.h"
#include "core/log.h"
#include "platform/loopback_listener.h"
#include "services/net/http_client.h"
#include "services/net/pkce.h"
#include "services/store/secure_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include <algorithm>

namespace beamup {

namespace {

const QString kNoInternet = QStringLiteral("Can't reach the internet. Check your connection and try again.");
const QString kDidntFinish = QStringLiteral("Sign-in didn't finish. Please try again.");
const QString kNotDeleted = QStringLiteral("The account was not deleted.");
const QString kCancelled = QStringLiteral("Sign-in was cancelled.");
const QString kGoogleDidntFinish = QStringLiteral("Google sign-in didn't finish. Please try again.");
const QString kAppleDidntFinish = QStringLiteral("Apple sign-in didn't finish. Please try again.");

// The identity calls, below the service's base address.
const QString kSignUpPath = QStringLiteral("v1/accounts:signUp");
const QString kUpdatePath = QStringLiteral("v1/accounts:update");
const QString kSignInPath = QStringLiteral("v1/accounts:signInWithPassword");
const QString kResetPath = QStringLiteral("v1/accounts:sendOobCode");
const QString kDeletePath = QStringLiteral("v1/accounts:delete");
const QString kIdpPath = QStringLiteral("v1/accounts:signInWithIdp");
const QString kLookupPath = QStringLiteral("v1/accounts:lookup");

// The identity service's names of the sign-in providers.
const QString kGoogleProvider = QStringLiteral("google.com");
const QString kAppleProvider = QStringLiteral("apple.com");

// One JSON value as compact text.
QByteArray jsonText(const QJsonValue &value)
{
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).chopped(1).mid(1);
}

// A JSON object with its members in the given order (QJsonObject would sort them).
QByteArray orderedObject(const QList<std::pair<QString, QJsonValue>> &members)
{
    QByteArray text = "{";
    for (const auto &[name, value] : members) {
        if (text.size() > 1)
            text += ',';
        text += jsonText(name) + ':' + jsonText(value);
    }
    return text + '}';
}

QJsonValue textOrNull(const std::optional<QString> &text) { return text ? QJsonValue(*text) : QJsonValue(); }

std::optional<QString> textMember(const QJsonObject &object, const QString &name)
{
    const QJsonValue value = object.value(name);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

std::unexpected<AppError> notDeleted(const AppError &cause) { return Err::of(kNotDeleted, {.detail = cause.detail}); }

// A request that got no answer it could use: an answer longer than any sign-in's didn't finish,
// every other failure is the connection's.
std::unexpected<AppError> unanswered(const AppError &failure, const QString &didntFinish)
{
    const QString detail = failure.detail.value_or(QStringLiteral("socket"));
    if (HttpClient::failureKind(failure) == QLatin1String("AnswerTooLargeError"))
        return Err::of(didntFinish, {.detail = detail});
    return Err::of(kNoInternet, {.detail = detail});
}

} // namespace

QByteArray WindowsAccount::Session::toJson() const
{
    return orderedObject({{QStringLiteral("uid"), uid},
                          {QStringLiteral("email"), textOrNull(email)},
                          {QStringLiteral("name"), textOrNull(name)},
                          {QStringLiteral("method"), signInMethodName(method)}});
}

std::optional<WindowsAccount::Session> WindowsAccount::Session::fromJson(const QJsonObject &object)
{
    const QJsonValue uid = object.value(QStringLiteral("uid"));
    const QJsonValue email = object.value(QStringLiteral("email"));
    const QJsonValue name = object.value(QStringLiteral("name"));
    const auto textOrAbsent = [](const QJsonValue &value) { return value.isString() || value.isNull(); };
    if (!uid.isString() || !textOrAbsent(email) || !textOrAbsent(name))
        return std::nullopt;
    const std::optional<SignInMethod> method = signInMethodNamed(object.value(QStringLiteral("method")).toString());
    return Session{.uid = uid.toString(),
                   .email = textMember(object, QStringLiteral("email")),
                   .name = textMember(object, QStringLiteral("name")),
                   .method = method.value_or(SignInMethod::google),
                   .idToken = QString()};
}

WindowsAccount::WindowsAccount(UrlOpener openUrl, SecureStore &store, Options options, QObject *parent)
    : QObject(parent)
    , _openUrl(std::move(openUrl))
    , _store(store)
    , _options(std::move(options))
    , _http(new HttpClient(*_options.clock, _options.timeLimit, this))
{
    _http->setAnswerLimit(kAnswerLimit);
}

WindowsAccount::~WindowsAccount() = default;

bool WindowsAccount::enabled() { return AppConfig::current().accountsOnWindows(); }

std::optional<QString> WindowsAccount::userId() const
{
    if (!enabled() || !_session)
        return std::nullopt;
    return _session->uid;
}

std::optional<SignInMethod> WindowsAccount::method() const
{
    if (!userId())
        return std::nullopt;
    return _session->method;
}

std::optional<QString> WindowsAccount::email() const
{
    if (!userId())
        return std::nullopt;
    return _session->email;
}

std::optional<QString> WindowsAccount::name() const
{
    if (!userId())
        return std::nullopt;
    return _session->name;
}

QCoro::Task<> WindowsAccount::init()
{
    if (!enabled())
        co_return;
    QPointer self(this);
    const std::optional<QString> stored = co_await _store.read(kSessionKey);
    if (!self)
        co_return;
    if (stored) {
        const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8());
        std::optional<Session> session = document.isObject() ? Session::fromJson(document.object()) : std::nullopt;
        if (session) {
            _session = std::move(session);
            ++_generation;
        } else {
            // Read once more at the next start it would fail again.
            co_await _store.remove(kSessionKey);
            if (!self)
                co_return;
        }
    }
    Log::i(kTag, userId() ? QStringLiteral("signed in") : QStringLiteral("signed out"));
}

QUrl WindowsAccount::callAddress(const QUrl &base, const QString &path)
{
    QUrl address = base.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    QString basePath = address.path();
    if (!basePath.endsWith(u'/'))
        basePath += u'/';
    address.setPath(basePath + path);
    return address;
}

QCoro::Task<Result<QJsonObject>> WindowsAccount::_post(QString path, Body body)
{
    QUrl url = callAddress(_options.identityBase, path);
    const QString key = AppConfig::current().windowsFirebaseKey().value_or(QString());
    url.setQuery(QStringLiteral("key=") + QString::fromLatin1(QUrl::toPercentEncoding(key)), QUrl::StrictMode);
    HttpRequest request{.method = "POST",
                        .url = url,
                        .headers = {{"Content-Type", "application/json"}},
                        .body = orderedObject(body)};

    QPointer self(this);
    const Result<HttpReply> reply = co_await _http->send(std::move(request));
    if (!self)
        co_return Err::of(kDidntFinish, {.detail = QStringLiteral("closed")});
    if (!reply)
        co_return unanswered(reply.error(), kDidntFinish);

    const QJsonDocument document = QJsonDocument::fromJson(reply->body);
    if (document.isNull())
        co_return Err::of(kDidntFinish, {.detail = QStringLiteral("not json")});
    if (reply->status == 200) {
        if (!document.isObject())
            co_return Err::of(kDidntFinish, {.detail = QStringLiteral("not an object")});
        co_return document.object();
    }
    const QString message = document.object().value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
    Log::w(kTag, QStringLiteral("firebase %1: %2").arg(reply->status).arg(message.section(u' ', 0, 0)));
    co_return std::unexpected(accountError(message));
}

Result<WindowsAccount::Session> WindowsAccount::_sessionFrom(const Result<QJsonObject> &reply, SignInMethod method)
{
    if (!reply)
        return errorOf(reply);
    const std::optional<QString> uid = textMember(*reply, QStringLiteral("localId"));
    if (!uid)
        return Err::of(kDidntFinish, {.detail = QStringLiteral("no localId")});
    std::optional<QString> name = reply->contains(QStringLiteral("displayName"))
                                      ? textMember(*reply, QStringLiteral("displayName"))
                                      : textMember(*reply, QStringLiteral("fullName"));
    if (name && name->isEmpty())
        name.reset();
    return Session{.uid = *uid,
                   .email = textMember(*reply, QStringLiteral("email")),
                   .name = std::move(name),
                   .method = method,
                   .idToken = textMember(*reply, QStringLiteral("idToken")).value_or(QString())};
}

QCoro::Task<Result<WindowsAccount::Session>> WindowsAccount::_emailSession(QString email, QString password)
{
    if (password.isEmpty())
        co_return std::unexpected(accountError(QStringLiteral("MISSING_PASSWORD")));
    Body body{{QStringLiteral("email"), email.trimmed()},
              {QStringLiteral("password"), password},
              {QStringLiteral("returnSecureToken"), true}};
    const Result<QJsonObject> reply = co_await _post(kSignInPath, std::move(body));
    co_return _sessionFrom(reply, SignInMethod::email);
}

QCoro::Task<Result<void>> WindowsAccount::_keep(Result<Session> result)
{
    if (!result) {
        // The sentence and the kind of failure: the service's code, or how the transfer failed.
        Log::w(kTag, QStringLiteral("sign-in failed: ") + result.error().toString());
        co_return errorOf(result);
    }
    _session = std::move(*result);
    ++_generation;
    const QString methodName = signInMethodName(_session->method);
    QPointer self(this);
    // A store that can't keep it leaves the session for this run only; the store logs why.
    QString storedForm = QString::fromUtf8(_session->toJson());
    const Result<void> written = co_await _store.write(kSessionKey, std::move(storedForm));
    Q_UNUSED(written);
    if (!self)
        co_return Ok();
    Log::i(kTag, QStringLiteral("signed in with ") + methodName);
    emit changed();
    co_return Ok();
}

QCoro::Task<Result<void>> WindowsAccount::signInWithEmail(QString email, QString password)
{
    QPointer self(this);
    Result<Session> session = co_await _emailSession(std::move(email), std::move(password));
    if (!self)
        co_return Err::of(kDidntFinish, {.detail = QStringLiteral("closed")});
    Result<void> kept = co_await _keep(std::move(session));
    co_return kept;
}

QCoro::Task<Result<void>> WindowsAccount::createEmailAccount(QString email, QString password, QString name)
{
    QPointer self(this);
    Body body{{QStringLiteral("email"), email.trimmed()},
              {QStringLiteral("password"), password},
              {QStringLiteral("returnSecureToken"), true}};
    const Result<QJsonObject> reply = co_await _post(kSignUpPath, std::move(body));
    if (!self)
        co_return Err::of(kDidntFinish, {.detail = QStringLiteral("closed")});
    Result<Session> session = _sessionFrom(reply, SignInMethod::email);
    const QString trimmedName = name.trimmed();
    if (session && !trimmedName.isEmpty()) {
        Body naming{{QStringLiteral("idToken"), session->idToken}, {QStringLiteral("displayName"), trimmedName}};
        const Result<QJsonObject> named = co_await _post(kUpdatePath, std::move(naming));
        if (!self)
            co_return Err::of(kDidntFinish, {.detail = QStringLiteral("closed")});
        // A refused name is only logged (by the call): the account exists and is signed in.
        if (named)
            session->name = trimmedName;
    }
    Result<void> kept = co_await _keep(std::move(session));
    co_return kept;
}

QCoro::Task<Result<void>> WindowsAccount::resetPassword(QString email)
{
    Body body{{QStringLiteral("requestType"), QStringLiteral("PASSWORD_RESET")}, {QStringLiteral("email"), email.trimmed()}};
    const Result<QJsonObject> reply = co_await _post(kResetPath, std::move(body));
    if (!reply)
        co_return errorOf(reply);
    co_return Ok();
}

QCoro::Task<Result<void>> WindowsAccount::deleteAccount(std::optional<QString> password)
{
    if (!_session)
        co_return Ok();
    // The session the user asked to delete; every step below checks it is still the current one.
    const Session current = *_session;
    const quint64 generation = _generation;
    const auto stillCurrent = [this, generation] { return _generation == generation; };

    QPointer self(this);
    QString typed = password.value_or(QString());
    const Result<Session> fresh = co_await _signInAgain(current, std::move(typed));
    if (!self)
        co_return Err::of(kNotDeleted, {.detail = QStringLiteral("closed")});
    if (!fresh)
        co_return notDeleted(fresh.error());
    if (!stillCurrent())
        co_return Err::of(kNotDeleted, {.detail = QStringLiteral("session changed")});
    if (fresh->uid != current.uid) {
        const QString whom = current.email.value_or(QStringLiteral("the one you use for Beamup"));
        co_return Err::of(QStringLiteral("That was a different account. Sign in with ") + whom + QStringLiteral(" to delete it."),
                          {.detail = QStringLiteral("uid mismatch")});
    }

    Body body{{QStringLiteral("idToken"), fresh->idToken}};
    const Result<QJsonObject> deleted = co_await _post(kDeletePath, std::move(body));
    if (!self)
        co_return Err::of(kNotDeleted, {.detail = QStringLiteral("closed")});
    if (!deleted)
        co_return notDeleted(deleted.error());
    // Signed out meanwhile (or into another account): nothing of the deleted account is left here.
    if (stillCurrent()) {
        co_await signOut();
        if (!self)
            co_return Ok();
    }
    Log::i(kTag, QStringLiteral("account deleted"));
    co_return Ok();
}

QCoro::Task<Result<WindowsAccount::Session>> WindowsAccount::_signInAgain(Session session, QString password)
{
    switch (session.method) {
    case SignInMethod::google: {
        Result<Session> google = co_await _googleSession();
        co_return google;
    }
    case SignInMethod::apple: {
        Result<Session> apple = co_await _appleSession();
        co_return apple;
    }
    case SignInMethod::email:
        break;
    }
    QString email = session.email.value_or(QString());
    Result<Session> signedIn = co_await _emailSession(std::move(email), std::move(password));
    co_return signedIn;
}

QCoro::Task<Result<void>> WindowsAccount::signInWithGoogle()
{
    QPointer self(this);
    Result<Session> session = co_await _googleSession();
    if (!self)
        co_return Err::of(kDidntFinish, {.detail = QStringLiteral("closed")});
    Result<void> kept = co_await _keep(std::move(session));
    co_return kept;
}

QCoro::Task<Result<void>> WindowsAccount::signInWithApple()
{
    QPointer self(this);
    Result<Session> session = co_await _appleSession();
    if (!self)
        co_return Err::of(kDidntFinish, {.detail = QStringLiteral("closed")});
    Result<void> kept = co_await _keep(std::move(session));
    co_return kept;
}

void WindowsAccount::cancelSignIn()
{
    if (_pending)
        _pending->cancel();
}

QCoro::Task<Result<QMap<QString, QString>>> WindowsAccount::_inBrowser(QString state,
                                                                       std::function<QUrl(const QString &)> build)
{
    auto *listener = new LoopbackListener({.tag = kTag,
                                           .state = state,
                                           .methods = {"GET", "POST"},
                                           .finishKeys = {QStringLiteral("code"), QStringLiteral("idToken"),
                                                          QStringLiteral("error")},
                                           .successKeys = {QStringLiteral("code"), QStringLiteral("idToken")},
                                           .signedInHeading = QStringLiteral("You're signed in to Beamup")},
                                          *_options.clock, this);
    if (const Result<void> listening = listener->listen(); !listening) {
        delete listener;
        co_return Err::of(kNoInternet, {.detail = listening.error().detail.value_or(QStringLiteral("socket"))});
    }
    // One browser sign-in at a time: the one still waiting ends as if cancelled.
    if (_pending)
        _pending->cancel();
    _pending = listener;

    QPointer self(this);
    // Whether a browser opened or not, the sign-in waits: until Cancel or the time limit. When
    // none opened, the sheet says so at once and offers the address.
    const QUrl address = build(listener->redirectUri());
    const bool opened = co_await _openUrl.open(address);
    if (!self)
        co_return Err::of(kCancelled, {.detail = QStringLiteral("closed")});
    if (!opened && _pending == listener)
        emit browserNotOpened(address);
    const std::optional<LoopbackListener::Params> reply = co_await listener->reply(_options.browserWait);
    // Being destroyed: the listener is going with the account.
    if (!self)
        co_return Err::of(kCancelled, {.detail = QStringLiteral("closed")});
    if (_pending == listener)
        _pending = nullptr;
    listener->close();
    listener->deleteLater();
    if (!reply)
        co_return Err::of(kCancelled, {.detail = QStringLiteral("no reply")});
    co_return *reply;
}

QCoro::Task<Result<QString>> WindowsAccount::_googleIdToken()
{
    const AppConfig &config = AppConfig::current();
    const QString clientId = config.googleClientId.value_or(QString());
    const QString verifier = randomText(64);
    const QString state = randomText(24);
    Log::addSecret(verifier);

    QString redirectUri;
    const QUrl authorize = _options.google.authorize;
    std::function<QUrl(const QString &)> page = [&redirectUri, authorize, clientId, verifier,
                                                 state](const QString &redirect) {
        redirectUri = redirect;
        return HttpRequest::plain("GET", authorize,
                                  {
                                      {QStringLiteral("client_id"), clientId},
                                      {QStringLiteral("redirect_uri"), redirect},
                                      {QStringLiteral("response_type"), QStringLiteral("code")},
                                      {QStringLiteral("scope"), QStringLiteral("openid email profile")},
                                      {QStringLiteral("code_challenge"), pkceChallenge(verifier)},
                                      {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
                                      {QStringLiteral("state"), state},
                                      {QStringLiteral("prompt"), QStringLiteral("select_account")},
                                  })
            .url;
    };
    QPointer self(this);
    const Result<QMap<QString, QString>> reply = co_await _inBrowser(state, std::move(page));
    if (!self)
        co_return Err::of(kGoogleDidntFinish, {.detail = QStringLiteral("closed")});
    if (!reply)
        co_return errorOf(reply);
    // The listener took only a reply that carries our state.
    if (reply->contains(QStringLiteral("error")))
        co_return Err::of(kGoogleDidntFinish, {.detail = QStringLiteral("oauth: ") + reply->value(QStringLiteral("error"))});
    if (!reply->contains(QStringLiteral("code")))
        co_return Err::of(kGoogleDidntFinish, {.detail = QStringLiteral("oauth: no code")});

    HttpRequest exchange = HttpRequest::form(_options.google.token,
                                             {
                                                 {QStringLiteral("code"), reply->value(QStringLiteral("code"))},
                                                 {QStringLiteral("code_verifier"), verifier},
                                                 {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                                 {QStringLiteral("redirect_uri"), redirectUri},
                                                 {QStringLiteral("client_id"), clientId},
                                                 {QStringLiteral("client_secret"), config.googleClientSecret.value_or(QString())},
                                             });
    const Result<HttpReply> answer = co_await _http->send(std::move(exchange));
    if (!self)
        co_return Err::of(kGoogleDidntFinish, {.detail = QStringLiteral("closed")});
    if (!answer)
        co_return unanswered(answer.error(), kGoogleDidntFinish);
    const Result<QJsonObject> tokens = answer->jsonObject();
    const std::optional<QString> idToken =
        answer->status == 200 && tokens ? textMember(*tokens, QStringLiteral("id_token")) : std::nullopt;
    if (!idToken)
        co_return Err::of(kGoogleDidntFinish, {.detail = QStringLiteral("token endpoint %1").arg(answer->status)});
    Log::addSecret(*idToken);
    co_return QString(*idToken);
}

QCoro::Task<Result<WindowsAccount::Session>> WindowsAccount::_googleSession()
{
    QPointer self(this);
    const Result<QString> idToken = co_await _googleIdToken();
    if (!self)
        co_return Err::of(kGoogleDidntFinish, {.detail = QStringLiteral("closed")});
    if (!idToken)
        co_return errorOf(idToken);
    // The token is escaped, so that nothing in it can add a parameter of its own.
    const QString postBody = QStringLiteral("id_token=") + QString::fromLatin1(QUrl::toPercentEncoding(*idToken))
                             + QStringLiteral("&providerId=") + kGoogleProvider;
    Body body{{QStringLiteral("postBody"), postBody},
              {QStringLiteral("requestUri"), QStringLiteral("http://127.0.0.1")},
              {QStringLiteral("returnSecureToken"), true},
              {QStringLiteral("returnIdpCredential"), true}};
    const Result<QJsonObject> answer = co_await _post(kIdpPath, std::move(body));
    co_return _sessionFrom(answer, SignInMethod::google);
}

QCoro::Task<Result<WindowsAccount::Session>> WindowsAccount::_appleSession()
{
    const QString state = randomText(24);
    QString pageAddress = _options.webSite.toString(QUrl::RemoveQuery | QUrl::RemoveFragment);
    if (!pageAddress.endsWith(u'/'))
        pageAddress += u'/';
    pageAddress += QStringLiteral("beamup/apple-signin.html");
    std::function<QUrl(const QString &)> page = [pageAddress, state](const QString &redirect) {
        return HttpRequest::plain("GET", QUrl(pageAddress),
                                  {{QStringLiteral("port"), QString::number(QUrl(redirect).port())},
                                   {QStringLiteral("state"), state}})
            .url;
    };
    QPointer self(this);
    const Result<QMap<QString, QString>> reply = co_await _inBrowser(state, std::move(page));
    if (!self)
        co_return Err::of(kAppleDidntFinish, {.detail = QStringLiteral("closed")});
    if (!reply)
        co_return errorOf(reply);
    if (reply->contains(QStringLiteral("error")))
        co_return Err::of(kAppleDidntFinish, {.detail = QStringLiteral("apple page: ") + reply->value(QStringLiteral("error"))});
    if (!reply->contains(QStringLiteral("idToken")))
        co_return Err::of(kAppleDidntFinish, {.detail = QStringLiteral("apple page: state or token missing")});
    const QString idToken = reply->value(QStringLiteral("idToken"));
    Log::addSecret(idToken);

    Body lookup{{QStringLiteral("idToken"), idToken}};
    const Result<QJsonObject> found = co_await _post(kLookupPath, std::move(lookup));
    if (!self)
        co_return Err::of(kAppleDidntFinish, {.detail = QStringLiteral("closed")});
    if (!found)
        co_return errorOf(found);
    const QJsonArray users = found->value(QStringLiteral("users")).toArray();
    QJsonObject user = users.isEmpty() ? QJsonObject() : users.first().toObject();
    const QJsonArray providers = user.value(QStringLiteral("providerUserInfo")).toArray();
    const bool viaApple = std::ranges::any_of(providers, [](const QJsonValue &provider) {
        return provider.toObject().value(QStringLiteral("providerId")).toString() == kAppleProvider;
    });
    if (!viaApple)
        co_return Err::of(kAppleDidntFinish, {.detail = QStringLiteral("lookup: no Apple user")});
    user.insert(QStringLiteral("idToken"), idToken);
    co_return _sessionFrom(user, SignInMethod::apple);
}

QCoro::Task<> WindowsAccount::signOut()
{
    _session.reset();
    ++_generation;
    QPointer self(this);
    const Result<void> removed = co_await _store.remove(kSessionKey);
    Q_UNUSED(removed);
    if (!self)
        co_return;
    Log::i(kTag, QStringLiteral("signed out"));
    emit changed();
}

} // namespace beamup
