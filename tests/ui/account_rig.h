#pragma once

#include "identity_peer.h"
#include "ui/account/account_page_model.h"

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>

namespace beamup {
class SecureStore;
class WindowsAccount;
} // namespace beamup

namespace beamup::test {

// An account of its own against a local identity stand-in that knows Ada ("ada@example.com",
// password "correct horse", named "Ada"), with the account page's model the screens are given,
// and a browser that only records what it is asked to open. Made by `Rig.account(apple)`; the
// configuration sets accounts up, with the Apple sign-in offered or not.
class AccountRig : public QObject {
    Q_OBJECT
    Q_PROPERTY(beamup::AccountPageModel *page READ page CONSTANT)
    // The addresses the screens asked the browser to open, in order.
    Q_PROPERTY(QStringList opened READ opened NOTIFY openedChanged)
    // Whether the desktop opens pages in a browser, the sign-in pages and the legal pages (true at
    // first).
    Q_PROPERTY(bool browserOpens MEMBER _browserOpens)

public:
    AccountRig(bool apple, QObject *parent);
    ~AccountRig() override;

    [[nodiscard]] AccountPageModel *page() const { return _page.get(); }
    [[nodiscard]] QStringList opened() const { return _opened; }

    // Starts as if an earlier run had stored this session ({uid, email, name, method}); returns
    // once the account has read it.
    Q_INVOKABLE void restore(const QVariantMap &session);
    // The requests the stand-in received for one call ("signInWithPassword", "delete", …).
    Q_INVOKABLE int requests(const QString &call) const;
    // Whether somebody is signed in now.
    Q_INVOKABLE bool signedIn() const;
    // The stand-in never answers its next request for `call`, so what sent it stays under way.
    Q_INVOKABLE void stall(const QString &call);
    // The user finishes the last Apple sign-in in the browser, as "Ada Apple".
    Q_INVOKABLE void finishAppleInBrowser();

signals:
    void openedChanged();

private:
    QTemporaryDir _folder;
    IdentityPeer _peer;
    std::unique_ptr<SecureStore> _store;
    std::unique_ptr<WindowsAccount> _account;
    std::unique_ptr<AccountPageModel> _page;
    QStringList _opened;
    // The sign-in pages the account asked the browser to open.
    QList<QUrl> _signInPages;
    bool _browserOpens = true;
};

} // namespace beamup::test
