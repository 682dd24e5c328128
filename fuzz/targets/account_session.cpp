// The account's session as an earlier run, another version or a damaged disk left it in the
// secure store, read as the program starts.

#include "fuzz_target.h"

#include "account_rig.h"
#include "finished.h"

namespace beamup::fuzz {

namespace {

AccountRig &rig()
{
    static AccountRig rig(true);
    return rig;
}

void store(QByteArrayView input)
{
    (void)finished(rig().store->write(WindowsAccount::kSessionKey, QString::fromUtf8(input)));
}

// The program starts with the stored session.
void start(QByteArrayView)
{
    rig().restart();
    finished(rig().account->init());
    (void)rig().account->userId();
    (void)rig().account->method();
    (void)rig().account->email();
    (void)rig().account->name();
}

void run(QByteArrayView input)
{
    store(input);
    start(input);
}

// Sessions as the account stores them, and as the tests damage them.
QList<QByteArray> seeds()
{
    return {R"({"uid":"uid-ada-1","email":"ada@example.com","name":"Ada Lovelace","method":"google"})",
            R"({"uid":"uid-apple-1","email":null,"name":null,"method":"apple"})",
            R"({"uid":"uid-1","email":"ada@example.com","name":"Ada","method":"email"})",
            R"({"uid":"uid-1","method":"passkey"})", R"({"uid":5,"email":"ada@example.com"})",
            R"({"uid":"uid-1","name":["Ada"]})", R"(["uid-1"])", "not json"};
}

// A session with a long name.
QByteArray longName(qsizetype size)
{
    QByteArray session = R"({"uid":"uid-1","email":"ada@example.com","method":"email","name":")";
    session += QByteArray(std::max<qsizetype>(0, size - session.size() - 2), 'a');
    return session + "\"}";
}

const FuzzRegistration registration{
    {.name = QStringLiteral("account_session"),
     .run = run,
     .seeds = seeds,
     .growth = {{.name = QStringLiteral("a long name"),
                 .make = longName,
                 // Only the start is timed: writing the store waits for the disk.
                 .prepare = [](QByteArrayView input) {
                     store(input);
                     return start;
                 },
                 .budget = Budget{.size = kLargestInput, .aim = kUiFrameAim}}},
     // The store written to its file, then read as the program starts: a round trip to the disk
     // rather than the loopback, of the same order.
     .aim = kLoopbackCallAim}};

} // namespace

} // namespace beamup::fuzz
