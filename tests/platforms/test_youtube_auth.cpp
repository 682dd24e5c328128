// YouTube sign-in, tokens and sign-out against the Google stand-in, with a scripted browser
// playing the user at the sign-in page.
#include "services/platforms/youtube_connector.h"

#include "core/app_config.h"
#include "core/log.h"

#include "local_http_server.h"
#include "task_await.h"
#include "youtube_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

#include <QCoroTask>

using namespace beamup;
using namespace std::chrono_literals;

using test::GooglePeer;
using test::LocalHttpResponse;
using test::SignInBrowser;
using Text = std::optional<QString>;
using Script = SignInBrowser::Script;

// Registering these types lets QTest::addColumn and QFETCH carry them as data columns. The
// optional form is needed because exchangeFails uses an empty optional as one of its rows.
Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(LocalHttpResponse)
Q_DECLARE_METATYPE(std::optional<LocalHttpResponse>)

namespace {

// The refresh token of the earlier sign-in. verifyEarlierSignInKept compares against it to show
// that a failed connect leaves it in place.
const QString kEarlierRefresh = QStringLiteral("1//earlier-sign-in");
// These sentences are compared against AppError::message in several tests, so each must match the
// connector's wording character for character.
const QString kCancelled = QStringLiteral("Sign-in was cancelled or took too long.");
const QString kDidntFinish = QStringLiteral("YouTube sign-in didn't finish. Please try again.");
const QString kSignInAgain = QStringLiteral("YouTube needs you to sign in again.");
const QString kNoInternet = QStringLiteral("Couldn't reach YouTube. Check your internet and try again.");
const QString kTryAgain = QStringLiteral("Couldn't reach YouTube. Please try again.");
const QString kNotStarted = QStringLiteral("YouTube wouldn't start the broadcast. Please try again.");

using Fixture = test::YouTubeFixture;
// Taken from the fixture so the expected tips and refusal sentences name the same admin the
// connector is given.
const QString kAdmin = Fixture::kAdmin;

// Stored values of an earlier sign-in, which a failed one must leave as they are.
void putEarlierSignIn(Fixture &f)
{
    // Written before make() is called, so the connector under test finds these three values
    // already in its store.
    f.put(QStringLiteral("youtube.refresh"), kEarlierRefresh);
    f.put(QStringLiteral("youtube.channel"), QStringLiteral("Earlier Channel"));
    f.put(QStringLiteral("youtube.streamId"), QStringLiteral("earlier-stream"));
}
void verifyEarlierSignInKept(Fixture &f)
{
    // Each key is compared with the exact value putEarlierSignIn wrote. A connector that cleared
    // or overwrote any of them on failure fails here.
    QCOMPARE(f.stored(QStringLiteral("youtube.refresh")), kEarlierRefresh);
    QCOMPARE(f.stored(QStringLiteral("youtube.channel")), QStringLiteral("Earlier Channel"));
    QCOMPARE(f.stored(QStringLiteral("youtube.streamId")), QStringLiteral("earlier-stream"));
}

// The loopback port of a sign-in, from the page it opened.
quint16 redirectPort(const QUrl &page)
{
    return static_cast<quint16>(QUrl(QUrlQuery(page).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)).port());
}

// Returns true only when the connection is actively refused. A connection that succeeds, or one
// that times out after 2000 ms (a different socket error), returns false. A listener that still
// accepts or merely hangs therefore fails the check.
bool refusesConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return !socket.waitForConnected(2000) && socket.error() == QAbstractSocket::ConnectionRefusedError;
}

// The markers are matched with contains() against page bodies, so the connector's pages may wrap
// them in more HTML.
QByteArray signedInPage() { return QByteArray("<h1>You're signed in to YouTube</h1>"); }
QByteArray failedPage() { return QByteArray("<h1>Sign-in didn't finish</h1>"); }

} // namespace

// Each private slot is a QTest case, and the _data slots supply rows to the slot of the same name.
class TestYouTubeAuth : public QObject {
    Q_OBJECT

private slots:
    // Runs after every test function, once per data row. Without it, the configuration loaded with
    // AppConfig::load in restore would carry into later cases.
    void cleanup() { AppConfig::resetForTests(); }

