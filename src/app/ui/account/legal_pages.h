#pragma once

#include "platform/url_opener.h"

#include <QCoroTask>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace beamup {

// The terms of service and the privacy policy on the product's web site, which the account page
// and the sign-in sheet link to; they open in the browser, and when no browser opens, the page's
// address is offered to open by hand.
class LegalPages : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the account page model makes the links")
    Q_PROPERTY(QUrl terms READ terms CONSTANT)
    Q_PROPERTY(QUrl privacy READ privacy CONSTANT)
    // The address of the page last asked for when no browser opened it; empty otherwise.
    Q_PROPERTY(QString unopened READ unopened NOTIFY unopenedChanged)

public:
    // `site`: the web site's base address; the page names follow it.
    LegalPages(UrlOpener opener, const QUrl &site, QObject *parent = nullptr);

    [[nodiscard]] QUrl terms() const { return _terms; }
    [[nodiscard]] QUrl privacy() const { return _privacy; }

    [[nodiscard]] QString unopened() const { return _unopened; }

    Q_INVOKABLE void openTerms();
    Q_INVOKABLE void openPrivacy();
    // "Copy address": the address that didn't open goes onto the clipboard.
    Q_INVOKABLE void copyUnopened() const;

signals:
    void unopenedChanged();

private:
    QCoro::Task<> _open(QUrl page);
    void _setUnopened(const QString &address);

    UrlOpener _opener;
    QUrl _terms;
    QUrl _privacy;
    QString _unopened;
};

} // namespace beamup
