#pragma once

#include "local_http_server.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace beamup::test {

class GooglePeer;

// A stand-in for the identity service's REST API on 127.0.0.1 and a free port: accounts kept in
// memory, under "/v1/accounts:" the calls signUp, update, signInWithPassword, signInWithIdp (with
// the ID tokens of the Google stand-in it is told to trust), lookup, sendOobCode and delete. An
// account signs in with a password, with Google or with Apple (its providers "password",
// "google.com", "apple.com"); the Apple sign-in of the product's page is `signInWithApple`. Every
// call is a JSON POST with the API key as the query parameter "key"; refusals have the service's
// shape {"error":{"code":400,"message":"<CODE>[ : explanation]","errors":[…]}} and its codes. ID
// tokens are the peer's own and name one user; it trusts no other.
class IdentityPeer : public QObject {
    Q_OBJECT

public:
    struct Options {
        QString apiKey = QStringLiteral("identity-test-key-Vb83Lq");
        // Wrong passwords in a row after which an account refuses sign-ins for a while.
        int triesBeforeLockout = 5;
    };

    struct User {
        QString uid;
        QString email;
        // Empty for an account that signs in only with Google or Apple.
        QString password = {};
        std::optional<QString> displayName = {};
        bool disabled = false;
        // How the account signs in: "password", "google.com", "apple.com".
        QStringList providers = {};
        // The Google account's id once it signed in with Google.
        std::optional<QString> googleId = {};
    };

    explicit IdentityPeer(Options options, QObject *parent = nullptr);
    IdentityPeer() : IdentityPeer(Options{}) {}

    [[nodiscard]] const Options &options() const { return _options; }
    // The base address the calls' paths follow.
    [[nodiscard]] QUrl baseUrl() const;

    // Scripting.
    // Adds an account as if it had signed up; returns its user id.
    QString addUser(const QString &email, const QString &password, std::optional<QString> displayName = std::nullopt);
    void setDisabled(const QString &email, bool disabled);
    // Google ID tokens are checked with this stand-in: it must have issued them.
    void trustGoogle(const GooglePeer *google) { _google = google; }
    // The Apple sign-in the product's page does: the account with this email signs in with Apple
    // (made when new; an account that exists gains the Apple sign-in). Returns a fresh ID token.
    QString signInWithApple(const QString &email, const QString &name);
    // A fresh ID token of an account, however it signs in; empty when there is none.
    QString idTokenFor(const QString &email);
    // The next request for this call ("signUp", "update", …) gets this answer instead (it is
    // still recorded).
    void answerNext(const QString &call, LocalHttpResponse response);
    // The service's refusal with this message, as the stand-in would give it.
    [[nodiscard]] static LocalHttpResponse refusal(const QString &message, int status = 400);

    // Inspection.
    [[nodiscard]] const QList<LocalHttpRequest> &requests() const { return _server.requests(); }
    // The requests of one call, oldest first.
    [[nodiscard]] QList<LocalHttpRequest> requestsFor(const QString &call) const;
    [[nodiscard]] std::optional<User> user(const QString &email) const;
    // The emails password-reset links were sent to, in order.
    [[nodiscard]] const QStringList &resetsSent() const { return _resets; }

signals:
    // A request for this call arrived; it is answered after the listeners have run.
    void requestReceived(const QString &call);

private:
    LocalHttpResponse _answer(const LocalHttpRequest &request);
    LocalHttpResponse _signUp(const QJsonObject &body);
    LocalHttpResponse _update(const QJsonObject &body);
    LocalHttpResponse _signIn(const QJsonObject &body);
    LocalHttpResponse _signInWithIdp(const QJsonObject &body);
    LocalHttpResponse _lookup(const QJsonObject &body);
    LocalHttpResponse _sendOobCode(const QJsonObject &body);
    LocalHttpResponse _delete(const QJsonObject &body);
    // The reply of a successful sign-in or sign-up, with a fresh ID token.
    LocalHttpResponse _signedIn(const User &user);
    [[nodiscard]] QString _issueToken(const User &user);
    // The user an ID token of ours names, or none.
    [[nodiscard]] User *_byToken(const QJsonObject &body);

    Options _options;
    LocalHttpServer _server;
    const GooglePeer *_google = nullptr;
    QMap<QString, User> _users; // by email
    QMap<QString, QString> _tokens; // ID token -> uid
    QMap<QString, int> _wrongTries; // by email
    QMap<QString, QList<LocalHttpResponse>> _next;
    QStringList _resets;
    int _issued = 0;
    int _userCount = 0;
};

} // namespace beamup::test