    // The whole sign-in: the sign-in page with PKCE and state, the browser back at the listener,
    // the exchange (the stand-in recomputes the challenge from the verifier), the channel, and
    // what is kept. Nothing secret reaches the log.
    void signIn()
    {
        // The streamId of another account is stored first, so the test can see that a new sign-in
        // removes it.
        Fixture f;
        f.put(QStringLiteral("youtube.streamId"), QStringLiteral("stream-of-an-earlier-account"));
        auto youtube = f.make();
        QList<std::optional<AuthPrompt>> prompts;
        // Records authPrompt() after each change signal. The lambda captures prompts and youtube
        // by reference, so both must outlive the connect call, which they do inside this function.
        QObject::connect(youtube.get(), &PlatformConnector::authPromptChanged, youtube.get(),
                         [&] { prompts.append(youtube->authPrompt()); });

        // Awaited with kStoreWait as its limit, covering the whole flow including the browser
        // round trip. The scripted browser answers the sign-in page by itself, so nothing here
        // drives it.
        const Result<void> result = test::await(youtube->connect(), test::kStoreWait);
        QVERIFY2(result, qPrintable(result ? QString() : result.error().toString()));
        QCOMPARE(youtube->status(), ConnectionStatus::connected);
        QCOMPARE(youtube->accountLabel(), QStringLiteral("Storm Chasers Live"));
        // A successful sign-in leaves no attention message behind.
        QCOMPARE(youtube->attentionMessage(), std::nullopt);

        // The sign-in page, its parameters in their order.
        QCOMPARE(f.browser.opened().size(), 1);
        const QUrl page = f.browser.opened().first();
        // Only the address without its query is compared with the peer's authorize endpoint. The
        // parameters are checked one by one below.
        QCOMPARE(page.adjusted(QUrl::RemoveQuery), f.peer.endpoints().authorize);
        // Names are collected in the order they appear, so the comparison pins down the order of
        // the query parameters, not just their presence.
        QStringList names;
        for (const auto &[name, value] : QUrlQuery(page).queryItems())
            names.append(name);
        QCOMPARE(names, QStringList({"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                                     "code_challenge_method", "state", "access_type", "prompt"}));
        const QUrlQuery query(page);
        const QString redirectUri = query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
        // The listener must sit on the IPv4 loopback literal with an explicit port and no path. A
        // redirect to localhost, or one with a trailing slash, fails this match.
        QVERIFY2(QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:\\d+$")).match(redirectUri).hasMatch(),
                 qPrintable(redirectUri));
        // The state value is expected to be exactly 32 characters long.
        QCOMPARE(query.queryItemValue(QStringLiteral("state")).size(), 32);
        // access_type=offline together with prompt=consent asks Google to issue a refresh token,
        // which the connector stores further down.
        QCOMPARE(query.queryItemValue(QStringLiteral("access_type")), QStringLiteral("offline"));
        QCOMPARE(query.queryItemValue(QStringLiteral("prompt")), QStringLiteral("consent"));

        // The browser was shown the signed-in page.
        QCOMPARE(f.browser.visits().size(), 1);
        // Exactly one visit shows the browser went straight back to the listener and received a
        // 200 signed-in page.
        QCOMPARE(f.browser.visits().first().status, 200);
        QVERIFY(f.browser.visits().first().body.contains(signedInPage()));

        // The exchange: PKCE checked by the stand-in, the same redirect address, the client secret.
        QCOMPARE(f.peer.grants(QStringLiteral("authorization_code")), 1);
        // form() returns an ordered list of pairs. The index lookups below depend on the field
        // order checked next, which is alphabetical.
        const auto exchange = f.peer.requestsTo(QStringLiteral("/token")).first().form();
        QStringList fields;
        for (const auto &[name, value] : exchange)
            fields.append(name);
        QCOMPARE(fields, QStringList({"client_id", "client_secret", "code", "code_verifier", "grant_type", "redirect_uri"}));
        // By the order just checked, index 1 is client_secret, 3 is code_verifier, 4 is grant_type
        // and 5 is redirect_uri.
        QCOMPARE(exchange[1].second, *f.peer.options().clientSecret);
        // The verifier length is fixed at 86 characters, so any change in how it is generated
        // shows up here.
        QCOMPARE(exchange[3].second.size(), 86);
        QCOMPARE(exchange[4].second, QStringLiteral("authorization_code"));
        // The exchange must repeat the redirect_uri of the sign-in page exactly.
        QCOMPARE(exchange[5].second, redirectUri);

        // The prompt: the page and the tips while signing in, none once done.
        QCOMPARE(prompts.size(), 2);
        // The first prompt must be a BrowserPrompt, and it must carry the same page the browser
        // opened.
        QVERIFY(prompts.first() && std::holds_alternative<BrowserPrompt>(*prompts.first()));
        const auto &browserPrompt = std::get<BrowserPrompt>(*prompts.first());
        QCOMPARE(browserPrompt.page, page);
        // The second tip places kAdmin between two fixed parts, so it follows whatever admin the
        // fixture sets.
        QCOMPARE(browserPrompt.tips, QStringList({QStringLiteral("Sign in with the Google account you use for YouTube."),
                                                  QStringLiteral("If Google says access is blocked, ask ") + kAdmin
                                                      + QStringLiteral(" for help.")}));
        QCOMPARE(prompts.last(), std::nullopt);

        // Kept: the refresh token and the channel; the earlier account's stream is forgotten.
        QCOMPARE(f.stored(QStringLiteral("youtube.refresh")), f.peer.refreshTokens().last());
        QCOMPARE(f.stored(QStringLiteral("youtube.channel")), QStringLiteral("Storm Chasers Live"));
        QCOMPARE(f.stored(QStringLiteral("youtube.streamId")), std::nullopt);
        // The listener is gone.
        QVERIFY(refusesConnections(redirectPort(page)));

        // The log must name the channel but contain none of four values: the refresh token, the
        // code verifier, the client secret, and the authorization code taken from the URL the
        // browser visited.
        const QString log = Log::dump();
        QVERIFY(log.contains(QStringLiteral("[youtube] connected as Storm Chasers Live")));
        // The visited URL carries the code as a query item, and it is fully decoded in the loop
        // before the log is searched for it.
        const QString code = f.browser.visits().first().url.query();
        for (const QString &secret : {f.peer.refreshTokens().last(), exchange[3].second, *f.peer.options().clientSecret,
                                      QUrlQuery(code).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded)})
            QVERIFY2(!log.contains(secret), qPrintable(secret));
    }

    // What the browser brings back. Replies that aren't for this sign-in (another state, an icon)
    // are answered and ignored, and the right one is still taken; a refusal ends the sign-in.
    void browserReplies_data()
    {
        // Columns, in order: an error the authorize endpoint returns instead of a code; browser
        // steps taken before the real redirect; the pages the browser should see, in order; and
        // the expected message and detail. The last two are empty when the sign-in should succeed.
        QTest::addColumn<Text>("authorizeError");
        QTest::addColumn<Script>("script");
        QTest::addColumn<QStringList>("pages");
        QTest::addColumn<Text>("message");
        QTest::addColumn<Text>("detail");

        // Each script receives the real redirect URL and returns the steps the browser takes. This
        // one first visits that URL with state replaced by forged, then the real URL.
        const Script forged = [](const QUrl &back) {
            return QList<SignInBrowser::Step>{
                SignInBrowser::withParam(back, QStringLiteral("state"), QStringLiteral("forged")), back};
        };
        // A refusal carrying a wrong state is visited before the real redirect. It must be
        // answered as not finished without ending the sign-in.
        const Script forgedRefusal = [](const QUrl &back) {
            return QList<SignInBrowser::Step>{
                SignInBrowser::sibling(back, QStringLiteral("/?error=access_denied&state=forged")), back};
        };
        // A code with no state is answered but never exchanged. The row still expects exactly one
        // authorization_code grant afterwards.
        const Script stateless = [](const QUrl &back) {
            return QList<SignInBrowser::Step>{SignInBrowser::sibling(back, QStringLiteral("/?code=4/0Ab-stolen")),
                                              back};
        };
        // A request for an icon gets a 404, and the sign-in keeps waiting for the real redirect.
        const Script icon = [](const QUrl &back) {
            return QList<SignInBrowser::Step>{SignInBrowser::sibling(back, QStringLiteral("/favicon.ico")), back};
        };

        // A default-constructed Script is empty, so the browser only follows the redirect it was
        // given.
        QTest::newRow("straight back") << Text() << Script() << QStringList{"signed in"} << Text() << Text();
        // Rows with a wrong reply first expect two pages: the wrong reply answered as not finished
        // or 404, then the signed-in page, and success overall.
        QTest::newRow("forged state first") << Text() << forged << QStringList{"didn't finish", "signed in"} << Text() << Text();
        QTest::newRow("forged refusal first") << Text() << forgedRefusal << QStringList{"didn't finish", "signed in"} << Text()
                                              << Text();
        QTest::newRow("code without state first") << Text() << stateless << QStringList{"didn't finish", "signed in"} << Text()
                                                  << Text();
        QTest::newRow("icon first") << Text() << icon << QStringList{"404", "signed in"} << Text() << Text();
        // A refusal from the authorize endpoint itself. access_denied gets its own sentence naming
        // the admin; any other code gets kDidntFinish. Both carry an "oauth error:" detail.
        QTest::newRow("access denied")
            << Text(QStringLiteral("access_denied")) << Script() << QStringList{"didn't finish"}
            << Text(QStringLiteral("Google didn't allow the sign-in. If you clicked Cancel, just try again. Otherwise ask ")
                    + kAdmin + QStringLiteral(" for help."))
            << Text(QStringLiteral("oauth error: access_denied"));
        QTest::newRow("other refusal") << Text(QStringLiteral("server_error")) << Script() << QStringList{"didn't finish"}
                                       << Text(kDidntFinish) << Text(QStringLiteral("oauth error: server_error"));
    }
    void browserReplies()
    {
        QFETCH(Text, authorizeError);
        QFETCH(Script, script);
        QFETCH(QStringList, pages);
        QFETCH(Text, message);
        QFETCH(Text, detail);

        Fixture f;
        putEarlierSignIn(f);
        f.peer.setAuthorizeError(authorizeError);
        f.browser.setScript(script);
        auto youtube = f.make();
        const Result<void> result = test::await(youtube->connect(), test::kStoreWait);
        // QTRY_VERIFY polls until the browser has worked through its steps. connect may return
        // before the browser has finished reading the last page, so reading visits any earlier
        // could miss it.
        QTRY_VERIFY(f.browser.idle());

        QStringList seen;
        // Each visit becomes a short label. Status 0 means the connection was refused, other
        // non-200 statuses keep their number, and 200 pages are told apart by their marker.
        // Anything else is kept as its body, so a mismatch shows the text.
        for (const auto &visit : f.browser.visits()) {
            if (visit.status == 0)
                seen.append(QStringLiteral("refused"));
            else if (visit.status != 200)
                seen.append(QString::number(visit.status));
            else if (visit.body.contains(signedInPage()))
                seen.append(QStringLiteral("signed in"));
            else if (visit.body.contains(failedPage()))
                seen.append(QStringLiteral("didn't finish"));
            else
                seen.append(QString::fromUtf8(visit.body));
        }
        QCOMPARE(seen, pages);
        // An empty message column means the row expects success with exactly one code exchange,
        // however many wrong replies came first.
        if (!message) {
            QVERIFY2(result, qPrintable(result ? QString() : result.error().toString()));
            QCOMPARE(youtube->status(), ConnectionStatus::connected);
            QCOMPARE(f.peer.grants(QStringLiteral("authorization_code")), 1);
            return;
        }
        // A refusal ends with the row's message and detail. It never asks for a new sign-in,
        // leaves no prompt and no token request, and keeps the earlier stored values.
        QVERIFY(!result);
        QCOMPARE(result.error().message, *message);
        QCOMPARE(result.error().detail, detail);
        QVERIFY(!result.error().needsReconnect);
        QCOMPARE(youtube->status(), ConnectionStatus::disconnected);
        QCOMPARE(youtube->authPrompt(), std::nullopt);
        QVERIFY(f.peer.requestsTo(QStringLiteral("/token")).isEmpty());
        verifyEarlierSignInKept(f);
    }

    // A sign-in the secure store can't keep would be gone at the next start: it fails with the
    // store's sentence.
    void storeCantKeepTheSignIn()
    {
        // Built with its third argument false. As the comment above says, in this state the store
        // can't keep the sign-in.
        Fixture f(GooglePeer::Options{}, true, false);
        auto youtube = f.make();
        const Result<void> result = test::await(youtube->connect(), test::kStoreWait);
        QVERIFY(!result);
        // The sentence is expected to come from the store rather than the connector, so it must
        // not mention YouTube.
        QVERIFY2(!result.error().message.contains(QStringLiteral("YouTube")), qPrintable(result.error().message));
        QCOMPARE(youtube->status(), ConnectionStatus::disconnected);
        QCOMPARE(youtube->accountLabel(), std::nullopt);
        // One authorization_code grant shows the failure came after a successful exchange, at the
        // point of saving.
        QCOMPARE(f.peer.grants(QStringLiteral("authorization_code")), 1);
    }

    // Cancel ends the wait at once, with or without a browser, and closes the listener: a
    // redirect after it can't even connect.
    void cancel_data()
    {
        // When browserOpens is false, the fixture's browser does not open the page.
        QTest::addColumn<bool>("browserOpens");
        QTest::newRow("browser on the sign-in page") << true;
        QTest::newRow("no browser") << false;
    }
    void cancel()
    {
        QFETCH(bool, browserOpens);

        Fixture f;
        f.browser.setOpens(browserOpens);
        // With setStaysAway, the browser never returns to the listener, so only cancelConnect can
        // end the wait.
        f.browser.setStaysAway(true);
        auto youtube = f.make();
        // Started runs the connect task without waiting for it, so the test can inspect state and
        // cancel while it is pending.
        const test::Started<Result<void>> connecting(youtube->connect());
        QTRY_VERIFY(youtube->authPrompt().has_value());
        QCOMPARE(youtube->status(), ConnectionStatus::connecting);
        const QUrl page = std::get<BrowserPrompt>(*youtube->authPrompt()).page;
        QCOMPARE(f.browser.opened().size(), browserOpens ? 1 : 0);
        // A short real wait shows that connect stays pending rather than failing at once when no
        // browser opened.
        QTest::qWait(20);
        QVERIFY(!connecting.done());
        // No browser: the dialog is told at once, and the sign-in still waits for the page.
        QCOMPARE(std::get<BrowserPrompt>(*youtube->authPrompt()).opened, browserOpens);
        QCOMPARE(std::get<BrowserPrompt>(*youtube->authPrompt()).page, page);

        // Cancelling must resolve the pending connect with kCancelled, reset status and prompt,
        // and close the listener port.
        youtube->cancelConnect();
        QTRY_VERIFY_WITH_TIMEOUT(connecting.done(), test::kStoreWait);
        QCOMPARE(connecting.value().error().message, kCancelled);
        QCOMPARE(youtube->status(), ConnectionStatus::disconnected);
        QCOMPARE(youtube->authPrompt(), std::nullopt);
        QVERIFY(refusesConnections(redirectPort(page)));
        // A second cancelConnect with nothing pending; the case passes only if this call returns
        // without crashing or asserting.
        youtube->cancelConnect();
    }

    // The browser never comes back: the sign-in gives up after 300 s of the connector's clock.
    void timeLimit()
    {
        // The connector reads time from f.clock, so advancing that clock stands in for real
        // waiting in this test.
        Fixture f;
        f.browser.setStaysAway(true);
        auto youtube = f.make();
        const test::Started<Result<void>> connecting(youtube->connect());
        QTRY_VERIFY(youtube->authPrompt().has_value());
        // At 299 s the sign-in is still pending. One more second, 300 s in all, ends it with
        // kCancelled.
        f.clock.advance(299s);
        QVERIFY(!connecting.done());
        f.clock.advance(1s);
        QTRY_VERIFY_WITH_TIMEOUT(connecting.done(), test::kStoreWait);
        QCOMPARE(connecting.value().error().message, kCancelled);
        QCOMPARE(youtube->status(), ConnectionStatus::disconnected);
    }

    // Answers of the code exchange that end the sign-in: each gives its sentence, and nothing of
    // an earlier sign-in is replaced.
    void exchangeFails_data()
    {
        // answer is the reply the next /token request receives. An empty optional instead tells
        // the peer to leave out the refresh token.
        QTest::addColumn<std::optional<LocalHttpResponse>>("answer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("needsReconnect");

        // A body that isn't JSON gets the same detail as JSON without a text access_token, so all
        // three bad 200 rows are reported alike.
        QTest::newRow("not JSON") << std::optional(LocalHttpResponse::plain(200, {}, "<html>hello</html>")) << kTryAgain
                                  << QStringLiteral("token 200: answer without access_token") << false;
        QTest::newRow("200 without access token")
            << std::optional(LocalHttpResponse::json(200, R"({"expires_in":3599,"refresh_token":"1-x"})")) << kTryAgain
            << QStringLiteral("token 200: answer without access_token") << false;
        QTest::newRow("access token not a text")
            << std::optional(LocalHttpResponse::json(200, R"({"access_token":7,"refresh_token":"1-x"})")) << kTryAgain
            << QStringLiteral("token 200: answer without access_token") << false;
        // A 200 answer without a refresh token ends with kDidntFinish and a detail of its own.
        QTest::newRow("no refresh token") << std::optional<LocalHttpResponse>() << kDidntFinish
                                          << QStringLiteral("no refresh_token in token response") << false;
        // invalid_grant gives kSignInAgain during the exchange, yet needsReconnect is false here,
        // as in every row.
        QTest::newRow("invalid_grant") << std::optional(GooglePeer::tokenError(QStringLiteral("invalid_grant")))
                                       << kSignInAgain << QStringLiteral("invalid_grant") << false;
        QTest::newRow("other refusal")
            << std::optional(LocalHttpResponse::json(400, R"({"error":"invalid_request","error_description":"Bad"})"))
            << kTryAgain << QStringLiteral("token 400: invalid_request (Bad)") << false;
        QTest::newRow("500") << std::optional(LocalHttpResponse::plain(500, {}, "oops")) << kTryAgain
                             << QStringLiteral("token 500: no error code") << false;
        // never() leaves the request unanswered. Only the detail's prefix is compared, through
        // startsWith.
        QTest::newRow("hang") << std::optional(LocalHttpResponse::never()) << kNoInternet
                              << QStringLiteral("token request: ") << false;
    }
    void exchangeFails()
    {
        QFETCH(std::optional<LocalHttpResponse>, answer);
        QFETCH(QString, message);
        QFETCH(QString, detail);
        QFETCH(bool, needsReconnect);

        Fixture f;
        putEarlierSignIn(f);
        if (answer)
            f.peer.answerNext(QStringLiteral("/token"), *answer);
        else
            f.peer.setGiveRefreshToken(false);
        auto youtube = f.make();
        const test::Started<Result<void>> connecting(youtube->connect());
        // For a silent answer, the test first waits until the single /token request has arrived.
        // Only then is the clock moved 30 s, so the request's time limit has already started.
        if (answer && answer->silent) {
            QTRY_COMPARE(f.peer.requestsTo(QStringLiteral("/token")).size(), 1);
            f.clock.advance(30s);
        }
        QTRY_VERIFY_WITH_TIMEOUT(connecting.done(), test::kStoreWait);
        const Result<void> &result = connecting.value();
        QVERIFY(!result);
        QCOMPARE(result.error().message, message);
        // Every row must produce a detail, because it is dereferenced here. Only its beginning is
        // compared.
        QVERIFY2(result.error().detail->startsWith(detail), qPrintable(*result.error().detail));
        QCOMPARE(result.error().needsReconnect, needsReconnect);
        QCOMPARE(youtube->status(), ConnectionStatus::disconnected);
        QCOMPARE(youtube->authPrompt(), std::nullopt);
        QCOMPARE(youtube->accountLabel(), std::nullopt);
        // No channel request shows the flow stopped at the failed exchange.
        QVERIFY(f.peer.requestsTo(QStringLiteral("/youtube/v3/channels")).isEmpty());
        verifyEarlierSignInKept(f);
    }

    // Reading the channel: a 401 gets exactly one new token and one repeat; what else can go
    // wrong ends the sign-in without keeping its tokens.
    void channel_data()
    {
        // Answers are queued in order for successive channel reads. An empty list lets the peer
        // give its normal reply.
        QTest::addColumn<QList<LocalHttpResponse>>("answers");
        QTest::addColumn<Text>("title");
        QTest::addColumn<Text>("message");
        QTest::addColumn<int>("refreshes");

        const LocalHttpResponse unauthorized = GooglePeer::apiError(401, QStringLiteral("authError"), QStringLiteral("Invalid Credentials"));
        // refreshes is the number of refresh_token grants the row expects. The number of channel
        // reads must equal 1 + refreshes.
        QTest::newRow("read") << QList<LocalHttpResponse>{} << Text(QStringLiteral("Storm Chasers Live")) << Text() << 0;
        QTest::newRow("401 then read") << QList<LocalHttpResponse>{unauthorized} << Text(QStringLiteral("Storm Chasers Live"))
                                       << Text() << 1;
        // Two 401s produce one refresh and one repeat. The second 401 then ends the sign-in with
        // kSignInAgain instead of refreshing again.
        QTest::newRow("401 twice") << QList<LocalHttpResponse>{unauthorized, unauthorized} << Text() << Text(kSignInAgain) << 1;
        QTest::newRow("no channel") << QList<LocalHttpResponse>{LocalHttpResponse::json(200, R"({"items":[]})")} << Text()
                                    << Text(QStringLiteral("That Google account doesn't have a YouTube channel yet. Create one on "
                                                           "the YouTube website, or sign in with a different Google account."))
                                    << 0;
        QTest::newRow("no items at all") << QList<LocalHttpResponse>{LocalHttpResponse::json(200, R"({})")} << Text()
                                         << Text(QStringLiteral("That Google account doesn't have a YouTube channel yet. Create "
                                                                "one on the YouTube website, or sign in with a different Google account."))
                                         << 0;
        // A channel without a title still succeeds. Both the label and the stored channel are then
        // empty.
        QTest::newRow("channel without a title")
            << QList<LocalHttpResponse>{LocalHttpResponse::json(200, R"({"items":[{"id":"UC1"}]})")} << Text() << Text() << 0;
        QTest::newRow("quota") << QList<LocalHttpResponse>{GooglePeer::apiError(403, QStringLiteral("quotaExceeded"), QStringLiteral("q"))}
                               << Text() << Text(QStringLiteral("YouTube's daily limit for this app has been used up. It resets overnight."))
                               << 0;
        // A 500 HTML page during the channel read is reported with kNotStarted.
        QTest::newRow("500 page") << QList<LocalHttpResponse>{LocalHttpResponse::plain(500, {}, "<html>oops</html>")} << Text()
                                  << Text(kNotStarted) << 0;
        QTest::newRow("hang") << QList<LocalHttpResponse>{LocalHttpResponse::never()} << Text() << Text(kNoInternet) << 0;
    }
    void channel()
    {
        QFETCH(QList<LocalHttpResponse>, answers);
        QFETCH(Text, title);
        QFETCH(Text, message);
        QFETCH(int, refreshes);

        Fixture f;
        putEarlierSignIn(f);
        for (const LocalHttpResponse &answer : answers)
            f.peer.answerNext(QStringLiteral("/youtube/v3/channels"), answer);
        auto youtube = f.make();
        const test::Started<Result<void>> connecting(youtube->connect());
        // As in exchangeFails, the clock is advanced only after the hanging read has reached the
        // peer.
        if (!answers.isEmpty() && answers.first().silent) {
            QTRY_COMPARE(f.peer.requestsTo(QStringLiteral("/youtube/v3/channels")).size(), 1);
            f.clock.advance(30s);
        }
        QTRY_VERIFY_WITH_TIMEOUT(connecting.done(), test::kStoreWait);
        const Result<void> &result = connecting.value();
        QCOMPARE(f.peer.grants(QStringLiteral("refresh_token")), refreshes);
        const auto reads = f.peer.requestsTo(QStringLiteral("/youtube/v3/channels"));
        QCOMPARE(reads.size(), 1 + refreshes);
        // The repeat after a refresh must carry a different Authorization header, meaning a new
        // access token.
        if (refreshes)
            QVERIFY(reads[0].header("Authorization") != reads[1].header("Authorization"));

        if (!message) {
            QVERIFY2(result, qPrintable(result ? QString() : result.error().toString()));
            QCOMPARE(youtube->status(), ConnectionStatus::connected);
            QCOMPARE(youtube->accountLabel(), title);
            // On success, the newly issued refresh token and the title are kept and the old
            // streamId is removed. On failure, all three earlier values remain.
            QCOMPARE(f.stored(QStringLiteral("youtube.refresh")), f.peer.refreshTokens().last());
            QCOMPARE(f.stored(QStringLiteral("youtube.channel")), title);
            QCOMPARE(f.stored(QStringLiteral("youtube.streamId")), std::nullopt);
            return;
        }
        QVERIFY(!result);
        QCOMPARE(result.error().message, *message);
        QVERIFY(!result.error().needsReconnect);
        QCOMPARE(youtube->status(), ConnectionStatus::disconnected);
        verifyEarlierSignInKept(f);
    }

    // Start-up: a saved sign-in is refreshed; without network it still counts as connected, and
    // only a refusal asks the user to sign in again.
    void restore_data()
    {
        // google says how the token endpoint behaves: up, offline (a connector made without
        // network), 500, hang, or invalid_grant.
        QTest::addColumn<bool>("saved");
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QString>("google");
        QTest::addColumn<ConnectionStatus>("status");
        QTest::addColumn<int>("refreshes");

        // Without a saved sign-in, restore stays disconnected and asks for no refresh.
        QTest::newRow("nothing saved") << false << true << "up" << ConnectionStatus::disconnected << 0;
        QTest::newRow("saved") << true << true << "up" << ConnectionStatus::connected << 1;
        // Offline, 500 and hang all keep a saved sign-in connected without a new grant. Only
        // invalid_grant moves the status to needsReconnect.
        QTest::newRow("offline") << true << true << "offline" << ConnectionStatus::connected << 0;
        QTest::newRow("token endpoint fails") << true << true << "500" << ConnectionStatus::connected << 0;
        QTest::newRow("token endpoint hangs") << true << true << "hang" << ConnectionStatus::connected << 0;
        QTest::newRow("refused") << true << true << "invalid_grant" << ConnectionStatus::needsReconnect << 0;
        QTest::newRow("YouTube not configured") << true << false << "up" << ConnectionStatus::disconnected << 0;
    }
    void restore()
    {
        QFETCH(bool, saved);
        QFETCH(bool, configured);
        QFETCH(QString, google);
        QFETCH(ConnectionStatus, status);
        QFETCH(int, refreshes);

        // configured decides whether the Google client settings are present when the connector is
        // made.
        Fixture f(GooglePeer::Options{}, configured);
        if (saved) {
            // Signed in during an earlier run, while YouTube was configured.
            const AppConfig::Sources google{.builtIns = {{QStringLiteral("GOOGLE_CLIENT_ID"), f.peer.options().clientId},
                                                         {QStringLiteral("GOOGLE_CLIENT_SECRET"), *f.peer.options().clientSecret}},
                                            .candidatePaths = {}};
            AppConfig::load(google);
            // The connector returned by signedIn() is only held until this block ends. What
            // matters is what it stored.
            const auto earlier = f.signedIn();
            if (!configured)
                AppConfig::load({.builtIns = {}, .candidatePaths = {}});
        }
        // Each failure is queued for the next /token request, which is the refresh made by
        // restore.
        if (google == u"500")
            f.peer.answerNext(QStringLiteral("/token"), LocalHttpResponse::plain(500, {}, {}));
        if (google == u"hang")
            f.peer.answerNext(QStringLiteral("/token"), LocalHttpResponse::never());
        if (google == u"invalid_grant")
            f.peer.answerNext(QStringLiteral("/token"), GooglePeer::tokenError(QStringLiteral("invalid_grant")));
        // Counted after signedIn() has made its own /token requests, so the checks below compare
        // against this base.
        const int tokenRequests = f.peer.requestsTo(QStringLiteral("/token")).size();

        // For the offline row, the connector is made with f.offline() instead of make().
        auto youtube = google == u"offline" ? f.offline() : f.make();
        const test::Started<void> restoring(youtube->restore());
        if (google == u"hang") {
            // As in the other hang cases, the clock is moved only once the refresh request has
            // arrived.
            QTRY_COMPARE(f.peer.requestsTo(QStringLiteral("/token")).size(), tokenRequests + 1);
            f.clock.advance(30s);
        }
        QTRY_VERIFY_WITH_TIMEOUT(restoring.done(), test::kStoreWait);
        QCOMPARE(youtube->status(), status);
        // An attention message appears only in needsReconnect, and then it is kSignInAgain.
        QCOMPARE(youtube->attentionMessage(), status == ConnectionStatus::needsReconnect ? Text(kSignInAgain) : Text());
        // The count covers every refresh_token grant in the test, so the 1 in the saved row is the
        // refresh made by restore.
        QCOMPARE(f.peer.grants(QStringLiteral("refresh_token")), refreshes);
        // The label comes from the saved channel even when the refresh failed or was never tried.
        QCOMPARE(youtube->accountLabel(), saved ? Text(QStringLiteral("Storm Chasers Live")) : Text());
        // When YouTube is not configured, restore must not contact the token endpoint at all.
        if (!configured)
            QCOMPARE(f.peer.requestsTo(QStringLiteral("/token")).size(), tokenRequests);
        // Restoring never changes what is kept.
        if (saved)
            QCOMPARE(f.stored(QStringLiteral("youtube.refresh")), f.peer.refreshTokens().last());
    }

    // Sign-out forgets everything at once and revokes the refresh token; it returns within its
    // limit when the revocation hangs, and without network.
    void disconnect_data()
    {
        // revocation says how /revoke behaves: a normal answer, a 500, no answer, or a connector
        // without network.
        QTest::addColumn<QString>("revocation");
        QTest::newRow("revoked") << "up";
        QTest::newRow("revocation refused") << "500";
        QTest::newRow("revocation hangs") << "hang";
        QTest::newRow("offline") << "offline";
    }
    void disconnect()
    {
        QFETCH(QString, revocation);

        Fixture f;
        // A sign-in is completed once with a separate connector. The lambda only keeps that
        // connector in scope until the refresh token has been read.
        const QString refresh = [&] {
            auto first = f.signedIn();
            return f.peer.refreshTokens().last();
        }();
        // Two more keys are stored so the test can check that sign-out clears every key, not just
        // the token.
        f.put(QStringLiteral("youtube.streamId"), QStringLiteral("stream-1"));
        f.put(QStringLiteral("youtube.issuedAt"), QStringLiteral("2026-05-04T21:00:00+02:00"));
        if (revocation == u"500")
            f.peer.answerNext(QStringLiteral("/revoke"), LocalHttpResponse::plain(500, {}, {}));
        if (revocation == u"hang")
            f.peer.answerNext(QStringLiteral("/revoke"), LocalHttpResponse::never());
        auto youtube = revocation == u"offline" ? f.offline() : f.make();
        // restore brings the new connector to its signed-in state before disconnect starts.
        test::await(youtube->restore(), test::kStoreWait);

        const test::Started<void> signingOut(youtube->disconnect());
        // Collects the first form field of every /revoke request, which holds the token being
        // revoked.
        const auto revocations = [&] {
            QStringList tokens;
            for (const auto &request : f.peer.requestsTo(QStringLiteral("/revoke")))
                tokens.append(request.form().value(0).second);
            return tokens;
        };
        // With a hanging revocation, sign-out is still pending after 29 s on the connector's clock
        // and returns at 30 s.
        if (revocation == u"hang") {
            QTRY_COMPARE_WITH_TIMEOUT(revocations().size(), 1, test::kStoreWait);
            f.clock.advance(29s);
            QVERIFY(!signingOut.done());
            f.clock.advance(1s);
        }
        QTRY_VERIFY_WITH_TIMEOUT(signingOut.done(), test::kStoreWait);
        QCOMPARE(youtube->status(), ConnectionStatus::disconnected);
        QCOMPARE(youtube->accountLabel(), std::nullopt);
        // All four keys must be gone, whatever happened to the revocation.
        for (const char *key : {"youtube.refresh", "youtube.issuedAt", "youtube.channel", "youtube.streamId"})
            QCOMPARE(f.stored(QString::fromLatin1(key)), std::nullopt);
        // Offline sends no revocation. Every other row sends exactly one, with the stored refresh
        // token, and only the normal answer leaves it listed as revoked.
        QCOMPARE(revocations(), revocation == u"offline" ? QStringList() : QStringList{refresh});
        if (revocation == u"up")
            QCOMPARE(f.peer.revoked(), QStringList{refresh});
        // The refresh token must not reach the log at any point during sign-out.
        QVERIFY(!Log::dump().contains(refresh));
    }

    // An access token that ends within a minute is refreshed before it is used; one with more
    // time left is used as it is.
    void accessNearItsExpiry_data()
    {
        QTest::addColumn<int>("secondsLeft");
        QTest::addColumn<int>("refreshes");
        // 59 s refreshes and 61 s doesn't, which places the threshold at one minute before expiry.
        QTest::newRow("59 s left") << 59 << 1;
        QTest::newRow("61 s left") << 61 << 0;
    }
    void accessNearItsExpiry()
    {
        QFETCH(int, secondsLeft);
        QFETCH(int, refreshes);

        Fixture f;
        auto youtube = f.signedIn();
        // Moves the clock to secondsLeft before the access token ends. For example, an expiresIn
        // of 3600 with 59 s left advances it by 3541 s.
        f.clock.advance(std::chrono::seconds(f.peer.options().expiresIn - secondsLeft));
        // The grant count is read first, so only grants made for the broadcast call are compared.
        const int before = f.peer.grants(QStringLiteral("refresh_token"));
        // beginBroadcast needs an access token, so it triggers any refresh before its requests are
        // sent.
        const Result<BroadcastStart> start = test::await(youtube->beginBroadcast({.title = QStringLiteral("Supercell"),
                                                                                  .description = QString(),
                                                                                  .privateTest = false}), test::kStoreWait);
        QVERIFY2(start, qPrintable(start ? QString() : start.error().toString()));
        QCOMPARE(f.peer.grants(QStringLiteral("refresh_token")) - before, refreshes);
    }

    // YouTube is offered only when this installation has it configured, and only at https
    // addresses (or a stand-in on this PC).
    void availability_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("detail");

        // The "peer" rows use the fixture's own endpoints. The other rows build endpoints under
        // the given base URL.
        QTest::newRow("configured") << true << "peer" << true << "";
        QTest::newRow("not configured") << false << "peer" << false << "GOOGLE_CLIENT_ID missing";
        // Plain http away from this PC makes the connector unavailable with its own detail. https
        // is accepted on any host.
        QTest::newRow("plain http elsewhere") << true << "http://google.example" << false << "Google addresses are not https";
        QTest::newRow("https elsewhere") << true << "https://google.example" << true << "";
    }
    void availability()
    {
        QFETCH(bool, configured);
        QFETCH(QString, base);
        QFETCH(bool, available);
        QFETCH(QString, detail);

        Fixture f(GooglePeer::Options{}, configured);
        auto youtube = base == u"peer" ? f.make() : f.make(GoogleEndpoints::under(QUrl(base)));
        QCOMPARE(youtube->isAvailable(), available);
        QCOMPARE(youtube->id(), QStringLiteral("youtube"));
        QCOMPARE(youtube->kind(), QStringLiteral("youtube"));
        QCOMPARE(youtube->displayName(), QStringLiteral("YouTube"));
        QVERIFY(youtube->supportsPrivateTest());
        // Only unavailable connectors are connected. connect must fail at once with the not-set-up
        // sentence and must not open a browser.
        if (available)
            return;
        const Result<void> result = test::await(youtube->connect(), test::kStoreWait);
        QCOMPARE(result.error().message, QStringLiteral("YouTube is not set up in this copy of the app."));
        QCOMPARE(result.error().detail, detail);
        QCOMPARE(youtube->status(), ConnectionStatus::disconnected);
        QVERIFY(f.browser.opened().isEmpty());
    }

    // Google's production addresses are https; the scope stays the production one.
    void productionAddresses()
    {
        // Default-constructed endpoints are the production ones. Token and revoke must share a
        // host.
        const GoogleEndpoints endpoints;
        QVERIFY(endpoints.areSafe());
        QCOMPARE(endpoints.authorize.path(), QStringLiteral("/o/oauth2/v2/auth"));
        QCOMPARE(endpoints.token.path(), QStringLiteral("/token"));
        QCOMPARE(endpoints.revoke.path(), QStringLiteral("/revoke"));
        QCOMPARE(endpoints.api.path(), QStringLiteral("/youtube/v3"));
        QCOMPARE(endpoints.token.host(), endpoints.revoke.host());
    }

    // The sentence for each error of the Data API, and whether the account must sign in again.
    void explain_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Text>("message");
        QTest::addColumn<bool>("needsReconnect");
        QTest::addColumn<QString>("detail");

        // Builds a Data API error body whose first errors entry has the given reason and the
        // message why. The detail then reads, for example, "403 quotaExceeded: why".
        auto body = [](const char *reason) {
            const QJsonObject error{{"code", 403}, {"message", "why"}, {"errors", QJsonArray{QJsonObject{{"reason", reason}}}}};
            return QJsonDocument(QJsonObject{{"error", error}}).toJson(QJsonDocument::Compact);
        };
        const Text notEnabled(QStringLiteral("Live streaming isn't turned on for this YouTube channel yet. In YouTube Studio, "
                                             "click Create, then Go live, to turn it on. The first time can take up to 24 hours."));
        const Text blocked(QStringLiteral("YouTube isn't letting this channel go live right now. YouTube Studio will say why."));
        const Text quota(QStringLiteral("YouTube's daily limit for this app has been used up. It resets overnight."));
        const Text slowDown(QStringLiteral("YouTube asked us to slow down. Wait a minute and try again."));

        QTest::newRow("liveStreamingNotEnabled") << 403 << body("liveStreamingNotEnabled") << notEnabled << false
                                                 << "403 liveStreamingNotEnabled: why";
        QTest::newRow("livePermissionBlocked") << 403 << body("livePermissionBlocked") << blocked << false
                                               << "403 livePermissionBlocked: why";
        QTest::newRow("quotaExceeded") << 403 << body("quotaExceeded") << quota << false << "403 quotaExceeded: why";
        QTest::newRow("dailyLimitExceeded") << 403 << body("dailyLimitExceeded") << quota << false << "403 dailyLimitExceeded: why";
        QTest::newRow("rateLimitExceeded") << 403 << body("rateLimitExceeded") << slowDown << false << "403 rateLimitExceeded: why";
        QTest::newRow("userRateLimitExceeded") << 429 << body("userRateLimitExceeded") << slowDown << false
                                               << "429 userRateLimitExceeded: why";
        QTest::newRow("userRequestsExceedRateLimit") << 403 << body("userRequestsExceedRateLimit") << slowDown << false
                                                     << "403 userRequestsExceedRateLimit: why";
        QTest::newRow("insufficientPermissions") << 403 << body("insufficientPermissions") << Text(kSignInAgain) << true
                                                 << "403 insufficientPermissions: why";
        QTest::newRow("authError") << 403 << body("authError") << Text(kSignInAgain) << true << "403 authError: why";
        QTest::newRow("forbidden") << 403 << body("forbidden") << Text(kSignInAgain) << true << "403 forbidden: why";
        // With a 401 the reason is ignored, and any reason needs a new sign-in.
        QTest::newRow("any reason with 401") << 401 << body("whatever") << Text(kSignInAgain) << true << "401 whatever: why";
        QTest::newRow("unknown reason") << 400 << body("invalidTitle") << Text(kNotStarted) << false << "400 invalidTitle: why";
        // With no usable reason, the detail shows an empty reason, then the message, or null when
        // there is none. So the non-JSON row reads "500 : null".
        QTest::newRow("not JSON") << 500 << QByteArray("<html>oops</html>") << Text(kNotStarted) << false << "500 : null";
        QTest::newRow("no errors list") << 503 << QByteArray(R"({"error":{"message":"busy"}})") << Text(kNotStarted) << false
                                        << "503 : busy";
        QTest::newRow("empty errors") << 400 << QByteArray(R"({"error":{"errors":[]}})") << Text(kNotStarted) << false
                                      << "400 : null";
        // When error, errors, the first entry or its reason has the wrong JSON type, _explain
        // returns nullopt. A missing errors list or a non-JSON body still gets kNotStarted.
        QTest::newRow("error is a text") << 400 << QByteArray(R"({"error":"invalid_token"})") << Text() << false << "";
        QTest::newRow("errors not a list") << 400 << QByteArray(R"({"error":{"errors":{}}})") << Text() << false << "";
        QTest::newRow("reason not a text") << 400 << QByteArray(R"({"error":{"errors":[{"reason":5}]}})") << Text() << false << "";
        QTest::newRow("first error not an object") << 400 << QByteArray(R"({"error":{"errors":["x"]}})") << Text() << false << "";
    }
    void explain()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(Text, message);
        QFETCH(bool, needsReconnect);
        QFETCH(QString, detail);

        // _decode turns the raw reply into an object first. _explain then sees only the status and
        // that object.
        const std::optional<AppError> error = YouTubeConnector::_explain(status, YouTubeConnector::_decode(HttpReply{.status = status, .headers = {}, .body = body}));
        if (!message) {
            QCOMPARE(error, std::nullopt);
            return;
        }
        QVERIFY(error);
        QCOMPARE(error->message, *message);
        QCOMPARE(error->needsReconnect, needsReconnect);
        QCOMPARE(error->detail, detail);
    }

