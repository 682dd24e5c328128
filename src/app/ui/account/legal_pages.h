#pragma once

#include "platform/url_opener.h"

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace beamup {

// The terms of service and the privacy policy on the product's web site, which the account page
// and the sign-in sheet link to; they open in the browser.
class LegalPages : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the account page model makes the links")
    Q_PROPERTY(QUrl terms READ terms CONSTANT)
    Q_PROPERTY(QUrl privacy READ privacy CONSTANT)

public:
    // `site`: the web site's base address; the page names follow it.
    LegalPages(UrlOpener opener, const QUrl &site, QObject *parent = nullptr);

    [[nodiscard]] QUrl terms() const { return _terms; }
    [[nodiscard]] QUrl privacy() const { return _privacy; }

    Q_INVOKABLE void openTerms() const;
    Q_INVOKABLE void openPrivacy() const;

private:
    void _open(const QUrl &page) const;

    UrlOpener _opener;
    QUrl _terms;
    QUrl _privacy;
};

} // namespace beamup
