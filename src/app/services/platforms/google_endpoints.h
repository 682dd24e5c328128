#pragma once

#include <QUrl>

namespace beamup {

// Where Google's sign-in and the YouTube Data API answer. The defaults are Google's own
// addresses; a stand-in of the service (in the tests) gives loopback ones. These are never read
// from the configuration: a ".env" must not be able to send codes and tokens elsewhere.
struct GoogleEndpoints {
    // Opened in the browser to sign in.
    QUrl authorize{QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth")};
    QUrl token{QStringLiteral("https://oauth2.googleapis.com/token")};
    QUrl revoke{QStringLiteral("https://oauth2.googleapis.com/revoke")};
    // The base of the YouTube Data API; each request adds "/" and its resource.
    QUrl api{QStringLiteral("https://www.googleapis.com/youtube/v3")};
    // The gRPC endpoint of the Data API, where the live chat streams from.
    QUrl chat{QStringLiteral("https://youtube.googleapis.com")};

    // The five at their usual paths below one base, as a stand-in serves them.
    [[nodiscard]] static GoogleEndpoints under(const QUrl &base);
    // Every address is https, or http to a loopback address.
    [[nodiscard]] bool areSafe() const;
};

} // namespace beamup
