// The account against a local stand-in of the identity service, in virtual time: the error table,
// the stored session read back at start, email sign-in, account creation, password reset,
// deletion (also while the user signs out), sign-out, time limits, and that no password or token
// reaches the log.
#include "services/account/windows_account.h"

#include "core/app_config.h"
#include "core/log.h"
#include "services/store/secure_store.h"

#include "fake_clock.h"
#include "identity_peer.h"
#include "task_await.h"
#include "test_secure_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include "account_texts.h"

using namespace beamup;
using namespace std::chrono_literals;

using Text = std::optional<QString>;

namespace {

const QString kNotEmail = QStringLiteral("That doesn't look like an email address.");
const QString kTooMany = QStringLiteral("Too many tries. Wait a few minutes and try again.");
const QString kDisabled = QStringLiteral("This Beamup account has been switched off.");


// An answer the stand-in gives in place of its own: "refuse <message>" is the service's refusal,
// "<status> <body>" an answer as it stands.
test::LocalHttpResponse answerOf(const QString &shorthand)
{
    // "refuse " is seven characters, so mid(7) hands only the message to IdentityPeer::refusal.
    // For example, "refuse USER_NOT_FOUND" passes "USER_NOT_FOUND".
    if (shorthand.startsWith(QStringLiteral("refuse ")))
        return test::IdentityPeer::refusal(shorthand.mid(7));
    // Anything else is split at its first blank into status and body. For example, "200 [1,2]"
    // gives status 200 and body "[1,2]", and "307 " gives status 307 with an empty body. With no
    // blank, the whole text is read as the status and the body stays empty.
    const qsizetype blank = shorthand.indexOf(u' ');
    return test::LocalHttpResponse::json(shorthand.left(blank).toInt(), blank < 0 ? QByteArray() : shorthand.mid(blank + 1).toUtf8());
}

// A text as a JSON value.
QByteArray jsonString(const QString &text)
{
    return QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).chopped(1).mid(1);
}

// A failure flattened to two strings so rows can compare it with QCOMPARE. An empty message means
// the call succeeded.
struct Outcome {
    QString message;
    QString detail;
};
Outcome outcomeOf(const Result<void> &result)
{
    // Success yields both fields empty, which no failure does, since every error carries a
    // sentence.
    if (result)
        return {};
    return {result.error().message, result.error().detail.value_or(QStringLiteral("<none>"))};
}

// The log lines with tag "account" since the fixture began, without time and level.
QStringList accountLog()
{
    // Log::since(0) returns every line kept since the fixture reset the log, so earlier tests
    // never leak in.
    QStringList lines;
    for (const QString &line : Log::since(0)) {
        // "[account] " is ten characters long, so the cut below keeps only the message. Lines with
        // any other tag are dropped.
        const qsizetype at = line.indexOf(QStringLiteral("[account] "));
        if (at >= 0)
            lines.append(line.mid(at + 10));
    }
    return lines;
}

// An identity stand-in with Ada's account, a secure store in a folder of its own, a virtual clock
// and the account on them; the configuration names the stand-in's key unless told otherwise.
struct Fixture {
    // The log is reset first so accountLog sees only this fixture's lines. The account is built
    // last because it needs the configuration, the store and the clock to exist already.
    explicit Fixture(bool configured = true, bool storeWorks = true)
    {
        Log::resetForTests([] { return std::chrono::system_clock::now(); }, true);
        AppConfig::Sources sources{.builtIns = {}, .candidatePaths = {}};
        if (configured) {
            // The key comes from the peer's own options, so requests carry the key the peer
            // expects, and tests can search logs and details for that exact key.
            sources.builtIns = {{QStringLiteral("FIREBASE_PROJECT_ID"), QStringLiteral("beamup-test")},
                                {QStringLiteral("FIREBASE_WINDOWS_API_KEY"), peer.options().apiKey},
                                {QStringLiteral("GOOGLE_CLIENT_ID"), QStringLiteral("client.apps.example")},
                                {QStringLiteral("GOOGLE_CLIENT_SECRET"), QStringLiteral("client-secret-Xr4q")}};
        }
        AppConfig::load(sources);
        // Ada's uid is kept to compare with userId() and with the session text the account stores.
        adaUid = peer.addUser(kAda, kAdaPassword, QStringLiteral("Ada"));
        // Each fixture writes into its own temporary folder. storeWorks false gives a store that
        // cannot keep values, which sessionSurvivesRestart relies on.
        store = test::makeSecureStore(folder.path(), storeWorks);
        account = make(peer.baseUrl());
    }

    // Resetting the configuration keeps a later test's "not configured" fixture from seeing this
    // one's keys.
    ~Fixture() { AppConfig::resetForTests(); }

    // Also used to build a second account on the same store and clock, as a restart, or one aimed
    // at an unreachable address. The 30 s limit here is the one timeLimit measures.
    [[nodiscard]] std::unique_ptr<WindowsAccount> make(const QUrl &base)
    {
        // The email operations never open a browser.
        return std::make_unique<WindowsAccount>(
            UrlOpener([](const QUrl &) { return false; }), *store,
            WindowsAccount::Options{.clock = &clock, .identityBase = base, .timeLimit = 30s});
    }

