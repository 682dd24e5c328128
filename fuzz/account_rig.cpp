/*
 * Sets up a WindowsAccount for fuzzing: the constructor loads a fixed configuration whose Google
 * client entries come from `google`, serves identity requests on localhost, makes the secure store
 * in `folder`, then calls `restart`, which rebuilds the account over those same endpoints and
 * store.
 */
#include "account_rig.h"

#include "core/app_config.h"
#include "test_secure_store.h"

namespace beamup::fuzz {

AccountRig::AccountRig(bool storeKeeps)
{
    AppConfig::load({.builtIns = {{QStringLiteral("FIREBASE_PROJECT_ID"), QStringLiteral("beamup-fuzz")},
                                  {QStringLiteral("FIREBASE_WINDOWS_API_KEY"), QStringLiteral("key-fuzz-0123")},
                                  {QStringLiteral("GOOGLE_CLIENT_ID"), google.options().clientId},
                                  {QStringLiteral("GOOGLE_CLIENT_SECRET"), *google.options().clientSecret}},
                     .candidatePaths = {}});
    // The handler reads `identityAnswer` on each request, so changing it changes later answers.
    identity.setHandler([this](const test::LocalHttpRequest &) { return identityAnswer; });
    if (!identity.listen(QHostAddress(QHostAddress::LocalHost)))
        qFatal("the identity stand-in can't listen");
    _apple.setSignIn([] { return QStringLiteral("apple-id-token-fuzz"); });
    store = test::makeSecureStore(folder.path(), storeKeeps);
    restart();
}

AccountRig::~AccountRig() = default;

void AccountRig::restart()
{
    // The old account is destroyed before the new one is built, so two never use the store at
    // once.
    account.reset();
    account = std::make_unique<WindowsAccount>(browser.opener(), *store,
                                               WindowsAccount::Options{.identityBase = identity.url(),
                                                                       .google = google.endpoints(),
                                                                       .webSite = _apple.siteUrl()});
}

} // namespace beamup::fuzz
