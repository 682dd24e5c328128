#include "platform/url_opener.h"

#include "core/log.h"

#include <QDesktopServices>

namespace beamup {

namespace {

// The address without its query, fragment and login: a sign-in page's query holds its state.
void logFailure(const QUrl &url, const QString &why)
{
    const QString shown = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
    Log::w(UrlOpener::kTag, QStringLiteral("could not open ") + shown + QStringLiteral(": ") + why);
}

} // namespace

UrlOpener::UrlOpener() : UrlOpener([](const QUrl &url) { return QDesktopServices::openUrl(url); }) {}

UrlOpener::UrlOpener(Desktop desktop) : _desktop(std::move(desktop)) {}

QCoro::Task<bool> UrlOpener::open(QUrl url) const
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) || url.host().isEmpty()) {
        logFailure(url, QStringLiteral("only web addresses are opened"));
        co_return false;
    }
    if (!_desktop(url)) {
        logFailure(url, QStringLiteral("the desktop has no program to open it"));
        co_return false;
    }
    co_return true;
}

} // namespace beamup