    template <typename T>
    T run(QCoro::Task<T> task)
    {
        // Drives the task on the virtual clock until it completes, so time limits pass without
        // real waiting.
        return test::runToEnd(clock, std::move(task));
    }

    // An empty message from outcomeOf means the sign-in succeeded.
    void signInAda() { QCOMPARE(outcomeOf(run(account->signInWithEmail(kAda, kAdaPassword))).message, QString()); }
    // Writes raw text under the account's session key, bypassing the account, as if an earlier run
    // had stored it.
    void put(const QString &value) { QVERIFY(test::await(store->write(WindowsAccount::kSessionKey, value), test::kStoreWait)); }
    // An empty optional means nothing is stored under the session key.
    Text stored() { return test::await(store->read(WindowsAccount::kSessionKey), test::kStoreWait); }
    [[nodiscard]] qsizetype count(const QString &call) const { return peer.requestsFor(call).size(); }
    // Needs at least one request for the call, since it reads the last one's body as a JSON
    // object.
    [[nodiscard]] QJsonObject lastBody(const QString &call) const
    {
        return QJsonDocument::fromJson(peer.requestsFor(call).last().body).object();
    }

    // Members are destroyed in reverse order, so the account goes before the store and clock it
    // refers to, and the store goes before its folder.
    QTemporaryDir folder;
    test::FakeClock clock;
    test::IdentityPeer peer;
    QString adaUid;
    std::unique_ptr<SecureStore> store;
    std::unique_ptr<WindowsAccount> account;
};

} // namespace

