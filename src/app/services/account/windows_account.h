#pragma once

#include "core/app_error.h"
#include "core/clock.h"
#include "services/account/account_service.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <optional>
#include <utility>

namespace beamup {

class HttpClient;
class SecureStore;

// The user's optional account with the identity service, reached over its REST API with JSON
// bodies: create an account with email and password, sign in, ask for a password-reset email,
// sign out and delete the account. It exists only when the configuration names the identity
// project, its API key and the Google client (`enabled`). The signed-in session (who, never a
// token) survives restarts in the secure store under "account.session".
//
// Every request has a time limit and follows no redirect, so a password or a token goes nowhere
// but to the identity service. Passwords and tokens are never logged: the log gets only the
// status and the code of a refused call.
//
// The session changes one step at a time on the event loop: a deletion that finds the session
// changed when it comes back from a wait (signed out meanwhile, or another account signed in)
// deletes nothing and never signs out a session it didn't start with.
class WindowsAccount : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)

public:
    static inline const QString kTag = QStringLiteral("account");
    static inline const QString kSessionKey = QStringLiteral("account.session");

    struct Options {
        Clock *clock = &Clock::system();
        // The identity service's base address; the calls' paths ("v1/accounts:…") follow it.
        QUrl identityBase = QUrl(QStringLiteral("https://identitytoolkit.googleapis.com/"));
        // How long one request to the identity service may take, answer included.
        std::chrono::milliseconds timeLimit = std::chrono::seconds(30);
    };

    // One sign-in: who signed in and how. The ID token of the sign-in that made it is kept only in
    // memory: a session read back from the store has none.
    struct Session {
        QString uid;
        std::optional<QString> email;
        std::optional<QString> name;
        SignInMethod method = SignInMethod::google;
        QString idToken;

        // The stored form: {"uid":…,"email":…,"name":…,"method":…}, absent values as null.
        [[nodiscard]] QByteArray toJson() const;
        // None when "uid" is not a text or "email" or "name" is neither a text nor null; a
        // missing or unknown "method" reads as Google.
        [[nodiscard]] static std::optional<Session> fromJson(const QJsonObject &object);

        friend bool operator==(const Session &, const Session &) = default;
    };

    WindowsAccount(SecureStore &store, Options options, QObject *parent = nullptr);
    ~WindowsAccount() override;

    // Whether the configuration sets accounts up; while it doesn't, nobody is signed in.
    [[nodiscard]] static bool enabled();

    // Restores the session kept by an earlier run; a stored session that can't be read is removed.
    QCoro::Task<> init();

    // The signed-in user's id, or none when signed out or when accounts aren't set up.
    [[nodiscard]] std::optional<QString> userId() const;
    // How the signed-in user signed in; none when `userId` is none.
    [[nodiscard]] std::optional<SignInMethod> method() const;
    [[nodiscard]] bool signedIn() const { return userId().has_value(); }

    // Signs in with email and password; the email is sent trimmed, the password as typed.
    QCoro::Task<Result<void>> signInWithEmail(QString email, QString password);
    // Creates the account and signs in; a name that isn't blank becomes its display name (an
    // account whose name couldn't be set is still signed in, without a name).
    QCoro::Task<Result<void>> createEmailAccount(QString email, QString password, QString name);
    // Asks the identity service to send a password-reset link to the email.
    QCoro::Task<Result<void>> resetPassword(QString email);
    // Signs in again with the session's method to prove it is the account's owner, then deletes
    // the account and signs out. Without a session there is nothing to delete.
    QCoro::Task<Result<void>> deleteAccount(std::optional<QString> password);
    // Forgets the session, here and in the store; nothing is sent.
    QCoro::Task<> signOut();

signals:
    // Signed in, signed out or deleted.
    void changed();

private:
    using Body = QList<std::pair<QString, QJsonValue>>;

    // One identity call: a POST of the body's members in their order to `path` below the base,
    // with the API key as the only query parameter; the reply's object when the status is 200.
    [[nodiscard]] QCoro::Task<Result<QJsonObject>> _post(QString path, Body body);
    [[nodiscard]] static Result<Session> _sessionFrom(const Result<QJsonObject> &reply, SignInMethod method);
    [[nodiscard]] QCoro::Task<Result<Session>> _emailSession(QString email, QString password);
    // Makes a new session the current one and stores it.
    [[nodiscard]] QCoro::Task<Result<void>> _keep(Result<Session> result);

    SecureStore &_store;
    Options _options;
    HttpClient *_http;
    std::optional<Session> _session;
    // Counts the changes of the session, so a step that waited can tell whether it still holds.
    quint64 _generation = 0;
};

} // namespace beamup
