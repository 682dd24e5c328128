// Signing in to the account with Google and with Apple in the browser, against stand-ins of
// Google's sign-in, the identity service and the product's Apple page, with a scripted browser
// playing the user: both sign-ins end to end, what the browser may bring back and the sentences
// of the failures, Cancel, the browser wait in virtual time, a second sign-in while one waits,
// and deleting an account that signs in through the browser.
#include "services/account/windows_account.h"

#include "core/app_config.h"
#include "core/log.h"
#include "services/net/http_client.h"
#include "services/net/pkce.h"
#include "services/store/secure_store.h"

#include "apple_sign_in_page.h"
#include "fake_clock.h"
#include "google_peer.h"
#include "identity_peer.h"
#include "sign_in_browser.h"
#include "task_await.h"
#include "test_secure_store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <QCoroTask>

#include "account_texts.h"

#include <functional>

using namespace beamup;
using namespace std::chrono_literals;
using test::AppleSignInPage;
using test::SignInBrowser;

using Text = std::optional<QString>;
using Script = SignInBrowser::Script;

namespace {

const QString kCancelled = QStringLiteral("Sign-in was cancelled.");
const QString kGoogleDidntFinish = QStringLiteral("Google sign-in didn't finish. Please try again.");
const QString kAppleDidntFinish = QStringLiteral("Apple sign-in didn't finish. Please try again.");


QStringList namesOf(const QList<std::pair<QString, QString>> &fields)
{
    QStringList names;
    for (const auto &[name, value] : fields)
        names.append(name);
    return names;
}

QString param(const QUrl &url, const QString &name) { return QUrlQuery(url).queryItemValue(name, QUrl::FullyDecoded); }

// The port of the listener a sign-in page sends the browser back to.
quint16 portOf(const QUrl &page)
{
    const QString port = param(page, QStringLiteral("port"));
    if (!port.isEmpty())
        return port.toUShort();
    return static_cast<quint16>(QUrl(param(page, QStringLiteral("redirect_uri"))).port());
}

bool refusesConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return !socket.waitForConnected(2000) && socket.error() == QAbstractSocket::ConnectionRefusedError;
}

// What the browser showed at each visit: the landing pages by name, else the status.
QStringList pagesSeen(const SignInBrowser &browser)
{
    QStringList seen;
    for (const auto &visit : browser.visits()) {
        if (visit.status == 0)
            seen.append(QStringLiteral("refused"));
        else if (visit.status != 200)
            seen.append(QString::number(visit.status));
        else if (visit.body.contains("<h1>You're signed in to Beamup</h1>"))
            seen.append(QStringLiteral("signed in"));
        else if (visit.body.contains("<h1>Sign-in didn't finish</h1>"))
            seen.append(QStringLiteral("didn't finish"));
        else
            seen.append(QString::fromUtf8(visit.body));
    }
    return seen;
}

struct Outcome {
    QString message;
    QString detail;
    friend bool operator==(const Outcome &, const Outcome &) = default;
};
Outcome outcomeOf(const Result<void> &result)
{
    if (result)
        return {};
    return {result.error().message, result.error().detail.value_or(QStringLiteral("<none>"))};
}
char *toString(const Outcome &outcome) { return qstrdup(qPrintable(outcome.message + QStringLiteral(" / ") + outcome.detail)); }

// The stand-ins (Google, the identity service trusting Google's ID tokens, the Apple page), the
// browser, a secure store in a folder of its own, a clock that moves only when a test says so,
// and the account on them, configured for the stand-ins' key and Google client.
struct Fixture {
    Fixture()
    {
        Log::resetForTests([] { return std::chrono::system_clock::now(); }, true);
        AppConfig::load({.builtIns = {{QStringLiteral("FIREBASE_PROJECT_ID"), QStringLiteral("beamup-test")},
                                      {QStringLiteral("FIREBASE_WINDOWS_API_KEY"), identity.options().apiKey},
                                      {QStringLiteral("GOOGLE_CLIENT_ID"), google.options().clientId},
                                      {QStringLiteral("GOOGLE_CLIENT_SECRET"), *google.options().clientSecret}},
                         .candidatePaths = {}});
        identity.trustGoogle(&google);
        store = test::makeSecureStore(folder.path());
        account = make();
    }
    ~Fixture() { AppConfig::resetForTests(); }