    // Rows for _expiryFrom: a number above 0 and at most 86400 is used in whole seconds, cut
    // toward zero, so 120.9 gives 120. Missing, zero, negative, over a day, text or null all fall
    // back to 3600.
    void expiry_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<qint64>("seconds");

        QTest::newRow("as given") << QByteArray(R"({"expires_in":3599})") << qint64(3599);
        QTest::newRow("fraction cut") << QByteArray(R"({"expires_in":120.9})") << qint64(120);
        QTest::newRow("a day") << QByteArray(R"({"expires_in":86400})") << qint64(86400);
        QTest::newRow("missing") << QByteArray(R"({})") << qint64(3600);
        QTest::newRow("zero") << QByteArray(R"({"expires_in":0})") << qint64(3600);
        QTest::newRow("negative") << QByteArray(R"({"expires_in":-30})") << qint64(3600);
        QTest::newRow("more than a day") << QByteArray(R"({"expires_in":86401})") << qint64(3600);
        QTest::newRow("absurd") << QByteArray(R"({"expires_in":1e300})") << qint64(3600);
        QTest::newRow("a text") << QByteArray(R"({"expires_in":"3599"})") << qint64(3600);
        QTest::newRow("null") << QByteArray(R"({"expires_in":null})") << qint64(3600);
    }
    void expiry()
    {
        QFETCH(QByteArray, answer);
        QFETCH(qint64, seconds);
        // A fixed starting time makes the expected expiry exact: now plus the row's seconds.
        const QDateTime now(QDate(2026, 5, 4), QTime(21, 0));
        QCOMPARE(YouTubeConnector::_expiryFrom(YouTubeConnector::_decode(HttpReply{.status = 200, .headers = {}, .body = answer}), now), now.addSecs(seconds));
    }

    // _decode wraps anything that isn't a JSON object. An array or a number goes under "value".
    // Text that doesn't parse goes under "raw" as a string, and an empty body becomes raw "".
    void decode_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QJsonObject>("decoded");

        QTest::newRow("object") << QByteArray(R"({"a":1})") << QJsonObject{{"a", 1}};
        QTest::newRow("list") << QByteArray("[1,2]") << QJsonObject{{"value", QJsonArray{1, 2}}};
        QTest::newRow("number") << QByteArray("7") << QJsonObject{{"value", 7}};
        QTest::newRow("not JSON") << QByteArray("<html>") << QJsonObject{{"raw", "<html>"}};
        QTest::newRow("empty") << QByteArray() << QJsonObject{{"raw", ""}};
    }
    void decode()
    {
        QFETCH(QByteArray, text);
        QFETCH(QJsonObject, decoded);
        QCOMPARE(YouTubeConnector::_decode(HttpReply{.status = 200, .headers = {}, .body = text}), decoded);
    }
};

// Runs the tests without a GUI application object. The moc include supplies the meta-object code
// for the Q_OBJECT class defined in this .cpp file.
QTEST_GUILESS_MAIN(TestYouTubeAuth)
#include "test_youtube_auth.moc"
