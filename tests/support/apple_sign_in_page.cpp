#include "apple_sign_in_page.h"

#include "identity_peer.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QUrlQuery>

namespace beamup::test {

// The sign-in lambda keeps `identity` by reference, so the identity peer must outlive this page
// unless setSignIn replaces it.
AppleSignInPage::AppleSignInPage(IdentityPeer &identity, QObject *parent)
    : QObject(parent)
    , _server([this](const LocalHttpRequest &request) { return _answer(request); })
    , _signIn([&identity] { return identity.signInWithApple(kEmail, kName); })
{
}

LocalHttpResponse AppleSignInPage::_answer(const LocalHttpRequest &request)
{
    if (request.method != "GET" || request.path() != "/beamup/apple-signin.html")
        return LocalHttpResponse::plain(404);
    const auto query = request.query();
    // Order matters: "?port=5000&state=x" passes, while "?state=x&port=5000" or any extra item
    // gets 400.
    if (query.size() != 2 || query[0].first != u"port" || query[1].first != u"state")
        return LocalHttpResponse::plain(400, {{"Content-Type", "text/plain"}}, "port and state, in this order");
    bool valid = false;
    const int port = query[0].second.toInt(&valid);
    // toInt fails on non-numbers; 0 and values above 65535 are refused as well.
    if (!valid || port <= 0 || port > 65535)
        return LocalHttpResponse::plain(400, {{"Content-Type", "text/plain"}}, "bad port");

    // A set error wins, and then _signIn is not called at all.
    const QByteArray result = _error ? "error=" + QUrl::toPercentEncoding(*_error)
                                     : "idToken=" + QUrl::toPercentEncoding(_signIn());
    const QByteArray location = "http://127.0.0.1:" + QByteArray::number(port) + "/?" + result
                                + "&state=" + QUrl::toPercentEncoding(query[1].second);
    return LocalHttpResponse::plain(302, {{"Location", location}});
}

void AppleSignInPage::comeBack(const QUrl &signInPage, const QString &idToken)
{
    const QUrlQuery page(signInPage);
    // A missing or malformed port reads as 0.
    const quint16 port = page.queryItemValue(QStringLiteral("port")).toUShort();
    const QByteArray request = "GET /?idToken=" + QUrl::toPercentEncoding(idToken) + "&state="
                               + QUrl::toPercentEncoding(page.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded))
                               + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // Parented to the application so it outlives this call; the two connections below delete it
    // once the peer closes or the connection fails.
    auto *browser = new QTcpSocket(QCoreApplication::instance());
    QObject::connect(browser, &QTcpSocket::connected, browser, [browser, request] { browser->write(request); });
    QObject::connect(browser, &QTcpSocket::disconnected, browser, &QObject::deleteLater);
    QObject::connect(browser, &QTcpSocket::errorOccurred, browser, &QObject::deleteLater);
    browser->connectToHost(QHostAddress::LocalHost, port);
}

} // namespace beamup::test