    [[nodiscard]] WindowsAccount::Options options()
    {
        return {.clock = &clock,
                .identityBase = identity.baseUrl(),
                .google = google.endpoints(),
                .webSite = apple.siteUrl(),
                .timeLimit = 30s,
                .browserWait = 300s};
    }
    [[nodiscard]] std::unique_ptr<WindowsAccount> make(std::optional<WindowsAccount::Options> given = {})
    {
        return std::make_unique<WindowsAccount>(browser.opener(), *store, given.value_or(options()));
    }

    Result<void> signIn(SignInMethod method)
    {
        switch (method) {
        case SignInMethod::google: return test::await(account->signInWithGoogle(), test::kStoreWait);
        case SignInMethod::apple: return test::await(account->signInWithApple(), test::kStoreWait);
        case SignInMethod::email: break;
        }
        return test::await(account->signInWithEmail(kAda, kAdaPassword), test::kStoreWait);
    }
    Text stored() { return test::await(store->read(WindowsAccount::kSessionKey), test::kStoreWait); }

    QTemporaryDir folder;
    test::FakeClock clock;
    test::GooglePeer google;
    test::IdentityPeer identity;
    AppleSignInPage apple{identity};
    SignInBrowser browser;
    std::unique_ptr<SecureStore> store;
    std::unique_ptr<WindowsAccount> account;
};

// What a test sets up on the fixture before the sign-in.
using Setup = std::function<void(Fixture &)>;

// The browser comes back to the address the page sent it to, with these steps instead.
Setup script(std::function<QList<SignInBrowser::Step>(const QUrl &back)> steps)
{
    return [steps](Fixture &f) { f.browser.setScript(steps); };
}

} // namespace

Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(SignInMethod)
Q_DECLARE_METATYPE(Outcome)

