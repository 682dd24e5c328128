// Google's token endpoint's answer to the account's code exchange, over a real connection: the
// sign-in page sends the browser back with a code, the stand-in answers its exchange with the
// input (the first byte picks the status: 200, 400, 401, 500; the rest is the body), and the
// identity service signs in with the ID token found there.

#include "fuzz_target.h"

#include "account_rig.h"
#include "finished.h"

#include <array>

namespace beamup::fuzz {

namespace {

AccountRig &rig()
{
    static AccountRig rig;
    return rig;
}

void run(QByteArrayView input)
{
    static constexpr std::array<int, 4> statuses{200, 400, 401, 500};
    rig().identityAnswer = test::LocalHttpResponse::json(
        200, R"({"localId":"uid-g-1","email":"ada@example.com","fullName":"Ada Lovelace","idToken":"id-1"})");
    rig().google.answerNext(QStringLiteral("/token"),
                            test::LocalHttpResponse::json(statuses[input.isEmpty() ? 0 : quint8(input[0]) % 4],
                                                          input.isEmpty() ? QByteArray() : input.sliced(1).toByteArray()));
    (void)finished(rig().account->signInWithGoogle());
    finished(rig().account->signOut());
}

// Google's answers as the tests meet them.
QList<QByteArray> seeds()
{
    return {QByteArray(1, '\0') + R"({"access_token":"ya29.access-1","expires_in":3599,"scope":"openid email profile",)"
                                  R"("token_type":"Bearer","id_token":"eyJhbGciOiJSUzI1NiJ9.google-id-2.1085-sig"})",
            QByteArray(1, '\0') + R"({"access_token":"ya29.access-1","expires_in":3599,"token_type":"Bearer"})",
            QByteArray(1, '\0') + R"({"id_token":7})", QByteArray(1, '\1') + R"({"error":"invalid_grant"})",
            QByteArray(1, '\2') + R"({"error":"invalid_client","error_description":"Unauthorized"})",
            QByteArray(1, '\3') + "<html>Server Error</html>"};
}

// The longest answer the account takes, with the status byte.
constexpr qsizetype kLongestInput = WindowsAccount::kAnswerLimit + 1;

// A token answer with a long ID token.
QByteArray longToken(qsizetype size)
{
    QByteArray answer = QByteArray(1, '\0') + R"({"access_token":"ya29.access-1","id_token":"eyJ)";
    answer += QByteArray(std::max<qsizetype>(0, size - answer.size() - 2), 'A');
    return answer + "\"}";
}

const FuzzRegistration registration{
    {.name = QStringLiteral("google_token"),
     .run = run,
     .seeds = seeds,
     .growth = {{.name = QStringLiteral("a long ID token"),
                 .make = longToken,
                 .budget = Budget{.size = kLongestInput, .aim = kLoopbackCallAim}}},
     .maxInput = kLongestInput,
     // The browser's sign-in page, its way back, the exchange and the identity service's sign-in.
     .aim = 4 * kLoopbackCallAim}};

} // namespace

} // namespace beamup::fuzz
