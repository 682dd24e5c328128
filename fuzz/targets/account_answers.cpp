// The identity service's answers to every call of the account, over a real connection from a
// stand-in that answers each with the input: the first byte picks the status (200, 400, 401,
// 500), the rest is the body. Email sign-in, a new account and its name, the password reset,
// Google's sign-in (after Google's own steps), Apple's look-up, and the deletion with its sign-in
// again.

#include "fuzz_target.h"

#include "account_rig.h"
#include "finished.h"

#include <array>

namespace beamup::fuzz {

namespace {

const QString kEmail = QStringLiteral("ada@example.com");
const QString kPassword = QStringLiteral("pw-Ada-1");

AccountRig &rig()
{
    static AccountRig rig;
    return rig;
}

// Every identity call gets the input as its answer.
WindowsAccount &answering(QByteArrayView input)
{
    static constexpr std::array<int, 4> statuses{200, 400, 401, 500};
    rig().identityAnswer = test::LocalHttpResponse::json(statuses[input.isEmpty() ? 0 : quint8(input[0]) % 4],
                                                         input.isEmpty() ? QByteArray() : input.sliced(1).toByteArray());
    return *rig().account;
}

void run(QByteArrayView input)
{
    WindowsAccount &account = answering(input);
    (void)finished(account.signInWithEmail(kEmail, kPassword));
    (void)finished(account.resetPassword(kEmail));
    (void)finished(account.createEmailAccount(kEmail, kPassword, QStringLiteral("Ada")));
    (void)finished(account.signInWithGoogle());
    (void)finished(account.signInWithApple());
    (void)account.name();
    // Whoever the answers signed in is deleted: signed in again the same way, then the deletion.
    (void)finished(account.deleteAccount(kPassword));
    finished(account.signOut());
}

// The identity service's answers as the account's tests meet them, besides the seed folder's.
QList<QByteArray> seeds()
{
    const QByteArray ok(1, '\0');
    return {ok + R"({"kind":"identitytoolkit#SignupNewUserResponse","localId":"uid-ada-1","email":"ada@example.com",)"
                 R"("idToken":"id-1","refreshToken":"r-1","expiresIn":"3600"})",
            ok + R"({"localId":"uid-ada-1","email":"ada@example.com","displayName":"Ada","idToken":"id-2"})",
            ok + R"({"federatedId":"https://accounts.google.com/108532190674455123071","providerId":"google.com",)"
                 R"("localId":"uid-g-1","email":"ada@example.com","fullName":"Ada Lovelace","idToken":"id-3"})",
            ok + R"({"users":[{"localId":"uid-apple-1","email":"ada@privaterelay.example","displayName":"Ada Apple",)"
                 R"("providerUserInfo":[{"providerId":"apple.com","email":"ada@privaterelay.example"}]}]})",
            ok + R"({"users":[{"localId":"uid-1","providerUserInfo":[{"providerId":"password"}]}]})",
            ok + R"({"kind":"identitytoolkit#DeleteAccountResponse"})",
            QByteArray(1, '\1') + R"({"error":{"code":400,"message":"CREDENTIAL_TOO_OLD_LOGIN_AGAIN","errors":[]}})"};
}

// The longest answer the account takes, with the status byte.
constexpr qsizetype kLongestInput = WindowsAccount::kAnswerLimit + 1;

// An answer with a long list of the user's sign-in providers, each of its own name.
QByteArray manyProviders(qsizetype size)
{
    return longList(QByteArray(1, '\0') + R"({"users":[{"localId":"uid-apple-1","idToken":"id-4","providerUserInfo":[)",
                    [](int n) { return R"({"providerId":"provider)" + QByteArray::number(n) + R"(","email":"ada@example.com"})"; },
                    ",", R"(,{"providerId":"apple.com"}]}]})", size);
}

const FuzzRegistration registration{
    {.name = QStringLiteral("account_answers"),
     .run = run,
     .seeds = seeds,
     .growth = {{.name = QStringLiteral("a long list of sign-in providers"),
                 .make = manyProviders,
                 // The Apple sign-in alone, which looks the list through.
                 .prepare = [](QByteArrayView) {
                     return [](QByteArrayView input) {
                         WindowsAccount &account = answering(input);
                         (void)finished(account.signInWithApple());
                         finished(account.signOut());
                     };
                 },
                 .budget = Budget{.size = kLongestInput, .aim = kLoopbackCallAim}}},
     .maxInput = kLongestInput,
     // Some fifteen calls, the browser's included, each answered with the input.
     .aim = 15 * kLoopbackCallAim}};

} // namespace

} // namespace beamup::fuzz
