#include "services/platforms/google_endpoints.h"

#include "services/net/http_client.h"

namespace beamup {

GoogleEndpoints GoogleEndpoints::under(const QUrl &base)
{
    QString root = base.toString();
    while (root.endsWith(u'/'))
        root.chop(1);
    return GoogleEndpoints{
        .authorize = QUrl(root + QStringLiteral("/o/oauth2/v2/auth")),
        .token = QUrl(root + QStringLiteral("/token")),
        .revoke = QUrl(root + QStringLiteral("/revoke")),
        .api = QUrl(root + QStringLiteral("/youtube/v3")),
        .chat = QUrl(root),
    };
}

bool GoogleEndpoints::areSafe() const
{
    return HttpRequest::isSafeBase(authorize) && HttpRequest::isSafeBase(token) && HttpRequest::isSafeBase(revoke)
           && HttpRequest::isSafeBase(api) && HttpRequest::isSafeBase(chat);
}

} // namespace beamup
