#pragma once

#include "core/app_error.h"
#include "core/clock.h"
#include "platform/url_opener.h"
#include "services/account/account_service.h"
#include "services/platforms/google_endpoints.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace beamup {

class HttpClient;
class LoopbackListener;
class SecureStore;

// The user's optional account with the identity service, reached over its REST API with JSON
// bodies: create an account with email and password, sign in (with email and password, or with
// Google or Apple in the browser), ask for a password-reset email, sign out and delete the account. It exists only when the configuration names the identity
// project, its API key and the Google client (`enabled`). The signed-in session (who, never a
// token) survives restarts in the secure store under "account.session".
//
// Every request has a time limit and follows no redirect, so a password or a token goes nowhere
// but to the identity service. Passwords and tokens are never logged: the log gets only the
// status and the code of a refused call.
//
// A browser sign-in waits on a listener of its own on 127.0.0.1 for the browser to come back, which
// takes only the reply that carries the attempt's own state. One browser sign-in runs at a time:
// a new one (a sign-in, or a deletion signing in again) ends the one that waits, as Cancel does.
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
    // The longest answer taken from the identity service or Google's token endpoint, which answer
    // with a session's few fields and tokens of a few kilobytes: a longer one is no sign-in's and
    // ends the call as one that didn't finish. So an answer is read within a frame on the UI thread.
    static constexpr qint64 kAnswerLimit = 64 * 1024;

    struct Options {
        Clock *clock = &Clock::system();
        // The identity service's base address; the calls' paths ("v1/accounts:…") follow it.
        QUrl identityBase = QUrl(QStringLiteral("https://identitytoolkit.googleapis.com/"));
        // Google's sign-in page and token endpoint, which the Google sign-in shares with YouTube.
        GoogleEndpoints google{};
        // The product's web site: the Apple sign-in page lies below it.
        QUrl webSite = QUrl(QStringLiteral("https://beamup.app/"));
        // How long one request to the identity service or Google may take, answer included.
        std::chrono::milliseconds timeLimit = std::chrono::seconds(30);
        // How long a browser sign-in waits for the browser to come back.
        std::chrono::milliseconds browserWait = std::chrono::seconds(300);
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

    // `openUrl` shows the sign-in pages in the user's browser.
    WindowsAccount(UrlOpener openUrl, SecureStore &store, Options options, QObject *parent = nullptr);
    ~WindowsAccount() override;

    // Whether the configuration sets accounts up; while it doesn't, nobody is signed in.
    [[nodiscard]] static bool enabled();
    // The address of an identity call: the base address followed by the call's path, whether
    // the base has a path of its own and a final "/" or not; no query, no fragment.
    [[nodiscard]] static QUrl callAddress(const QUrl &base, const QString &path);

    // Restores the session kept by an earlier run; a stored session that can't be read is removed.
    QCoro::Task<> init();

    // The signed-in user's id, or none when signed out or when accounts aren't set up.
    [[nodiscard]] std::optional<QString> userId() const;
    // How the signed-in user signed in; none when `userId` is none.
    [[nodiscard]] std::optional<SignInMethod> method() const;
    // The signed-in user's email and display name, when the session knows them; none when
    // `userId` is none.
    [[nodiscard]] std::optional<QString> email() const;
    [[nodiscard]] std::optional<QString> name() const;
    // The product's web site: the Apple sign-in page, the terms of service and the privacy policy
    // lie below it.
    [[nodiscard]] QUrl webSite() const { return _options.webSite; }
    [[nodiscard]] bool signedIn() const { return userId().has_value(); }

    // Signs in with email and password; the email is sent trimmed, the password as typed.
    QCoro::Task<Result<void>> signInWithEmail(QString email, QString password);
    // Creates the account and signs in; a name that isn't blank becomes its display name (an
    // account whose name couldn't be set is still signed in, without a name).
    QCoro::Task<Result<void>> createEmailAccount(QString email, QString password, QString name);
    // Signs in with Google in the browser: Google's sign-in page, then the identity service.
    QCoro::Task<Result<void>> signInWithGoogle();
    // Signs in with Apple through the product's Apple sign-in page in the browser.
    QCoro::Task<Result<void>> signInWithApple();
    // Ends the wait of a browser sign-in at once ("Sign-in was cancelled."); nothing happens when
    // none waits for the browser.
    void cancelSignIn();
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
    // No browser opened with this sign-in page: the sign-in still waits for it, so the user can
    // open the address by hand.
    void browserNotOpened(const QUrl &address);

private:
    using Body = QList<std::pair<QString, QJsonValue>>;

    // One identity call: a POST of the body's members in their order to `path` below the base,
    // with the API key as the only query parameter; the reply's object when the status is 200.
    [[nodiscard]] QCoro::Task<Result<QJsonObject>> _post(QString path, Body body);
    [[nodiscard]] static Result<Session> _sessionFrom(const Result<QJsonObject> &reply, SignInMethod method);
    [[nodiscard]] QCoro::Task<Result<Session>> _emailSession(QString email, QString password);
    // Signs in once more the way `session` was made, to prove who deletes the account.
    [[nodiscard]] QCoro::Task<Result<Session>> _signInAgain(Session session, QString password);
    // Google's sign-in in the browser, then the identity service's sign-in with Google's ID token.
    [[nodiscard]] QCoro::Task<Result<Session>> _googleSession();
    // Google's ID token: the sign-in page in the browser, then the code exchange.
    [[nodiscard]] QCoro::Task<Result<QString>> _googleIdToken();
    // The Apple sign-in page in the browser, then a look-up of the account it signed in to.
    [[nodiscard]] QCoro::Task<Result<Session>> _appleSession();
    // Opens the address `build` makes of the redirect address and waits for the browser to come
    // back with `state`: the reply's parameters, or "Sign-in was cancelled." when none came in time
    // or the wait was cancelled.
    [[nodiscard]] QCoro::Task<Result<QMap<QString, QString>>> _inBrowser(QString state,
                                                                         std::function<QUrl(const QString &)> build);
    // Makes a new session the current one and stores it.
    [[nodiscard]] QCoro::Task<Result<void>> _keep(Result<Session> result);

    UrlOpener _openUrl;
    SecureStore &_store;
    Options _options;
    HttpClient *_http;
    // The browser sign-in waiting for the browser, if any.
    QPointer<LoopbackListener> _pending;
    std::optional<Session> _session;
    // Counts the changes of the session, so a step that waited can tell whether it still holds.
    quint64 _generation = 0;
};

} // namespace beamup
