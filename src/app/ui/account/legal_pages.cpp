#include "ui/account/legal_pages.h"

#include "core/detach.h"

namespace beamup {

LegalPages::LegalPages(UrlOpener opener, const QUrl &site, QObject *parent)
    : QObject(parent)
    , _opener(std::move(opener))
    , _terms(site.resolved(QUrl(QStringLiteral("terms.html"))))
    , _privacy(site.resolved(QUrl(QStringLiteral("privacy.html"))))
{
}

void LegalPages::openTerms() const { _open(_terms); }

void LegalPages::openPrivacy() const { _open(_privacy); }

void LegalPages::_open(const QUrl &page) const
{
    // A failure is the opener's to log; there is nothing else to do about it here.
    detach(_opener.open(page), UrlOpener::kTag, QStringLiteral("open"));
}

} // namespace beamup
