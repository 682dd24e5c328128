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

// A stand-in for the identity service's REST API on 127.0.0.1 and a free port: accounts with
// email and password kept in memory, under "/v1/accounts:" the calls signUp, update,
// signInWithPassword, lookup, sendOobCode and delete. Every call is a JSON POST with the API key
// as the query parameter "key"; refusals have the service's shape
// {"error":{"code":400,"message":"<CODE>[ : explanation]","errors":[…]}} and its codes. ID tokens
// are the peer's own and name one user; it trusts no other.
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
        QString password;
        std::optional<QString> displayName;
        bool disabled = false;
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
    LocalHttpResponse _lookup(const QJsonObject &body);
    LocalHttpResponse _sendOobCode(const QJsonObject &body);
    LocalHttpResponse _delete(const QJsonObject &body);
    // The reply of a successful sign-in or sign-up, with a fresh ID token.
    LocalHttpResponse _signedIn(const User &user);
    // The user an ID token of ours names, or none.
    [[nodiscard]] User *_byToken(const QJsonObject &body);

    Options _options;
    LocalHttpServer _server;
    QMap<QString, User> _users; // by email
    QMap<QString, QString> _tokens; // ID token -> uid
    QMap<QString, int> _wrongTries; // by email
    QMap<QString, QList<LocalHttpResponse>> _next;
    QStringList _resets;
    int _issued = 0;
    int _userCount = 0;
};

} // namespace beamup::test
