#include "identity_peer.h"

#include "google_peer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace beamup::test {

namespace {

const QByteArray kPrefix = "/v1/accounts:";

LocalHttpResponse jsonAnswer(int status, const QJsonObject &body)
{
    return LocalHttpResponse::json(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

QString keyOf(const LocalHttpRequest &request)
{
    for (const auto &[name, value] : request.query()) {
        if (name == QStringLiteral("key"))
            return value;
    }
    return {};
}

} // namespace

IdentityPeer::IdentityPeer(Options options, QObject *parent)
    : QObject(parent)
    , _options(std::move(options))
    , _server([this](const LocalHttpRequest &request) { return _answer(request); })
{
}

QUrl IdentityPeer::baseUrl() const { return _server.url(QStringLiteral("/")); }

QString IdentityPeer::addUser(const QString &email, const QString &password, std::optional<QString> displayName)
{
    const QString uid = QStringLiteral("uid-%1-Qp4x").arg(++_userCount);
    _users.insert(email, User{.uid = uid,
                              .email = email,
                              .password = password,
                              .displayName = std::move(displayName),
                              .providers = {QStringLiteral("password")}});
    return uid;
}

QString IdentityPeer::signInWithApple(const QString &email, const QString &name)
{
    auto found = _users.find(email);
    if (found == _users.end()) {
        found = _users.insert(email, User{.uid = QStringLiteral("uid-%1-Qp4x").arg(++_userCount),
                                          .email = email,
                                          .displayName = name});
    }
    if (!found->providers.contains(QStringLiteral("apple.com")))
        found->providers.append(QStringLiteral("apple.com"));
    return _issueToken(*found);
}

QString IdentityPeer::idTokenFor(const QString &email)
{
    const auto found = _users.find(email);
    return found == _users.end() ? QString() : _issueToken(*found);
}

void IdentityPeer::setDisabled(const QString &email, bool disabled)
{
    if (auto found = _users.find(email); found != _users.end())
        found->disabled = disabled;
}

void IdentityPeer::answerNext(const QString &call, LocalHttpResponse response) { _next[call].append(std::move(response)); }

LocalHttpResponse IdentityPeer::refusal(const QString &message, int status)
{
    const QString reason = message.section(u' ', 0, 0);
    return jsonAnswer(status, {{QStringLiteral("error"),
                                QJsonObject{{QStringLiteral("code"), status},
                                            {QStringLiteral("message"), message},
                                            {QStringLiteral("errors"),
                                             QJsonArray{QJsonObject{{QStringLiteral("message"), reason},
                                                                    {QStringLiteral("domain"), QStringLiteral("global")},
                                                                    {QStringLiteral("reason"), QStringLiteral("invalid")}}}}}}});
}

QList<LocalHttpRequest> IdentityPeer::requestsFor(const QString &call) const
{
    QList<LocalHttpRequest> found;
    for (const LocalHttpRequest &request : requests()) {
        if (request.path() == kPrefix + call.toUtf8())
            found.append(request);
    }
    return found;
}

std::optional<IdentityPeer::User> IdentityPeer::user(const QString &email) const
{
    if (auto found = _users.find(email); found != _users.end())
        return *found;
    return std::nullopt;
}

LocalHttpResponse IdentityPeer::_answer(const LocalHttpRequest &request)
{
    const QByteArray path = request.path();
    if (!path.startsWith(kPrefix))
        return LocalHttpResponse::plain(404);
    const QString call = QString::fromUtf8(path.mid(kPrefix.size()));
    emit requestReceived(call);
    if (auto next = _next.find(call); next != _next.end() && !next->isEmpty())
        return next->takeFirst();

    if (keyOf(request) != _options.apiKey)
        return refusal(QStringLiteral("API key not valid. Please pass a valid API key."));
    if (request.method != "POST" || !request.header("content-type").value_or(QByteArray()).startsWith("application/json"))
        return refusal(QStringLiteral("INVALID_ARGUMENT"));
    const QJsonDocument document = QJsonDocument::fromJson(request.body);
    if (!document.isObject())
        return refusal(QStringLiteral("INVALID_ARGUMENT"));
    const QJsonObject body = document.object();

    if (call == QStringLiteral("signUp"))
        return _signUp(body);
    if (call == QStringLiteral("update"))
        return _update(body);
    if (call == QStringLiteral("signInWithPassword"))
        return _signIn(body);
    if (call == QStringLiteral("signInWithIdp"))
        return _signInWithIdp(body);
    if (call == QStringLiteral("lookup"))
        return _lookup(body);
    if (call == QStringLiteral("sendOobCode"))
        return _sendOobCode(body);
    if (call == QStringLiteral("delete"))
        return _delete(body);
    return LocalHttpResponse::plain(404);
}

LocalHttpResponse IdentityPeer::_signUp(const QJsonObject &body)
{
    const QString email = body.value(QStringLiteral("email")).toString();
    const QString password = body.value(QStringLiteral("password")).toString();
    if (email.isEmpty())
        return refusal(QStringLiteral("MISSING_EMAIL"));
    if (!email.contains(u'@') || email.contains(u' '))
        return refusal(QStringLiteral("INVALID_EMAIL"));
    if (password.isEmpty())
        return refusal(QStringLiteral("MISSING_PASSWORD"));
    if (password.size() < 6)
        return refusal(QStringLiteral("WEAK_PASSWORD : Password should be at least 6 characters"));
    if (_users.contains(email))
        return refusal(QStringLiteral("EMAIL_EXISTS"));
    addUser(email, password);
    return _signedIn(_users.value(email));
}

LocalHttpResponse IdentityPeer::_update(const QJsonObject &body)
{
    User *user = _byToken(body);
    if (!user)
        return refusal(QStringLiteral("INVALID_ID_TOKEN"));
    if (body.contains(QStringLiteral("displayName")))
        user->displayName = body.value(QStringLiteral("displayName")).toString();
    QJsonObject answer{{QStringLiteral("localId"), user->uid}, {QStringLiteral("email"), user->email}};
    if (user->displayName)
        answer.insert(QStringLiteral("displayName"), *user->displayName);
    return jsonAnswer(200, answer);
}

LocalHttpResponse IdentityPeer::_signIn(const QJsonObject &body)
{
    const QString email = body.value(QStringLiteral("email")).toString();
    const QString password = body.value(QStringLiteral("password")).toString();
    if (email.isEmpty())
        return refusal(QStringLiteral("INVALID_EMAIL"));
    if (password.isEmpty())
        return refusal(QStringLiteral("MISSING_PASSWORD"));
    const auto found = _users.find(email);
    if (found == _users.end())
        return refusal(QStringLiteral("INVALID_LOGIN_CREDENTIALS"));
    if (found->disabled)
        return refusal(QStringLiteral("USER_DISABLED : The user account has been disabled by an administrator."));
    if (_wrongTries.value(email) >= _options.triesBeforeLockout)
        return refusal(QStringLiteral("TOO_MANY_ATTEMPTS_TRY_LATER : Access to this account has been temporarily "
                                      "disabled due to many failed login attempts."));
    if (found->password != password) {
        ++_wrongTries[email];
        return refusal(QStringLiteral("INVALID_LOGIN_CREDENTIALS"));
    }
    _wrongTries.remove(email);
    return _signedIn(*found);
}

// The Google sign-in: postBody "id_token=<Google's ID token>&providerId=google.com". An account of
// the same email gains the Google sign-in; a new Google user gets an account named as at Google.
LocalHttpResponse IdentityPeer::_signInWithIdp(const QJsonObject &body)
{
    QString idToken;
    QString provider;
    for (const QString &pair : body.value(QStringLiteral("postBody")).toString().split(u'&')) {
        const QString name = pair.section(u'=', 0, 0);
        const QString value = QUrl::fromPercentEncoding(pair.section(u'=', 1).toUtf8());
        if (name == QStringLiteral("id_token"))
            idToken = value;
        else if (name == QStringLiteral("providerId"))
            provider = value;
    }
    if (body.value(QStringLiteral("requestUri")).toString().isEmpty())
        return refusal(QStringLiteral("MISSING_REQUEST_URI"));
    if (provider != QStringLiteral("google.com"))
        return refusal(QStringLiteral("INVALID_PROVIDER_ID : Provider Id is not supported."));
    const std::optional<GooglePeer::Account> google = _google ? _google->idTokenAccount(idToken) : std::nullopt;
    if (!google)
        return refusal(QStringLiteral("INVALID_IDP_RESPONSE : The supplied auth credential is malformed or has expired."));

    User *user = nullptr;
    for (User &candidate : _users) {
        if (candidate.googleId == google->id)
            user = &candidate;
    }
    const bool isNew = !user && !_users.contains(google->email);
    if (!user) {
        auto found = _users.find(google->email);
        if (found == _users.end()) {
            found = _users.insert(google->email, User{.uid = QStringLiteral("uid-%1-Qp4x").arg(++_userCount),
                                                      .email = google->email,
                                                      .displayName = google->name});
        }
        user = &*found;
    }
    if (user->disabled)
        return refusal(QStringLiteral("USER_DISABLED : The user account has been disabled by an administrator."));
    user->googleId = google->id;
    if (!user->providers.contains(QStringLiteral("google.com")))
        user->providers.append(QStringLiteral("google.com"));

    QJsonObject answer{{QStringLiteral("federatedId"), QStringLiteral("https://accounts.google.com/") + google->id},
                       {QStringLiteral("providerId"), QStringLiteral("google.com")},
                       {QStringLiteral("localId"), user->uid},
                       {QStringLiteral("email"), user->email},
                       {QStringLiteral("emailVerified"), true},
                       {QStringLiteral("fullName"), google->name},
                       {QStringLiteral("idToken"), _issueToken(*user)},
                       {QStringLiteral("refreshToken"), QStringLiteral("AMf-peer-refresh-%1-Jd2k").arg(_issued)},
                       {QStringLiteral("expiresIn"), QStringLiteral("3600")},
                       {QStringLiteral("oauthIdToken"), idToken}};
    if (user->displayName)
        answer.insert(QStringLiteral("displayName"), *user->displayName);
    if (isNew)
        answer.insert(QStringLiteral("isNewUser"), true);
    return jsonAnswer(200, answer);
}

LocalHttpResponse IdentityPeer::_lookup(const QJsonObject &body)
{
    User *user = _byToken(body);
    if (!user)
        return refusal(QStringLiteral("INVALID_ID_TOKEN"));
    QJsonArray providers;
    for (const QString &provider : std::as_const(user->providers))
        providers.append(QJsonObject{{QStringLiteral("providerId"), provider}, {QStringLiteral("email"), user->email}});
    QJsonObject entry{{QStringLiteral("localId"), user->uid},
                      {QStringLiteral("email"), user->email},
                      {QStringLiteral("providerUserInfo"), providers}};
    if (user->displayName)
        entry.insert(QStringLiteral("displayName"), *user->displayName);
    return jsonAnswer(200, {{QStringLiteral("kind"), QStringLiteral("identitytoolkit#GetAccountInfoResponse")},
                            {QStringLiteral("users"), QJsonArray{entry}}});
}

LocalHttpResponse IdentityPeer::_sendOobCode(const QJsonObject &body)
{
    const QString email = body.value(QStringLiteral("email")).toString();
    if (body.value(QStringLiteral("requestType")).toString() != QStringLiteral("PASSWORD_RESET"))
        return refusal(QStringLiteral("INVALID_REQ_TYPE"));
    if (email.isEmpty())
        return refusal(QStringLiteral("MISSING_EMAIL"));
    if (!email.contains(u'@'))
        return refusal(QStringLiteral("INVALID_EMAIL"));
    if (!_users.contains(email))
        return refusal(QStringLiteral("EMAIL_NOT_FOUND"));
    _resets.append(email);
    return jsonAnswer(200, {{QStringLiteral("email"), email}});
}

LocalHttpResponse IdentityPeer::_delete(const QJsonObject &body)
{
    const QString token = body.value(QStringLiteral("idToken")).toString();
    if (!_tokens.contains(token))
        return refusal(QStringLiteral("INVALID_ID_TOKEN"));
    User *user = _byToken(body);
    if (!user)
        return refusal(QStringLiteral("USER_NOT_FOUND"));
    const QString uid = user->uid;
    _users.remove(user->email);
    for (auto it = _tokens.begin(); it != _tokens.end();)
        it = it.value() == uid ? _tokens.erase(it) : std::next(it);
    return jsonAnswer(200, {{QStringLiteral("kind"), QStringLiteral("identitytoolkit#DeleteAccountResponse")}});
}

QString IdentityPeer::_issueToken(const User &user)
{
    ++_issued;
    const QString token = QStringLiteral("eyJpZXItaWQtdG9rZW4.%1.%2-Wm9s").arg(user.uid).arg(_issued);
    _tokens.insert(token, user.uid);
    return token;
}

LocalHttpResponse IdentityPeer::_signedIn(const User &user)
{
    const QString token = _issueToken(user);
    QJsonObject answer{{QStringLiteral("localId"), user.uid},
                       {QStringLiteral("email"), user.email},
                       {QStringLiteral("idToken"), token},
                       {QStringLiteral("refreshToken"), QStringLiteral("AMf-peer-refresh-%1-Jd2k").arg(_issued)},
                       {QStringLiteral("expiresIn"), QStringLiteral("3600")},
                       {QStringLiteral("registered"), true}};
    if (user.displayName)
        answer.insert(QStringLiteral("displayName"), *user.displayName);
    return jsonAnswer(200, answer);
}

IdentityPeer::User *IdentityPeer::_byToken(const QJsonObject &body)
{
    const QString uid = _tokens.value(body.value(QStringLiteral("idToken")).toString());
    if (uid.isEmpty())
        return nullptr;
    for (User &user : _users) {
        if (user.uid == uid)
            return &user;
    }
    return nullptr;
}

} // namespace beamup::test
