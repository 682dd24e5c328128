// The identity service's answers to the account's calls, over a real connection from a stand-in
// that answers with the input: the first byte picks the status (200, 400, 401, 500), the rest is
// the body.

#include "fuzz_target.h"

#include "core/app_config.h"
#include "local_http_server.h"
#include "services/account/windows_account.h"
#include "finished.h"
#include "test_secure_store.h"

#include <QTemporaryDir>

namespace beamup::fuzz {

namespace {

// The account with a configuration that turns it on, and the stand-in it calls.
struct AccountRig {
    AccountRig()
    {
        AppConfig::load({.builtIns = {{QStringLiteral("FIREBASE_PROJECT_ID"), QStringLiteral("beamup-fuzz")},
                                      {QStringLiteral("FIREBASE_WINDOWS_API_KEY"), QStringLiteral("key-fuzz-0123")},
                                      {QStringLiteral("GOOGLE_CLIENT_ID"), QStringLiteral("client.apps.example")},
                                      {QStringLiteral("GOOGLE_CLIENT_SECRET"), QStringLiteral("client-secret-fuzz")}},
                         .candidatePaths = {}});
        server.setHandler([this](const test::LocalHttpRequest &) { return answer; });
        if (!server.listen(QHostAddress(QHostAddress::LocalHost)))
            qFatal("the identity stand-in can't listen");
        // A store that keeps nothing: every answer meets the same account.
        store = test::makeSecureStore(folder.path(), false);
        account = std::make_unique<WindowsAccount>(UrlOpener([](const QUrl &) { return false; }), *store,
                                                   WindowsAccount::Options{.identityBase = server.url()});
    }

    QTemporaryDir folder;
    test::LocalHttpServer server;
    test::LocalHttpResponse answer;
    std::unique_ptr<SecureStore> store;
    std::unique_ptr<WindowsAccount> account;
};

void run(QByteArrayView input)
{
    static AccountRig rig;
    static constexpr std::array<int, 4> statuses{200, 400, 401, 500};
    rig.answer = test::LocalHttpResponse::json(statuses[input.isEmpty() ? 0 : quint8(input[0]) % 4],
                                               input.isEmpty() ? QByteArray() : input.sliced(1).toByteArray());
    (void)finished(rig.account->signInWithEmail(QStringLiteral("ada@example.com"), QStringLiteral("pw-Ada-1")));
    (void)finished(rig.account->resetPassword(QStringLiteral("ada@example.com")));
    (void)rig.account->name();
}

const FuzzRegistration registration{{.name = QStringLiteral("account_answers"), .run = run}};

} // namespace

} // namespace beamup::fuzz
