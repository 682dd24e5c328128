#include "ui/account/legal_pages.h"

#include "core/detach.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

namespace beamup {

LegalPages::LegalPages(UrlOpener opener, const QUrl &site, QObject *parent)
    : QObject(parent)
    , _opener(std::move(opener))
    , _terms(site.resolved(QUrl(QStringLiteral("terms.html"))))
    , _privacy(site.resolved(QUrl(QStringLiteral("privacy.html"))))
{
}

void LegalPages::openTerms() { detach(_open(_terms), UrlOpener::kTag, QStringLiteral("open")); }

void LegalPages::openPrivacy() { detach(_open(_privacy), UrlOpener::kTag, QStringLiteral("open")); }

void LegalPages::copyUnopened() const
{
    if (!_unopened.isEmpty())
        QGuiApplication::clipboard()->setText(_unopened);
}

QCoro::Task<> LegalPages::_open(QUrl page)
{
    // A failure is the opener's to log; the page's address is offered instead.
    const QPointer<LegalPages> self(this);
    const bool opened = co_await _opener.open(page);
    if (!self)
        co_return;
    _setUnopened(opened ? QString() : page.toString());
}

void LegalPages::_setUnopened(const QString &address)
{
    if (address == _unopened)
        return;
    _unopened = address;
    emit unopenedChanged();
}

} // namespace beamup
