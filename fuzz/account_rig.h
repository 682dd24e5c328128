#pragma once

#include "apple_sign_in_page.h"
#include "google_peer.h"
#include "identity_peer.h"
#include "local_http_server.h"
#include "services/account/windows_account.h"
#include "services/store/secure_store.h"
#include "sign_in_browser.h"

#include <QTemporaryDir>

#include <memory>

namespace beamup::fuzz {

// The account, configured to sign in against stand-ins on 127.0.0.1: an identity service that
// gives every call `identityAnswer`, Google's sign-in and token endpoint, the product's Apple
// page, and a browser that follows each sign-in page back to the account's listener. Its secure
// store keeps nothing unless told to.
class AccountRig {
public:
    explicit AccountRig(bool storeKeeps = false);
    ~AccountRig();

    // A new account on the same stand-ins and store, as at the next start of the program.
    void restart();

    test::LocalHttpServer identity;
    test::LocalHttpResponse identityAnswer;
    test::GooglePeer google;
    test::SignInBrowser browser;
    QTemporaryDir folder;
    std::unique_ptr<SecureStore> store;
    std::unique_ptr<WindowsAccount> account;

private:
    // Only the Apple page asks it, for nothing: the page hands out a token of its own.
    test::IdentityPeer _appleIdentity;
    test::AppleSignInPage _apple{_appleIdentity};
};

} // namespace beamup::fuzz