class TestAccountBrowserSignIn : public QObject {
    Q_OBJECT

private slots:
    // Google: the sign-in page with PKCE, the code exchange for Google's ID token, the identity
    // service's sign-in with it; the session kept, nothing secret in the log, the listener gone.
    void google()
    {
        Fixture f;
        QSignalSpy changed(f.account.get(), &WindowsAccount::changed);
        QCOMPARE(outcomeOf(f.signIn(SignInMethod::google)), Outcome());

        const std::optional<test::IdentityPeer::User> user = f.identity.user(kAda);
        QVERIFY(user);
        QCOMPARE(user->providers, QStringList{QStringLiteral("google.com")});
        QCOMPARE(f.account->userId(), Text(user->uid));
        QCOMPARE(f.account->method(), SignInMethod::google);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(f.stored(), Text(QStringLiteral(R"({"uid":"%1","email":"ada@example.com","name":"Ada Lovelace","method":"google"})")
                                      .arg(user->uid)));

        // The sign-in page: Google's, its parameters in their order.
        QCOMPARE(f.browser.opened().size(), 1);
        const QUrl page = f.browser.opened().first();
        QCOMPARE(page.adjusted(QUrl::RemoveQuery), f.google.endpoints().authorize);
        QCOMPARE(namesOf(QUrlQuery(page).queryItems()),
                 QStringList({"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                              "code_challenge_method", "state", "prompt"}));
        const QString redirectUri = param(page, QStringLiteral("redirect_uri"));
        QVERIFY2(QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:\\d+$")).match(redirectUri).hasMatch(),
                 qPrintable(redirectUri));
        QCOMPARE(param(page, QStringLiteral("client_id")), f.google.options().clientId);
        QCOMPARE(param(page, QStringLiteral("scope")), QStringLiteral("openid email profile"));
        QCOMPARE(param(page, QStringLiteral("prompt")), QStringLiteral("select_account"));
        const QRegularExpression base64Url(QStringLiteral("^[A-Za-z0-9_-]+$"));
        const QString state = param(page, QStringLiteral("state"));
        const QString challenge = param(page, QStringLiteral("code_challenge"));
        QCOMPARE(state.size(), 32);
        QCOMPARE(challenge.size(), 43);
        QVERIFY(base64Url.match(state).hasMatch() && base64Url.match(challenge).hasMatch());
        // The browser shows the listener's page once the answer reaches it, which may be after
        // the sign-in has finished.
        QTRY_VERIFY(f.browser.idle());
        QCOMPARE(pagesSeen(f.browser), QStringList{QStringLiteral("signed in")});

        // The code exchange: the verifier of the challenge, the same redirect address, the client.
        const auto exchanges = f.google.requestsTo(QStringLiteral("/token"));
        QCOMPARE(exchanges.size(), 1);
        const auto exchange = exchanges.first().form();
        QCOMPARE(namesOf(exchange),
                 QStringList({"code", "code_verifier", "grant_type", "redirect_uri", "client_id", "client_secret"}));
        const QString verifier = exchange[1].second;
        QCOMPARE(verifier.size(), 86);
        QVERIFY(base64Url.match(verifier).hasMatch());
        QCOMPARE(pkceChallenge(verifier), challenge);
        QCOMPARE(exchange[2].second, QStringLiteral("authorization_code"));
        QCOMPARE(exchange[3].second, redirectUri);
        QCOMPARE(exchange[5].second, *f.google.options().clientSecret);

        // The identity service's sign-in with Google's ID token, its members in their order.
        const auto idp = f.identity.requestsFor(QStringLiteral("signInWithIdp"));
        QCOMPARE(idp.size(), 1);
        const QString postBody = QJsonDocument::fromJson(idp.first().body).object().value(QStringLiteral("postBody")).toString();
        QVERIFY(postBody.startsWith(QStringLiteral("id_token=")));
        const QString idToken = postBody.mid(9).section(u'&', 0, 0);
        QVERIFY(f.google.idTokenAccount(idToken));
        QCOMPARE(QString::fromUtf8(idp.first().body),
                 QStringLiteral(R"({"postBody":"id_token=%1&providerId=google.com","requestUri":"http://127.0.0.1",)"
                                R"("returnSecureToken":true,"returnIdpCredential":true})")
                     .arg(idToken));

        // The listener is gone once the browser is back.
        QVERIFY(refusesConnections(portOf(page)));

        const QString log = Log::dump();
        QVERIFY(log.contains(QStringLiteral("[account] signed in with google")));
        const QString code = param(f.browser.visits().first().url, QStringLiteral("code"));
        for (const QString &secret : {verifier, code, idToken, *f.google.options().clientSecret})
            QVERIFY2(!log.contains(secret), qPrintable(secret));

        // Each sign-in makes its own verifier and state.
        QCOMPARE(outcomeOf(f.signIn(SignInMethod::google)), Outcome());
        const QUrl again = f.browser.opened().last();
        QVERIFY(param(again, QStringLiteral("state")) != state);
        QVERIFY(param(again, QStringLiteral("code_challenge")) != challenge);
        QCOMPARE(f.account->userId(), Text(user->uid));
    }

    // Apple: the product's page with the listener's port and the state; its reply (as a GET or a
    // posted form) carries the identity service's ID token, and the account it names is looked up.
    void apple_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::newRow("sent back") << Setup();
        QTest::newRow("form posted back") << script([](const QUrl &back) { return QList{SignInBrowser::Step::postQuery(back)}; });
    }
    void apple()
    {
        QFETCH(Setup, setup);
        Fixture f;
        if (setup)
            setup(f);
        QCOMPARE(outcomeOf(f.signIn(SignInMethod::apple)), Outcome());

        const std::optional<test::IdentityPeer::User> user = f.identity.user(AppleSignInPage::kEmail);
        QVERIFY(user);
        QCOMPARE(f.account->userId(), Text(user->uid));
        QCOMPARE(f.account->method(), SignInMethod::apple);
        QCOMPARE(f.stored(), Text(QStringLiteral(R"({"uid":"%1","email":"%2","name":"%3","method":"apple"})")
                                      .arg(user->uid, AppleSignInPage::kEmail, AppleSignInPage::kName)));

        QCOMPARE(f.browser.opened().size(), 1);
        const QUrl page = f.browser.opened().first();
        QCOMPARE(page.adjusted(QUrl::RemoveQuery), f.apple.siteUrl().resolved(QUrl(QStringLiteral("beamup/apple-signin.html"))));
        QCOMPARE(namesOf(QUrlQuery(page).queryItems()), QStringList({"port", "state"}));
        QCOMPARE(param(page, QStringLiteral("state")).size(), 32);
        QCOMPARE(pagesSeen(f.browser), QStringList{QStringLiteral("signed in")});
        const auto lookups = f.identity.requestsFor(QStringLiteral("lookup"));
        QCOMPARE(lookups.size(), 1);
        const QString idToken = QJsonDocument::fromJson(lookups.first().body).object().value(QStringLiteral("idToken")).toString();
        QVERIFY(!idToken.isEmpty());
        QVERIFY(refusesConnections(portOf(page)));
        const QString log = Log::dump();
        QVERIFY(log.contains(QStringLiteral("[account] signed in with apple")));
        QVERIFY(!log.contains(idToken));
    }

    // What the browser brings back and what the services answer after it. Replies that aren't
    // for this sign-in (another state, an icon) are answered and ignored, and the right one is
    // still taken; every failure has its sentence and leaves the earlier session in place.
    void replies_data()
    {
        QTest::addColumn<SignInMethod>("method");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QStringList>("pages");
        QTest::addColumn<Outcome>("outcome");

        const QStringList signedIn{QStringLiteral("signed in")};
        const QStringList didntFinish{QStringLiteral("didn't finish")};
        const QStringList ignoredFirst{QStringLiteral("didn't finish"), QStringLiteral("signed in")};
        const auto google = SignInMethod::google;
        const auto apple = SignInMethod::apple;
        const auto stateOf = [](const QUrl &back) { return param(back, QStringLiteral("state")); };
        const auto token = [](Fixture &f, const QString &call, test::LocalHttpResponse answer) {
            f.identity.answerNext(call, std::move(answer));
        };

        const Setup icon = script([](const QUrl &back) {
            return QList<SignInBrowser::Step>{SignInBrowser::sibling(back, QStringLiteral("/favicon.ico")), back};
        });
        const Setup forged = script([](const QUrl &back) {
            return QList<SignInBrowser::Step>{SignInBrowser::withParam(back, QStringLiteral("state"), QStringLiteral("forged")),
                                              back};
        });
        const Setup forgedRefusal = script([](const QUrl &back) {
            return QList<SignInBrowser::Step>{
                SignInBrowser::sibling(back, QStringLiteral("/?error=access_denied&state=forged")), back};
        });

        QTest::newRow("google: icon first") << google << icon << QStringList{"404", "signed in"} << Outcome();
        QTest::newRow("google: another state first") << google << forged << ignoredFirst << Outcome();
        QTest::newRow("google: a refusal with another state first") << google << forgedRefusal << ignoredFirst << Outcome();
        QTest::newRow("google: code posted as a form")
            << google << script([](const QUrl &back) { return QList{SignInBrowser::Step::postQuery(back)}; }) << signedIn
            << Outcome();
        QTest::newRow("google: refused by the user")
            << google << Setup([](Fixture &f) { f.google.setAuthorizeError(QStringLiteral("access_denied")); }) << didntFinish
            << Outcome{kGoogleDidntFinish, QStringLiteral("oauth: access_denied")};
        QTest::newRow("google: code in the address, error in the form")
            << google << script([stateOf](const QUrl &back) {
                   return QList{SignInBrowser::Step::post(back, "error=interaction_required&state=" + stateOf(back).toUtf8())};
               })
            << didntFinish << Outcome{kGoogleDidntFinish, QStringLiteral("oauth: interaction_required")};
        QTest::newRow("google: neither code nor error")
            << google << script([stateOf](const QUrl &back) {
                   return QList<SignInBrowser::Step>{SignInBrowser::sibling(back, "/?idToken=x&state=" + stateOf(back))};
               })
            << signedIn << Outcome{kGoogleDidntFinish, QStringLiteral("oauth: no code")};
        QTest::newRow("google: exchange refused")
            << google << Setup([](Fixture &f) { f.google.answerNext(QStringLiteral("/token"), test::GooglePeer::tokenError(QStringLiteral("invalid_grant"))); })
            << signedIn << Outcome{kGoogleDidntFinish, QStringLiteral("token endpoint 400")};
        QTest::newRow("google: exchange without id_token")
            << google << Setup([](Fixture &f) {
                   f.google.answerNext(QStringLiteral("/token"), test::LocalHttpResponse::json(200, R"({"access_token":"ya29.x"})"));
               })
            << signedIn << Outcome{kGoogleDidntFinish, QStringLiteral("token endpoint 200")};
        QTest::newRow("google: exchange answered with a page")
            << google << Setup([](Fixture &f) {
                   f.google.answerNext(QStringLiteral("/token"), test::LocalHttpResponse::plain(200, {{"Content-Type", "text/html"}}, "<html></html>"));
               })
            << signedIn << Outcome{kGoogleDidntFinish, QStringLiteral("token endpoint 200")};
        QTest::newRow("google: exchange redirected, not followed")
            << google << Setup([](Fixture &f) {
                   f.google.answerNext(QStringLiteral("/token"), test::LocalHttpResponse::plain(307, {{"Location", f.google.endpoints().token.toEncoded()}}));
               })
            << signedIn << Outcome{kGoogleDidntFinish, QStringLiteral("token endpoint 307")};
        QTest::newRow("google: exchange answered past the longest answer taken")
            << google << Setup([](Fixture &f) {
                   const QByteArray tokens = R"({"access_token":"ya29.x","id_token":"eyJ.long.sig"})";
                   f.google.answerNext(QStringLiteral("/token"), test::LocalHttpResponse::json(
                                                                     200, tokens + QByteArray(WindowsAccount::kAnswerLimit + 1 - tokens.size(), ' ')));
               })
            << signedIn
            << Outcome{kGoogleDidntFinish, QStringLiteral("POST <token endpoint>: answer larger than %1 bytes").arg(WindowsAccount::kAnswerLimit)};
        QTest::newRow("google: token endpoint unreachable")
            << google << Setup([](Fixture &f) {
                   QTcpServer closed;
                   QVERIFY(closed.listen(QHostAddress::LocalHost));
                   WindowsAccount::Options options = f.options();
                   options.google.token = QUrl(QStringLiteral("http://127.0.0.1:%1/token").arg(closed.serverPort()));
                   closed.close();
                   f.account = f.make(options);
               })
            << signedIn << Outcome{kNoInternet, QStringLiteral("<connection refused>")};
        QTest::newRow("google: identity refuses the link")
            << google << Setup([token](Fixture &f) {
                   token(f, QStringLiteral("signInWithIdp"), test::IdentityPeer::refusal(QStringLiteral("FEDERATED_USER_ID_ALREADY_LINKED")));
               })
            << signedIn << Outcome{kOtherSignIn, QStringLiteral("FEDERATED_USER_ID_ALREADY_LINKED")};
        QTest::newRow("google: identity refuses the token")
            << google << Setup([token](Fixture &f) {
                   token(f, QStringLiteral("signInWithIdp"), test::IdentityPeer::refusal(QStringLiteral("INVALID_IDP_RESPONSE : expired")));
               })
            << signedIn << Outcome{kDidntFinish, QStringLiteral("INVALID_IDP_RESPONSE")};

        QTest::newRow("apple: another state first") << apple << forged << ignoredFirst << Outcome();
        QTest::newRow("apple: Apple's window closed")
            << apple << Setup([](Fixture &f) { f.apple.setError(QStringLiteral("popup_closed_by_user")); }) << didntFinish
            << Outcome{kAppleDidntFinish, QStringLiteral("apple page: popup_closed_by_user")};
        QTest::newRow("apple: a code in place of the token")
            << apple << script([stateOf](const QUrl &back) {
                   return QList<SignInBrowser::Step>{SignInBrowser::sibling(back, "/?code=x&state=" + stateOf(back))};
               })
            << signedIn << Outcome{kAppleDidntFinish, QStringLiteral("apple page: state or token missing")};
        QTest::newRow("apple: an account without Apple")
            << apple << Setup([](Fixture &f) { f.apple.setSignIn([&f] { return f.identity.idTokenFor(kAda); }); }) << signedIn
            << Outcome{kAppleDidntFinish, QStringLiteral("lookup: no Apple user")};
        QTest::newRow("apple: nobody found")
            << apple << Setup([token](Fixture &f) { token(f, QStringLiteral("lookup"), test::LocalHttpResponse::json(200, R"({"kind":"x"})")); })
            << signedIn << Outcome{kAppleDidntFinish, QStringLiteral("lookup: no Apple user")};
        QTest::newRow("apple: a token the identity service doesn't know")
            << apple << Setup([](Fixture &f) { f.apple.setSignIn([] { return QStringLiteral("eyJmb3JnZWQ.token"); }); })
            << signedIn << Outcome{kDidntFinish, QStringLiteral("INVALID_ID_TOKEN")};
    }
    void replies()
    {
        QFETCH(SignInMethod, method);
        QFETCH(Setup, setup);
        QFETCH(QStringList, pages);
        QFETCH(Outcome, outcome);

        Fixture f;
        f.identity.addUser(kAda, kAdaPassword, QStringLiteral("Ada"));
        if (setup)
            setup(f);
        if (!f.account->userId())
            QCOMPARE(outcomeOf(f.signIn(SignInMethod::email)), Outcome());
        const Text before = f.account->userId();
        QSignalSpy changed(f.account.get(), &WindowsAccount::changed);

        Outcome result = outcomeOf(f.signIn(method));
        QTRY_VERIFY(f.browser.idle());
        // A refused connection's text is the system's.
        if (outcome.detail == u"<connection refused>" && result.detail.contains(QStringLiteral("refused")))
            result.detail = outcome.detail;
        outcome.detail.replace(QStringLiteral("<token endpoint>"), HttpRequest::redacted(f.google.endpoints().token));
        QCOMPARE(result, outcome);
        QCOMPARE(pagesSeen(f.browser), pages);
        QVERIFY(refusesConnections(portOf(f.browser.opened().first())));
        if (outcome == Outcome()) {
            QCOMPARE(f.account->method(), method);
            return;
        }
        // Nothing of the failed sign-in is kept, and nothing went further than its failure.
        QCOMPARE(f.account->userId(), before);
        QCOMPARE(f.account->method(), SignInMethod::email);
        QCOMPARE(changed.size(), 0);
        if (outcome.detail.startsWith(QStringLiteral("oauth: ")))
            QVERIFY(f.google.requestsTo(QStringLiteral("/token")).isEmpty());
        if (outcome.detail.startsWith(QStringLiteral("apple page: ")))
            QVERIFY(f.identity.requestsFor(QStringLiteral("lookup")).isEmpty());
        if (method == SignInMethod::google && !outcome.detail.startsWith(QStringLiteral("INVALID_IDP"))
            && !outcome.detail.startsWith(QStringLiteral("FEDERATED")))
            QVERIFY(f.identity.requestsFor(QStringLiteral("signInWithIdp")).isEmpty());
    }

    // Cancel ends the wait at once, with or without a browser, and closes the listener: the
    // browser coming back afterwards can't even connect. Nothing is pending afterwards.
    void cancel_data()
    {
        QTest::addColumn<SignInMethod>("method");
        QTest::addColumn<bool>("browserOpens");
        QTest::newRow("google, on the sign-in page") << SignInMethod::google << true;
        QTest::newRow("apple, on the sign-in page") << SignInMethod::apple << true;
        QTest::newRow("google, no browser") << SignInMethod::google << false;
    }
    void cancel()
    {
        QFETCH(SignInMethod, method);
        QFETCH(bool, browserOpens);

        Fixture f;
        f.account->cancelSignIn();
        f.browser.setOpens(browserOpens);
        f.browser.setStaysAway(true);
        QSignalSpy notOpened(f.account.get(), &WindowsAccount::browserNotOpened);
        const test::Started<Result<void>> signingIn(method == SignInMethod::google ? f.account->signInWithGoogle()
                                                                                   : f.account->signInWithApple());
        QTest::qWait(20);
        QVERIFY(!signingIn.done());
        // No browser: said at once, with the page to open by hand; the sign-in still waits for it.
        QCOMPARE(notOpened.size(), browserOpens ? 0 : 1);
        if (!browserOpens) {
            const QUrl page = notOpened.first().first().toUrl();
            QCOMPARE(page.adjusted(QUrl::RemoveQuery), f.google.endpoints().authorize);
            QVERIFY(!param(page, QStringLiteral("state")).isEmpty());
            QVERIFY(!refusesConnections(portOf(page)));
        }

        f.account->cancelSignIn();
        QTRY_VERIFY(signingIn.done());
        QCOMPARE(outcomeOf(signingIn.value()), (Outcome{kCancelled, QStringLiteral("no reply")}));
        QCOMPARE(f.account->userId(), std::nullopt);
        if (browserOpens)
            QVERIFY(refusesConnections(portOf(f.browser.opened().first())));
        f.account->cancelSignIn();
        QVERIFY(f.google.requestsTo(QStringLiteral("/token")).isEmpty());
        QVERIFY(f.identity.requests().isEmpty());
    }

    // The browser never comes back (or never opened): the sign-in gives up after 300 s.
    void browserWait_data()
    {
        QTest::addColumn<bool>("browserOpens");
        QTest::newRow("browser on the sign-in page") << true;
        QTest::newRow("no browser") << false;
    }
    void browserWait()
    {
        QFETCH(bool, browserOpens);
        Fixture f;
        f.browser.setOpens(browserOpens);
        f.browser.setStaysAway(true);
        const test::Started<Result<void>> signingIn(f.account->signInWithGoogle());
        f.clock.advance(299s);
        QTest::qWait(20);
        QVERIFY(!signingIn.done());
        f.clock.advance(1s);
        QTRY_VERIFY(signingIn.done());
        QCOMPARE(outcomeOf(signingIn.value()), (Outcome{kCancelled, QStringLiteral("no reply")}));
        QCOMPARE(f.account->userId(), std::nullopt);
    }

    // A sign-in started while another waits for the browser ends the one that waits, whose
    // listener closes; the new one goes on undisturbed, past the first one's time limit too.
    void secondSignIn()
    {
        Fixture f;
        f.browser.setStaysAway(true);
        const test::Started<Result<void>> first(f.account->signInWithGoogle());
        QCOMPARE(f.browser.opened().size(), 1);
        f.clock.advance(200s);

        f.browser.setStaysAway(false);
        QCOMPARE(outcomeOf(f.signIn(SignInMethod::apple)), Outcome());
        QVERIFY(first.done());
        QCOMPARE(outcomeOf(first.value()), (Outcome{kCancelled, QStringLiteral("no reply")}));
        QVERIFY(refusesConnections(portOf(f.browser.opened().first())));
        QCOMPARE(f.account->method(), SignInMethod::apple);

        // The one that waits now is the second's: Cancel ends it, and the first's limit nothing.
        f.browser.setStaysAway(true);
        const test::Started<Result<void>> third(f.account->signInWithGoogle());
        f.clock.advance(150s);
        QTest::qWait(20);
        QVERIFY(!third.done());
        f.account->cancelSignIn();
        QTRY_VERIFY(third.done());
        QCOMPARE(outcomeOf(third.value()), (Outcome{kCancelled, QStringLiteral("no reply")}));
        QCOMPARE(f.account->method(), SignInMethod::apple);
    }

    // The account goes away while the browser is open: the sign-in ends and its listener closes.
    void destroyedWhileWaiting()
    {
        Fixture f;
        f.browser.setStaysAway(true);
        const test::Started<Result<void>> signingIn(f.account->signInWithApple());
        QCOMPARE(f.browser.opened().size(), 1);
        f.account.reset();
        QTRY_VERIFY(signingIn.done());
        QVERIFY(!signingIn.value());
        QVERIFY(refusesConnections(portOf(f.browser.opened().first())));
    }

    // Everything goes while the browser still loads a page after the sign-in (the browser can
    // be slower than the sign-in on a busy machine): the load ends with the browser, which
    // touches nothing of itself once it is going.
    void closedWhileTheBrowserLoads()
    {
        QTcpServer silent; // takes the browser's connection and never answers
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        const QUrl slow(QStringLiteral("http://127.0.0.1:%1/slow").arg(silent.serverPort()));
        auto f = std::make_unique<Fixture>();
        f->browser.setScript([slow](const QUrl &back) { return QList<SignInBrowser::Step>{back, slow}; });
        QCOMPARE(outcomeOf(f->signIn(SignInMethod::google)), Outcome());
        QTRY_VERIFY(silent.hasPendingConnections());
        QVERIFY(!f->browser.idle());
        f.reset();
    }

    // Deleting an account that signs in through the browser signs in there again first: the
    // same account is deleted; another one, a refusal or Cancel deletes nothing and keeps the
    // session. A session restored at start has no token and is deleted the same way.
    void deleteAccount_data()
    {
        QTest::addColumn<SignInMethod>("method");
        QTest::addColumn<bool>("restart");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<Outcome>("outcome");

        const auto google = SignInMethod::google;
        const auto apple = SignInMethod::apple;
        const Setup away = [](Fixture &f) { f.browser.setStaysAway(true); };
        QTest::newRow("google") << google << false << Setup() << false << Outcome();
        QTest::newRow("google, restored at start") << google << true << Setup() << false << Outcome();
        QTest::newRow("apple") << apple << false << Setup() << false << Outcome();
        QTest::newRow("google, another Google account")
            << google << false << Setup([](Fixture &f) {
                   f.google.setAccount({QStringLiteral("1077"), QStringLiteral("grace@example.com"), QStringLiteral("Grace")});
               })
            << false
            << Outcome{QStringLiteral("That was a different account. Sign in with ada@example.com to delete it."),
                       QStringLiteral("uid mismatch")};
        QTest::newRow("google, refused by the user")
            << google << false << Setup([](Fixture &f) { f.google.setAuthorizeError(QStringLiteral("access_denied")); })
            << false << Outcome{kNotDeleted, QStringLiteral("oauth: access_denied")};
        QTest::newRow("google, cancelled") << google << false << away << true << Outcome{kNotDeleted, QStringLiteral("no reply")};
        QTest::newRow("apple, cancelled") << apple << false << away << true << Outcome{kNotDeleted, QStringLiteral("no reply")};
        QTest::newRow("apple, the page signs in to an email account")
            << apple << false << Setup([](Fixture &f) {
                   f.identity.addUser(kAda, kAdaPassword);
                   f.apple.setSignIn([&f] { return f.identity.idTokenFor(kAda); });
               })
            << false << Outcome{kNotDeleted, QStringLiteral("lookup: no Apple user")};
    }
    void deleteAccount()
    {
        QFETCH(SignInMethod, method);
        QFETCH(bool, restart);
        QFETCH(Setup, setup);
        QFETCH(bool, cancel);
        QFETCH(Outcome, outcome);

        Fixture f;
        QCOMPARE(outcomeOf(f.signIn(method)), Outcome());
        const QString email = method == SignInMethod::google ? kAda : AppleSignInPage::kEmail;
        const QString uid = f.identity.user(email)->uid;
        if (restart) {
            f.account = f.make();
            test::await(f.account->init(), test::kStoreWait);
            QCOMPARE(f.account->userId(), Text(uid));
        }
        if (setup)
            setup(f);

        const test::Started<Result<void>> deleting(f.account->deleteAccount(std::nullopt));
        if (cancel) {
            QTest::qWait(20);
            QVERIFY(!deleting.done());
            f.account->cancelSignIn();
        }
        QTRY_VERIFY_WITH_TIMEOUT(deleting.done(), test::kStoreWait);
        QCOMPARE(outcomeOf(deleting.value()), outcome);
        QCOMPARE(f.browser.opened().size(), 2);
        const QString log = Log::dump();
        if (outcome == Outcome()) {
            QVERIFY(!f.identity.user(email));
            QCOMPARE(f.account->userId(), std::nullopt);
            QCOMPARE(f.stored(), std::nullopt);
            QVERIFY(log.contains(QStringLiteral("[account] account deleted")));
            return;
        }
        QVERIFY(f.identity.user(email));
        QVERIFY(f.identity.requestsFor(QStringLiteral("delete")).isEmpty());
        QCOMPARE(f.account->userId(), Text(uid));
        QCOMPARE(f.account->method(), method);
        QVERIFY(f.stored());
        QVERIFY(!log.contains(QStringLiteral("account deleted")));
    }
};

QTEST_GUILESS_MAIN(TestAccountBrowserSignIn)
#include "test_account_browser_sign_in.moc"
