#include "apple_sign_in_page.h"

#include "identity_peer.h"

namespace beamup::test {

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
    if (query.size() != 2 || query[0].first != u"port" || query[1].first != u"state")
        return LocalHttpResponse::plain(400, {{"Content-Type", "text/plain"}}, "port and state, in this order");
    bool valid = false;
    const int port = query[0].second.toInt(&valid);
    if (!valid || port <= 0 || port > 65535)
        return LocalHttpResponse::plain(400, {{"Content-Type", "text/plain"}}, "bad port");

    const QByteArray result = _error ? "error=" + QUrl::toPercentEncoding(*_error)
                                     : "idToken=" + QUrl::toPercentEncoding(_signIn());
    const QByteArray location = "http://127.0.0.1:" + QByteArray::number(port) + "/?" + result
                                + "&state=" + QUrl::toPercentEncoding(query[1].second);
    return LocalHttpResponse::plain(302, {{"Location", location}});
}

} // namespace beamup::test