// Each slot builds a fresh Fixture, so rows share no log, configuration, store or peer state.
class TestAccountService : public QObject {
    Q_OBJECT

private slots:
    // An identity call goes to the base address followed by the call's path: for a base with or
    // without a path of its own and a final "/"; the base's query and fragment are not kept.
    void callAddress_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");
        QTest::newRow("host, final /") << "https://identitytoolkit.googleapis.com/"
                                       << "https://identitytoolkit.googleapis.com/v1/accounts:lookup";
        QTest::newRow("host alone") << "https://identitytoolkit.googleapis.com"
                                    << "https://identitytoolkit.googleapis.com/v1/accounts:lookup";
        QTest::newRow("a path, final /") << "http://127.0.0.1:9099/identitytoolkit.googleapis.com/"
                                         << "http://127.0.0.1:9099/identitytoolkit.googleapis.com/v1/accounts:lookup";
        QTest::newRow("a path") << "http://127.0.0.1:9099/identitytoolkit.googleapis.com"
                                << "http://127.0.0.1:9099/identitytoolkit.googleapis.com/v1/accounts:lookup";
        // The base's own path is kept and joined with a single "/" whether or not it ends in one,
        // while "?x=1#top" is dropped.
        QTest::newRow("query and fragment") << "https://example.test/id/?x=1#top"
                                            << "https://example.test/id/v1/accounts:lookup";
    }
    void callAddress()
    {
        QFETCH(QString, base);
        QFETCH(QString, expected);
        // callAddress is static, so it is checked without any fixture or network.
        QCOMPARE(WindowsAccount::callAddress(QUrl(base), QStringLiteral("v1/accounts:lookup")).toString(), expected);
    }

    // accountError turns the service's message into a sentence and a detail. The detail is the
    // text up to the first blank, and the sentence is chosen from that code.
    void errorTable_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<QString>("detail");
        QTest::newRow("email exists") << "EMAIL_EXISTS" << kExists << "EMAIL_EXISTS";
        // Only the code before " : " survives in the detail, so "TOO_MANY_ATTEMPTS_TRY_LATER :
        // Access…" gives detail "TOO_MANY_ATTEMPTS_TRY_LATER".
        QTest::newRow("code with explanation")
            << "TOO_MANY_ATTEMPTS_TRY_LATER : Access to this account has been temporarily disabled" << kTooMany
            << "TOO_MANY_ATTEMPTS_TRY_LATER";
        QTest::newRow("weak password") << "WEAK_PASSWORD : Password should be at least 6 characters" << kWeak
                                       << "WEAK_PASSWORD";
        QTest::newRow("no message") << "" << kDidntFinish << "";
        QTest::newRow("unknown code") << "SOMETHING_NEW" << kDidntFinish << "SOMETHING_NEW";
        // Wrong credentials and an unknown email give the same sentence, kNoMatch; only the detail
        // tells them apart.
        QTest::newRow("credentials") << "INVALID_LOGIN_CREDENTIALS" << kNoMatch << "INVALID_LOGIN_CREDENTIALS";
        QTest::newRow("email not found") << "EMAIL_NOT_FOUND" << kNoMatch << "EMAIL_NOT_FOUND";
        QTest::newRow("missing email") << "MISSING_EMAIL" << kNotEmail << "MISSING_EMAIL";
        QTest::newRow("missing password") << "MISSING_PASSWORD" << kNoPassword << "MISSING_PASSWORD";
        QTest::newRow("disabled") << "USER_DISABLED : The user account has been disabled." << kDisabled << "USER_DISABLED";
        QTest::newRow("linked elsewhere") << "FEDERATED_USER_ID_ALREADY_LINKED" << kOtherSignIn
                                          << "FEDERATED_USER_ID_ALREADY_LINKED";
        // Lower-case, hyphenated codes are recognized as well as upper-case ones with underscores.
        QTest::newRow("hyphenated lower case") << "network-request-failed" << kNoInternet << "network-request-failed";
        // The first word, "API", becomes the detail but matches no code, so the sentence falls
        // back to kDidntFinish like any unknown code.
        QTest::newRow("a sentence is no code") << "API key not valid. Please pass a valid API key." << kDidntFinish
                                               << "API";
    }
    void errorTable()
    {
        QFETCH(QString, message);
        QFETCH(QString, sentence);
        QFETCH(QString, detail);
        const AppError error = accountError(message);
        QCOMPARE(error.message, sentence);
        QCOMPARE(error.detail, Text(detail));
        // None of these codes asks the caller to reconnect.
        QVERIFY(!error.needsReconnect);
    }

    // What a start makes of the session an earlier run stored.
    void restore_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<Text>("stored");
        QTest::addColumn<Text>("uid");
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QStringList>("log");
        const QStringList in{QStringLiteral("signed in")};
        const QStringList out{QStringLiteral("signed out")};
        const QString apple = QStringLiteral(R"({"uid":"u1","email":null,"name":"N","method":"apple"})");
        // Nothing stored still logs "signed out", so every configured start leaves one line.
        QTest::newRow("nothing stored") << true << Text() << Text() << "" << false << out;
        QTest::newRow("apple") << true << Text(apple) << Text("u1") << "apple" << true << in;
        QTest::newRow("email") << true << Text(R"({"uid":"u1","email":"a@b.c","name":null,"method":"email"})")
                               << Text("u1") << "email" << true << in;
        // A method that is unknown, not a string, or missing does not discard the session; it is
        // read as "google". Extra members are ignored.
        QTest::newRow("unknown method") << true << Text(R"({"uid":"u1","email":null,"name":null,"method":"facebook"})")
                                        << Text("u1") << "google" << true << in;
        QTest::newRow("numeric method") << true << Text(R"({"uid":"u1","email":null,"name":null,"method":5})")
                                        << Text("u1") << "google" << true << in;
        QTest::newRow("no method, extra member") << true << Text(R"({"uid":"u1","email":null,"name":null,"x":1})")
                                                 << Text("u1") << "google" << true << in;
        // Text that is not a JSON object, or a uid or email of the wrong type, makes init sign out
        // and remove the stored text.
        QTest::newRow("not json") << true << Text("not json") << Text() << "" << false << out;
        QTest::newRow("array") << true << Text("[1]") << Text() << "" << false << out;
        QTest::newRow("numeric uid") << true << Text(R"({"uid":5})") << Text() << "" << false << out;
        QTest::newRow("numeric email") << true << Text(R"({"uid":"u1","email":3,"name":null,"method":"email"})")
                                       << Text() << "" << false << out;
        // Without configuration, init restores nothing, logs nothing, and leaves the stored text
        // in place for a later run.
        QTest::newRow("not configured") << false << Text(apple) << Text() << "" << true << QStringList();
    }
    void restore()
    {
        QFETCH(bool, configured);
        QFETCH(Text, stored);
        QFETCH(Text, uid);
        QFETCH(QString, method);
        QFETCH(bool, kept);
        QFETCH(QStringList, log);
        Fixture f(configured);
        if (stored)
            f.put(*stored);
        // The spy starts after the session is written and before init, so it counts only init's
        // own signals.
        const QSignalSpy changed(f.account.get(), &WindowsAccount::changed);

        f.run(f.account->init());

        QCOMPARE(f.account->userId(), uid);
        QCOMPARE(f.account->method() ? signInMethodName(*f.account->method()) : QString(), method);
        QCOMPARE(f.stored().has_value(), kept);
        QCOMPARE(accountLog(), log);
        // init never emits changed, even when it restores a session.
        QCOMPARE(changed.count(), 0);
        // Restoring sends no request, so the stored session is taken as it stands.
        QCOMPARE(f.peer.requests().size(), 0);
    }

    void signIn_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("answer"); // the stand-in's own when empty
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<int>("requests");
        QTest::newRow("right") << kAda << kAdaPassword << "" << "" << "" << 1;
        // The email is trimmed before sending, so blanks around Ada's address still match her
        // account.
        QTest::newRow("email typed with blanks") << "  ada@example.com " << kAdaPassword << "" << "" << "" << 1;
        // Passwords are sent as typed: six blanks is a real password and signs the blank user in.
        QTest::newRow("password of blanks") << "blank@example.com" << "      " << "" << "" << "" << 1;
        // An empty password fails before any request, with the service's MISSING_PASSWORD code as
        // detail.
        QTest::newRow("no password") << kAda << "" << "" << kNoPassword << "MISSING_PASSWORD" << 0;
        // A trailing blank is not trimmed from the password, so it no longer matches.
        QTest::newRow("password with a blank more") << kAda << kAdaPassword + u' ' << "" << kNoMatch
                                                    << "INVALID_LOGIN_CREDENTIALS" << 1;
        QTest::newRow("unknown email") << "bob@example.com" << kAdaPassword << "" << kNoMatch
                                       << "INVALID_LOGIN_CREDENTIALS" << 1;
        QTest::newRow("switched off") << "off@example.com" << kAdaPassword << "" << kDisabled << "USER_DISABLED" << 1;
        QTest::newRow("too many tries") << kAda << kAdaPassword
                                        << "refuse TOO_MANY_ATTEMPTS_TRY_LATER : Access to this account has been "
                                           "temporarily disabled due to many failed login attempts."
                                        << kTooMany << "TOO_MANY_ATTEMPTS_TRY_LATER" << 1;
        // A refusal without a message gives an empty detail and the fallback sentence.
        QTest::newRow("error without message") << kAda << kAdaPassword << R"(400 {"error":{"code":400}})"
                                               << kDidntFinish << "" << 1;
        // A body that is not JSON fails as "not json" whatever the status, 200 included.
        QTest::newRow("html page with 200") << kAda << kAdaPassword << "200 <html><body>Hi</body></html>"
                                            << kDidntFinish << "not json" << 1;
        QTest::newRow("html page with 502") << kAda << kAdaPassword << "502 <html>Bad gateway</html>" << kDidntFinish
                                            << "not json" << 1;
        // A JSON object without localId is not a session.
        QTest::newRow("no localId") << kAda << kAdaPassword << R"(200 {"email":"ada@example.com","idToken":"t"})"
                                    << kDidntFinish << "no localId" << 1;
        QTest::newRow("json but no object") << kAda << kAdaPassword << "200 [1,2]" << kDidntFinish
                                            << "not an object" << 1;
        // A redirect is not followed: the password goes nowhere else.
        QTest::newRow("redirect") << kAda << kAdaPassword << "307 " << kDidntFinish << "not json" << 1;
    }
    void signIn()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, answer);
        QFETCH(QString, message);
        QFETCH(QString, detail);
        QFETCH(int, requests);
        Fixture f;
        // A second user whose password is six blanks, for the "password of blanks" row.
        const QString blankUid = f.peer.addUser(QStringLiteral("blank@example.com"), QStringLiteral("      "));
        // Created with Ada's password and then switched off, so only the disabled state can refuse
        // the sign-in.
        f.peer.addUser(QStringLiteral("off@example.com"), kAdaPassword);
        f.peer.setDisabled(QStringLiteral("off@example.com"), true);
        // The redirect needs a Location header that points back at the peer, which answerOf cannot
        // build, so it is assembled here.
        if (answer == QStringLiteral("307 ")) {
            test::LocalHttpResponse redirect = test::LocalHttpResponse::plain(307);
            redirect.headers.append({"Location", f.peer.baseUrl().toEncoded() + "v1/accounts:signInWithPassword"});
            f.peer.answerNext(QStringLiteral("signInWithPassword"), redirect);
        } else if (!answer.isEmpty()) {
            // The parsed answer replaces the peer's own for the sign-in request.
            f.peer.answerNext(QStringLiteral("signInWithPassword"), answerOf(answer));
        }
        const QSignalSpy changed(f.account.get(), &WindowsAccount::changed);

        const Outcome outcome = outcomeOf(f.run(f.account->signInWithEmail(email, password)));

        QCOMPARE(outcome.message, message);
        // Detail is checked only on failure, since success leaves it empty.
        if (!message.isEmpty())
            QCOMPARE(outcome.detail, detail);
        QCOMPARE(f.count(QStringLiteral("signInWithPassword")), requests);
        // All requests are sign-in requests, so a sign-in makes no other call.
        QCOMPARE(f.peer.requests().size(), requests);
        if (requests > 0) {
            const test::LocalHttpRequest sent = f.peer.requestsFor(QStringLiteral("signInWithPassword")).first();
            QCOMPARE(sent.method, QByteArray("POST"));
            QCOMPARE(sent.header("content-type"), std::optional<QByteArray>("application/json"));
            // The API key travels only as the single "key" query item.
            QCOMPARE(sent.query(), (QList<std::pair<QString, QString>>{{QStringLiteral("key"), f.peer.options().apiKey}}));
            // The members in their order, the email trimmed and the password as typed.
            QCOMPARE(sent.body, "{\"email\":" + jsonString(email.trimmed()) + ",\"password\":" + jsonString(password)
                                    + ",\"returnSecureToken\":true}");
        }
        if (!message.isEmpty()) {
            QCOMPARE(f.account->userId(), Text());
            QCOMPARE(f.stored(), Text());
            QCOMPARE(changed.count(), 0);
            // Why it failed is in the log, for the user's diagnostics; never the password.
            const AppError failure{message, detail};
            // The last account line is the failure, written with AppError::toString, so sentence
            // and detail read the same there as in the result.
            QCOMPARE(accountLog().last(), QStringLiteral("sign-in failed: ") + failure.toString());
            // Blank passwords are skipped, since a blank is found in any log. For the
            // trailing-blank row, the trimmed text is Ada's password itself.
            QVERIFY(password.trimmed().isEmpty() || !Log::dump().contains(password.trimmed()));
            return;
        }
        // Only the "password of blanks" row signs in as the blank user; every other success is
        // Ada.
        const bool blank = email.startsWith(QStringLiteral("blank"));
        QCOMPARE(f.account->userId(), Text(blank ? blankUid : f.adaUid));
        QCOMPARE(f.account->method(), std::optional(SignInMethod::email));
        QCOMPARE(changed.count(), 1);
        // The stored session is exact JSON text with members in order. name is null for the blank
        // user, who was added without a display name.
        QCOMPARE(f.stored(), Text(blank ? QStringLiteral(R"({"uid":"%1","email":"blank@example.com","name":null,"method":"email"})").arg(blankUid)
                                        : QStringLiteral(R"({"uid":"%1","email":"ada@example.com","name":"Ada","method":"email"})").arg(f.adaUid)));
        // Exactly one account line: a successful sign-in logs no service lines.
        QCOMPARE(accountLog(), QStringList{QStringLiteral("signed in with email")});
    }

    // A refused call leaves a warning with its status and code, never more of the reply.
    void refusedCallIsLogged_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("line");
        // With no answer given, the peer refuses the wrong password itself, with status 400 and
        // INVALID_LOGIN_CREDENTIALS.
        QTest::newRow("code") << "" << "firebase 400: INVALID_LOGIN_CREDENTIALS";
        QTest::newRow("code with explanation") << "refuse TOO_MANY_ATTEMPTS_TRY_LATER : Access blocked."
                                               << "firebase 400: TOO_MANY_ATTEMPTS_TRY_LATER";
        // Without a message, the warning ends right after "firebase 503: ".
        QTest::newRow("no message") << R"(503 {"error":{"code":503}})" << "firebase 503: ";
    }
    void refusedCallIsLogged()
    {
        QFETCH(QString, answer);
        QFETCH(QString, line);
        Fixture f;
        if (!answer.isEmpty())
            f.peer.answerNext(QStringLiteral("signInWithPassword"), answerOf(answer));
        const Result<void> result = f.run(f.account->signInWithEmail(kAda, QStringLiteral("wrong password")));
        QVERIFY(!result);
        // Exactly two lines, in order: the service's warning, then the sign-in failure.
        QCOMPARE(accountLog(), (QStringList{line, QStringLiteral("sign-in failed: ") + result.error().toString()}));
    }

    // A service that can't be reached, or doesn't answer within the time limit.
    void unreachable()
    {
        Fixture f;
        // Listening and then closing leaves a local port that nothing listens on, so the
        // connection is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        f.account = f.make(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)));

        const Result<void> result = f.run(f.account->signInWithEmail(kAda, kAdaPassword));
        // A connection that fails gives kNoInternet. Its detail is filled in, yet leaves out the
        // key even though the request address carries it.
        QCOMPARE(outcomeOf(result).message, kNoInternet);
        QVERIFY(!outcomeOf(result).detail.isEmpty());
        QVERIFY(!outcomeOf(result).detail.contains(f.peer.options().apiKey));
        QCOMPARE(f.account->userId(), Text());
        // Only the failure line appears: with no answer there is no "firebase" warning.
        QCOMPARE(accountLog(), QStringList{QStringLiteral("sign-in failed: ") + result.error().toString()});
        QVERIFY(!Log::dump().contains(f.peer.options().apiKey));
    }
    void timeLimit()
    {
        Fixture f;
        // The peer never answers this request, so only the time limit can end the sign-in.
        f.peer.answerNext(QStringLiteral("signInWithPassword"), test::LocalHttpResponse::never());
        const std::chrono::milliseconds began = f.clock.elapsed();
        const test::Started<Result<void>> pending(f.account->signInWithEmail(kAda, kAdaPassword));
        // QTRY waits in real time until the request has arrived, so virtual time starts to count
        // with the request in flight.
        QTRY_COMPARE(f.count(QStringLiteral("signInWithPassword")), 1);
        // At 29 s the limit is not yet reached.
        f.clock.advance(29s);
        QVERIFY(!pending.done());
        // One more second reaches exactly 30 s, and the sign-in ends as kNoInternet.
        f.clock.advance(1s);
        QTRY_VERIFY(pending.done());
        QCOMPARE(outcomeOf(pending.value()).message, kNoInternet);
        // Exactly 30 s of virtual time passed, so the limit is measured on the account's clock,
        // not on the wall clock.
        QCOMPARE(f.clock.elapsed() - began, std::chrono::milliseconds(30s));
        QCOMPARE(f.account->userId(), Text());
    }

    // An answer as long as the account takes is read; a longer one is no sign-in's, whatever it
    // holds, and the sign-in didn't finish (not the connection's fault), its key kept out of why.
    void longestAnswer_data()
    {
        QTest::addColumn<qsizetype>("length");
        QTest::addColumn<bool>("signsIn");
        QTest::newRow("as long as the account takes") << qsizetype(WindowsAccount::kAnswerLimit) << true;
        QTest::newRow("a byte longer") << qsizetype(WindowsAccount::kAnswerLimit + 1) << false;
    }
    void longestAnswer()
    {
        QFETCH(qsizetype, length);
        QFETCH(bool, signsIn);
        Fixture f;
        const QByteArray session = R"({"localId":"uid-long","email":"ada@example.com","idToken":"t"})";
        // Blanks after the object keep it valid JSON while making the body exactly `length` bytes
        // long.
        f.peer.answerNext(QStringLiteral("signInWithPassword"),
                          test::LocalHttpResponse::json(200, session + QByteArray(length - session.size(), ' ')));

        const Outcome outcome = outcomeOf(f.run(f.account->signInWithEmail(kAda, kAdaPassword)));

        if (signsIn) {
            QCOMPARE(outcome.message, QString());
            QCOMPARE(f.account->userId(), Text(QStringLiteral("uid-long")));
            return;
        }
        QCOMPARE(outcome.message, kDidntFinish);
        // The detail ends with the call's path and the limit, for example
        // "…/v1/accounts:signInWithPassword: answer larger than N bytes" where N is kAnswerLimit.
        QVERIFY2(outcome.detail.endsWith(QStringLiteral("/v1/accounts:signInWithPassword: answer larger than %1 bytes")
                                              .arg(WindowsAccount::kAnswerLimit)),
                 qPrintable(outcome.detail));
        // The address in the detail does not include the key from its query.
        QVERIFY(!outcome.detail.contains(f.peer.options().apiKey));
        QCOMPARE(f.account->userId(), Text());
    }

    void createAccount_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("updateAnswer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<Text>("storedName");
        QTest::addColumn<int>("updates");
        // Email and name are both trimmed: "  Storm Chaser " is sent and stored as "Storm Chaser".
        QTest::newRow("with a name") << " new@example.com " << "secret1" << "  Storm Chaser " << "" << "" << ""
                                     << Text("Storm Chaser") << 1;
        // A name of blanks sends no update, and the stored name is null.
        QTest::newRow("blank name") << "new@example.com" << "secret1" << "   " << "" << "" << "" << Text() << 0;
        // A refused name update, or one answered with a page, still leaves the account created and
        // signed in, just without a name.
        QTest::newRow("name refused") << "new@example.com" << "secret1" << "Storm" << "refuse INVALID_ID_TOKEN" << ""
                                      << "" << Text() << 1;
        QTest::newRow("name answered with a page") << "new@example.com" << "secret1" << "Storm" << "200 <html>" << ""
                                               << "" << Text() << 1;
        // A taken email fails at signUp, so no name update follows.
        QTest::newRow("email taken") << kAda << "secret1" << "Ada" << "" << kExists << "EMAIL_EXISTS" << Text() << 0;
        QTest::newRow("short password") << "new@example.com" << "abc" << "" << "" << kWeak << "WEAK_PASSWORD"
                                        << Text() << 0;
        // Email and password checks are left to the service: every row sends its signUp, and the
        // code comes back as detail.
        QTest::newRow("not an email") << "storm chaser" << "secret1" << "" << "" << kNotEmail << "INVALID_EMAIL"
                                      << Text() << 0;
        QTest::newRow("no email") << "  " << "secret1" << "" << "" << kNotEmail << "MISSING_EMAIL" << Text() << 0;
        QTest::newRow("no password") << "new@example.com" << "" << "" << "" << kNoPassword << "MISSING_PASSWORD"
                                     << Text() << 0;
    }
    void createAccount()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, name);
        QFETCH(QString, updateAnswer);
        QFETCH(QString, message);
        QFETCH(QString, detail);
        QFETCH(Text, storedName);
        QFETCH(int, updates);
        Fixture f;
        if (!updateAnswer.isEmpty())
            f.peer.answerNext(QStringLiteral("update"), answerOf(updateAnswer));

        const Outcome outcome = outcomeOf(f.run(f.account->createEmailAccount(email, password, name)));

        QCOMPARE(outcome.message, message);
        // Each row makes exactly one signUp request, even for a blank email or empty password.
        QCOMPARE(f.count(QStringLiteral("signUp")), 1);
        QCOMPARE(f.count(QStringLiteral("update")), updates);
        if (!message.isEmpty()) {
            QCOMPARE(outcome.detail, detail);
            QCOMPARE(f.account->userId(), Text());
            QCOMPARE(f.stored(), Text());
            return;
        }
        // The peer looks users up by the trimmed email and keeps the password exactly as typed.
        const std::optional<test::IdentityPeer::User> user = f.peer.user(email.trimmed());
        QVERIFY(user);
        QCOMPARE(user->password, password);
        QCOMPARE(f.account->userId(), Text(user->uid));
        if (updates > 0)
            QCOMPARE(f.lastBody(QStringLiteral("update")).value(QStringLiteral("displayName")).toString(), name.trimmed());
        // The stored name is a quoted string, or null when no name was set.
        QCOMPARE(f.stored(), Text(QStringLiteral(R"({"uid":"%1","email":"new@example.com","name":%2,"method":"email"})")
                                      .arg(user->uid,
                                           storedName ? QStringLiteral("\"%1\"").arg(*storedName) : QStringLiteral("null"))));
        QCOMPARE(accountLog().last(), QStringLiteral("signed in with email"));
    }

    void resetPassword_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("known") << " ada@example.com " << "" << "" << QStringList{kAda};
        // The service tells an unknown address apart; the sentence is the sign-in's.
        QTest::newRow("unknown") << "bob@example.com" << kNoMatch << "EMAIL_NOT_FOUND" << QStringList();
        // An invalid or empty address is still sent, and the service's code comes back as detail.
        QTest::newRow("not an email") << "bob" << kNotEmail << "INVALID_EMAIL" << QStringList();
        QTest::newRow("empty") << "" << kNotEmail << "MISSING_EMAIL" << QStringList();
    }
    void resetPassword()
    {
        QFETCH(QString, email);
        QFETCH(QString, message);
        QFETCH(QString, detail);
        QFETCH(QStringList, sent);
        Fixture f;
        const Outcome outcome = outcomeOf(f.run(f.account->resetPassword(email)));
        QCOMPARE(outcome.message, message);
        if (!message.isEmpty())
            QCOMPARE(outcome.detail, detail);
        QCOMPARE(f.peer.resetsSent(), sent);
        // Every row sends the same two-member body, even for an empty address.
        QCOMPARE(f.lastBody(QStringLiteral("sendOobCode")),
                 (QJsonObject{{QStringLiteral("requestType"), QStringLiteral("PASSWORD_RESET")},
                              {QStringLiteral("email"), email.trimmed()}}));
        // Asking for a reset never signs anyone in.
        QCOMPARE(f.account->userId(), Text());
    }

    void deleteAccount_data()
    {
        QTest::addColumn<bool>("emailOnRecord");
        QTest::addColumn<Text>("password");
        QTest::addColumn<QString>("signInAnswer");
        QTest::addColumn<QString>("deleteAnswer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<int>("signIns");
        QTest::addColumn<int>("deletes");
        // A successful sign-in answer whose localId is not Ada's, used to show that proving
        // ownership checks which account answered.
        const QString other = QStringLiteral(R"(200 {"localId":"someone-else","email":"eve@example.com","idToken":"t"})");
        QTest::newRow("deleted") << true << Text(kAdaPassword) << "" << "" << "" << "" << 1 << 1;
        // Ownership is proved by signing in again. A wrong password stops before the delete call,
        // and the sentence is kNotDeleted.
        QTest::newRow("wrong password") << true << Text("wrong password") << "" << "" << kNotDeleted
                                        << "INVALID_LOGIN_CREDENTIALS" << 1 << 0;
        // Without a password, nothing is sent at all.
        QTest::newRow("no password") << true << Text() << "" << "" << kNotDeleted << "MISSING_PASSWORD" << 0 << 0;
        // When the session holds an email, the message names it. Without one it falls back to a
        // general sentence; the detail is "uid mismatch" either way.
        QTest::newRow("another account") << true << Text(kAdaPassword) << other << ""
                                         << "That was a different account. Sign in with ada@example.com to delete it."
                                         << "uid mismatch" << 1 << 0;
        QTest::newRow("another account, no email on record")
            << false << Text(kAdaPassword) << other << ""
            << "That was a different account. Sign in with the one you use for Beamup to delete it." << "uid mismatch"
            << 1 << 0;
        // The delete call itself refused, or answered with a page, after ownership was proved.
        QTest::newRow("delete refused") << true << Text(kAdaPassword) << "" << "refuse USER_NOT_FOUND" << kNotDeleted
                                        << "USER_NOT_FOUND" << 1 << 1;
        QTest::newRow("delete answered with a page") << true << Text(kAdaPassword) << "" << "500 <html>" << kNotDeleted
                                                     << "not json" << 1 << 1;
    }
    void deleteAccount()
    {
        QFETCH(bool, emailOnRecord);
        QFETCH(Text, password);
        QFETCH(QString, signInAnswer);
        QFETCH(QString, deleteAnswer);
        QFETCH(QString, message);
        QFETCH(QString, detail);
        QFETCH(int, signIns);
        QFETCH(int, deletes);
        Fixture f;
        // Signing in stores Ada's email. The other path stores a session with a null email and
        // restores it through init.
        if (emailOnRecord) {
            f.signInAda();
        } else {
            f.put(QStringLiteral(R"({"uid":"%1","email":null,"name":null,"method":"email"})").arg(f.adaUid));
            f.run(f.account->init());
        }
        // The earlier sign-in is subtracted, so signIns counts only those made by deleteAccount.
        const int signInsBefore = int(f.count(QStringLiteral("signInWithPassword")));
        if (!signInAnswer.isEmpty())
            f.peer.answerNext(QStringLiteral("signInWithPassword"), answerOf(signInAnswer));
        if (!deleteAnswer.isEmpty())
            f.peer.answerNext(QStringLiteral("delete"), answerOf(deleteAnswer));
        const QSignalSpy changed(f.account.get(), &WindowsAccount::changed);

        const Outcome outcome = outcomeOf(f.run(f.account->deleteAccount(password)));

        QCOMPARE(outcome.message, message);
        QCOMPARE(f.count(QStringLiteral("signInWithPassword")) - signInsBefore, signIns);
        QCOMPARE(f.count(QStringLiteral("delete")), deletes);
        // On failure nothing changes: still signed in, session stored, the user still on the
        // service, and no changed signal.
        if (!message.isEmpty()) {
            QCOMPARE(outcome.detail, detail);
            QCOMPARE(f.account->userId(), Text(f.adaUid));
            QVERIFY(f.stored());
            QVERIFY(f.peer.user(kAda));
            QCOMPARE(changed.count(), 0);
            return;
        }
        QCOMPARE(f.account->userId(), Text());
        QCOMPARE(f.stored(), Text());
        QVERIFY(!f.peer.user(kAda));
        QCOMPARE(changed.count(), 1);
        // The last two lines show that the account signs out before logging the deletion.
        QCOMPARE(accountLog().mid(accountLog().size() - 2),
                 (QStringList{QStringLiteral("signed out"), QStringLiteral("account deleted")}));
    }

    void deleteWithoutSessionSendsNothing()
    {
        Fixture f;
        // With nobody signed in, deletion succeeds without sending anything, and Ada's account
        // stays.
        QVERIFY(f.run(f.account->deleteAccount(kAdaPassword)));
        QCOMPARE(f.peer.requests().size(), 0);
        QVERIFY(f.peer.user(kAda));
    }

    // The user signs out while the deletion waits for the service: the account is deleted only
    // when the proof of ownership came back before the sign-out, and the sign-out is never undone.
    void signOutDuringDelete_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("while proving ownership") << "signInWithPassword" << kNotDeleted << false;
        QTest::newRow("while deleting") << "delete" << "" << true;
    }
    void signOutDuringDelete()
    {
        QFETCH(QString, call);
        QFETCH(QString, message);
        QFETCH(bool, deleted);
        Fixture f;
        f.signInAda();
        std::optional<test::Started<void>> signingOut;
        // The sign-out starts once, at the moment the peer receives the chosen request and before
        // it answers, so it overlaps that call.
        QObject::connect(&f.peer, &test::IdentityPeer::requestReceived, &f.peer, [&](const QString &received) {
            if (received == call && !signingOut)
                signingOut.emplace(f.account->signOut());
        });

        const Outcome outcome = outcomeOf(f.run(f.account->deleteAccount(kAdaPassword)));

        QCOMPARE(outcome.message, message);
        if (!message.isEmpty())
            QCOMPARE(outcome.detail, QStringLiteral("session changed"));
        QVERIFY(signingOut);
        // The sign-out may still be running when the deletion ends, so the clock runs until it has
        // finished.
        QVERIFY(f.clock.runUntil([&] { return signingOut->done(); }));
        QCOMPARE(f.account->userId(), Text());
        QCOMPARE(f.stored(), Text());
        // Ada's account is gone only when the sign-out came during the delete call, after
        // ownership was proved.
        QCOMPARE(!f.peer.user(kAda), deleted);
        QCOMPARE(f.count(QStringLiteral("delete")), deleted ? 1 : 0);
        // One "signed out" line in both rows: a deletion that goes through does not log a second
        // sign-out.
        QCOMPARE(accountLog().count(QStringLiteral("signed out")), 1);
    }

    void signOut()
    {
        Fixture f;
        f.signInAda();
        const qsizetype requests = f.peer.requests().size();
        const QSignalSpy changed(f.account.get(), &WindowsAccount::changed);

        f.run(f.account->signOut());

        QCOMPARE(f.account->userId(), Text());
        QVERIFY(!f.account->method());
        QCOMPARE(f.stored(), Text());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(accountLog().last(), QStringLiteral("signed out"));
        // Signing out sends nothing to the service.
        QCOMPARE(f.peer.requests().size(), requests);

        // The next start finds nobody signed in.
        const std::unique_ptr<WindowsAccount> next = f.make(f.peer.baseUrl());
        f.run(next->init());
        QCOMPARE(next->userId(), Text());
    }

    // A session survives a restart; with a store that can't keep it, it lasts for this run only.
    void sessionSurvivesRestart_data()
    {
        QTest::addColumn<bool>("storeWorks");
        QTest::newRow("store works") << true;
        QTest::newRow("store can't keep it") << false;
    }
    void sessionSurvivesRestart()
    {
        QFETCH(bool, storeWorks);
        Fixture f(true, storeWorks);
        f.signInAda();
        // Even with a store that cannot keep values, this run is signed in.
        QCOMPARE(f.account->userId(), Text(f.adaUid));

        const std::unique_ptr<WindowsAccount> next = f.make(f.peer.baseUrl());
        f.run(next->init());
        // Only a working store carries the session into the next start, with its method read back
        // as email.
        QCOMPARE(next->userId(), storeWorks ? Text(f.adaUid) : Text());
        if (storeWorks)
            QCOMPARE(next->method(), std::optional(SignInMethod::email));
    }

    // Passwords, ID tokens and the API key never reach the log, whatever the flow.
    void secretsStayOutOfTheLog()
    {
        Fixture f;
        // Create, then a failed and a good sign-in, then a failed and a good deletion, so every
        // flow writes to the log.
        QVERIFY(f.run(f.account->createEmailAccount(QStringLiteral("new@example.com"), QStringLiteral("n3w-secret"),
                                                    QStringLiteral("New"))));
        QVERIFY(!f.run(f.account->signInWithEmail(kAda, QStringLiteral("wr0ng-secret"))));
        QVERIFY(f.run(f.account->signInWithEmail(kAda, kAdaPassword)));
        QVERIFY(!f.run(f.account->deleteAccount(QStringLiteral("wr0ng-secret"))));
        QVERIFY(f.run(f.account->deleteAccount(kAdaPassword)));

        const QString log = Log::dump();
        // A non-empty log keeps the absence checks below from passing trivially.
        QVERIFY(!log.isEmpty());
        // Each string is checked on its own, and QVERIFY2 prints the one that was found.
        for (const QString &secret : {QStringLiteral("n3w-secret"), QStringLiteral("wr0ng-secret"), kAdaPassword,
                                      f.peer.options().apiKey, QStringLiteral("eyBrPPJldIEyaW0kVP2"),
                                      QStringLiteral("AMf-peer-refresh")})
            QVERIFY2(!log.contains(secret), qPrintable(secret));
    }
};

// QTEST_GUILESS_MAIN gives the tests a core application and its event loop, which the network
// calls, the signal spies and QTRY need.
QTEST_GUILESS_MAIN(TestAccountService)
#include "test_account_service.moc"
