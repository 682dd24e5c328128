#pragma once

#include "local_http_server.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace beamup::test {

class IdentityPeer;

// A stand-in for the product's web site with its Apple sign-in page, on 127.0.0.1 and a free
// port. GET /beamup/apple-signin.html?port=<port>&state=<state> plays the page: the user signs in
// with Apple at the identity service, and the page sends the browser back (302) to
// http://127.0.0.1:<port>/ with "idToken" and the unchanged "state", or with "error" and the state.
class AppleSignInPage : public QObject {
    Q_OBJECT

public:
    // What signing in with Apple at the identity service gives: an ID token.
    using SignIn = std::function<QString()>;

    static inline const QString kEmail = QStringLiteral("ada@privaterelay.example");
    static inline const QString kName = QStringLiteral("Ada Apple");

    // By default the user signs in with the Apple account `kEmail`, named `kName`.
    explicit AppleSignInPage(IdentityPeer &identity, QObject *parent = nullptr);

    // The web site's base address.
    [[nodiscard]] QUrl siteUrl() const { return _server.url(QStringLiteral("/")); }
    void setSignIn(SignIn signIn) { _signIn = std::move(signIn); }
    // The page sends the browser back with this "error" (the user closed Apple's window).
    void setError(std::optional<QString> error) { _error = std::move(error); }
    [[nodiscard]] const QList<LocalHttpRequest> &requests() const { return _server.requests(); }

    // The user finishes the sign-in that the app opened this page for, later: the browser comes
    // back to the app's listener with `idToken` and the page's state. Returns at once; the
    // request is sent as the event loop turns.
    static void comeBack(const QUrl &signInPage, const QString &idToken);

private:
    LocalHttpResponse _answer(const LocalHttpRequest &request);

    LocalHttpServer _server;
    SignIn _signIn;
    std::optional<QString> _error;
};

} // namespace beamup::test
