// Twitch against a local stand-in of its OAuth device flow and Helix API, in virtual time: how
// answers are read, the sign-in's polling, tokens and their refresh, a saved sign-in restored
// (offline too) and signed out, and a broadcast's title, stream key, live check and viewers.
#include "services/platforms/twitch_connector.h"

#include "core/app_config.h"
#include "core/log.h"
#include "core/stored_time.h"
#include "services/store/secure_store.h"

#include "fake_clock.h"
#include "file_size_limit.h"
#include "json_of_size.h"
#include "task_await.h"
#include "test_secure_store.h"
#include "twitch_peer.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

using namespace beamup;
using namespace std::chrono_literals;

using Poll = test::TwitchPeer::Poll;
using Seconds = QList<int>;
using Text = std::optional<QString>;

namespace {

const QString kIngest = QStringLiteral("rtmp://127.0.0.1:1935/app/");

const QString kCouldntStart = QStringLiteral("Couldn't start Twitch sign-in. Please try again.");
const QString kNoInternet = QStringLiteral("Couldn't reach Twitch. Check your internet connection and try again.");
const QString kCouldntRead = QStringLiteral("Couldn't read your Twitch account. Please try again.");
const QString kRefused = QStringLiteral("Twitch sign-in was refused. Tap Connect to try again.");
const QString kCouldntFinish = QStringLiteral("Couldn't finish Twitch sign-in. Please try again.");
const QString kNeedsSignIn =
    QStringLiteral("Twitch needs you to sign in again. This happens after a month without streaming.");
const QString kNoKey = QStringLiteral("Twitch wouldn't hand over the stream key. Reconnect Twitch and try again.");
const QString kSignInExpired = QStringLiteral("Your Twitch sign-in expired. Reconnect and try again.");
const QString kSlowToShow = QStringLiteral(
    "Twitch is taking longer than usual to show the stream. Check your channel to see whether you are live.");

// An answer the peer gives in place of its own: "cut off" breaks off half-way, else the status,
// a blank and the body.
test::LocalHttpResponse answerOf(const QByteArray &shorthand)
{
    if (shorthand == "cut off")
        return test::LocalHttpResponse::cutOff();
    const qsizetype blank = shorthand.indexOf(' ');
    return test::LocalHttpResponse::json(shorthand.left(blank).toInt(), blank < 0 ? QByteArray() : shorthand.mid(blank + 1));
}

QString messageOf(const Result<void> &result) { return result ? QString() : result.error().message; }

// A Twitch stand-in, a secure store in a folder of its own, a virtual clock and the connector on
// them; the configuration names the stand-in's client id unless told otherwise.
struct Fixture {
    explicit Fixture(test::TwitchPeer::Options options = {}, bool configured = true,
                     QDateTime start = QDateTime(QDate(2026, 5, 4), QTime(21, 0)))
        : clock(std::move(start))
        , peer(std::move(options))
    {
        Log::resetForTests([] { return std::chrono::system_clock::now(); }, true);
        AppConfig::Sources sources{.builtIns = {}, .candidatePaths = {}};
        if (configured)
            sources.builtIns.emplace_back(QStringLiteral("TWITCH_CLIENT_ID"), peer.options().clientId);
        AppConfig::load(sources);
        store = test::makeSecureStore(folder.path());
        connector = make();
    }

    ~Fixture() { AppConfig::resetForTests(); }

    [[nodiscard]] std::unique_ptr<TwitchConnector> make()
    {
        return std::make_unique<TwitchConnector>(
            *store, clock,
            TwitchEndpoints{.oauth = peer.oauthUrl(), .helix = peer.helixUrl(), .web = peer.webUrl(), .ingest = kIngest});
    }

    // Runs the task to its end in virtual time.
    template <typename T>
    T run(QCoro::Task<T> task)
    {
        return test::runToEnd(clock, std::move(task));
    }

    // A sign-in as an earlier run left it in the store, its access token good for `validFor`.
    void saveSignIn(std::chrono::seconds validFor, bool withAccess = true)
    {
        tokens = peer.issueTokens();
        if (withAccess)
            put(TwitchConnector::kAccessKey, tokens.first);
        put(TwitchConnector::kRefreshKey, tokens.second);
        put(TwitchConnector::kExpiresKey, storedTime(clock.now().addSecs(validFor.count())));
    }
    // The connector signed in from the store, as at start-up.
    void signedIn()
    {
        saveSignIn(2h);
        run(connector->restore());
        QCOMPARE(connector->status(), ConnectionStatus::connected);
    }
    Result<BroadcastStart> begin(const QString &title = QStringLiteral("Storm chase"), bool privateTest = false)
    {
        return run(connector->beginBroadcast(BroadcastInfo{.title = title, .description = QString(), .privateTest = privateTest}));
    }

    void put(const QString &key, const QString &value) { QCoro::waitFor(store->write(key, value)); }
    Text stored(const QString &key) { return QCoro::waitFor(store->read(key)); }
    [[nodiscard]] qsizetype count(const QByteArray &path) const { return peer.requestsFor(path).size(); }
    // The bearer token of the last request for this path.
    [[nodiscard]] QByteArray bearerOf(const QByteArray &path) const
    {
        return peer.requestsFor(path).last().header("authorization").value_or(QByteArray()).mid(7);
    }

    QTemporaryDir folder;
    test::FakeClock clock;
    test::TwitchPeer peer;
    std::unique_ptr<SecureStore> store;
    std::pair<QString, QString> tokens;
    std::unique_ptr<TwitchConnector> connector;
};

// What a sign-in meets at the stand-in: the device answer's fields, the poll answers, and
// answers that replace the stand-in's own for the device request, the first poll and the account.
struct SignInCase {
    std::optional<int> lifetime = 1800;
    std::optional<int> interval = 5;
    QList<Poll> polls{};
    QByteArray device{};
    QByteArray firstPoll{};
    QByteArray account{};
    // The token endpoint answers polls in the device-grant standard's words only.
    bool standard = false;
};

} // namespace

Q_DECLARE_METATYPE(SignInCase)

class TestTwitchConnector : public QObject {
    Q_OBJECT

private slots:
    // Every answer becomes a map callers can test for "error" and "status".
    void decode_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("decoded");

        QTest::newRow("empty body") << 204 << QByteArray() << QByteArray(R"({"status":204})");
        QTest::newRow("blank body of an error") << 500 << QByteArray(" \r\n") << QByteArray(R"({"status":500})");
        QTest::newRow("object") << 200 << QByteArray(R"({"data":[{"id":"1"}]})")
                                << QByteArray(R"({"data":[{"id":"1"}],"status":200})");
        QTest::newRow("error with its own status and message")
            << 401 << QByteArray(R"({"error":"Unauthorized","status":401,"message":"Invalid OAuth token"})")
            << QByteArray(R"({"error":"Unauthorized","status":401,"message":"Invalid OAuth token"})");
        QTest::newRow("status above 399 takes the message as error")
            << 400 << QByteArray(R"({"status":400,"message":"authorization_pending"})")
            << QByteArray(R"({"error":"authorization_pending","status":400,"message":"authorization_pending"})");
        QTest::newRow("status above 399 without message") << 503 << QByteArray(R"({"retry":true})")
                                                           << QByteArray(R"({"error":"HTTP 503","retry":true,"status":503})");
        QTest::newRow("status 399 is no error") << 399 << QByteArray(R"({"message":"odd"})")
                                                << QByteArray(R"({"message":"odd","status":399})");
        QTest::newRow("array") << 200 << QByteArray(R"([{"stream_key":"k"}])")
                               << QByteArray(R"({"error":"unexpected reply","status":200})");
        QTest::newRow("bare text") << 200 << QByteArray(R"("ok")") << QByteArray(R"({"error":"unexpected reply","status":200})");
        QTest::newRow("not JSON") << 502 << QByteArray("<html>Bad gateway</html>")
                                  << QByteArray(R"({"error":"unreadable reply","status":502})");
        QTest::newRow("cut off") << 200 << QByteArray(R"({"data":[)") << QByteArray(R"({"error":"unreadable reply","status":200})");
    }
    void decode()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, decoded);

        const QJsonObject answer = TwitchConnector::_decode(HttpReply{.status = status, .headers = {}, .body = body});
        QCOMPARE(QJsonDocument(answer).toJson(QJsonDocument::Compact),
                 QJsonDocument::fromJson(decoded).toJson(QJsonDocument::Compact));
        QVERIFY(!TwitchConnector::isNetworkError(answer));
    }

    // A request that got no answer is told apart from any answer of Twitch's.
    void networkErrors()
    {
        const AppError failure{QStringLiteral("Couldn't reach api.twitch.tv. Check your internet connection."),
                               QStringLiteral("GET https://api.twitch.tv/helix/users: Connection refused"), false};
        const QJsonObject answer = TwitchConnector::_networkError(failure);
        QCOMPARE(answer.value(QStringLiteral("error")).toString(), QStringLiteral("network"));
        QCOMPARE(answer.value(QStringLiteral("message")).toString(),
                 QStringLiteral("network: GET https://api.twitch.tv/helix/users: Connection refused"));
        QVERIFY(TwitchConnector::isNetworkError(answer));

        // Through a real request: the connection closes without an answer.
        Fixture f;
        f.peer.setUnreachable("/oauth2/");
        QCOMPARE(messageOf(f.run(f.connector->connect())), kNoInternet);
    }

    // The device login from the code to the account, with the polls' timing in virtual seconds.
    void signIn_data()
    {
        QTest::addColumn<SignInCase>("given");
        QTest::addColumn<QString>("error");
        QTest::addColumn<ConnectionStatus>("status");
        QTest::addColumn<Seconds>("polls");

        const QString ok;
        const auto disconnected = ConnectionStatus::disconnected;
        const QString expired = DeviceCodePoll::kExpired;
        QTest::newRow("granted after a pending poll")
            << SignInCase{.polls = {Poll::pending, Poll::granted}} << ok << ConnectionStatus::connected << Seconds{5, 10};
        QTest::newRow("slow down adds five seconds")
            << SignInCase{.polls = {Poll::pending, Poll::slowDown, Poll::pending, Poll::granted}} << ok
            << ConnectionStatus::connected << Seconds{5, 10, 20, 30};
        Seconds everyFive;
        for (int second = 5; second <= 1800; second += 5)
            everyFive.append(second);
        QTest::newRow("without expiry and interval: every 5 s for 1800 s")
            << SignInCase{.lifetime = std::nullopt, .interval = std::nullopt} << expired << disconnected << everyFive;
        QTest::newRow("the code expires") << SignInCase{.polls = {Poll::pending, Poll::expired}} << expired << disconnected
                                          << Seconds{5, 10};
        QTest::newRow("the user denies") << SignInCase{.polls = {Poll::denied}} << kRefused << disconnected << Seconds{5};
        QTest::newRow("another refusal")
            << SignInCase{.firstPoll = R"(400 {"status":400,"message":"invalid device code"})"} << kCouldntFinish
            << disconnected << Seconds{5};
        QTest::newRow("a poll without answer keeps polling")
            << SignInCase{.polls = {Poll::granted}, .firstPoll = "cut off"} << ok << ConnectionStatus::connected
            << Seconds{5, 10};
        QTest::newRow("a poll answer that isn't JSON")
            << SignInCase{.firstPoll = "500 <html>oops</html>"} << kCouldntFinish << disconnected << Seconds{5};
        QTest::newRow("device request refused")
            << SignInCase{.device = R"(400 {"status":400,"message":"invalid client"})"} << kCouldntStart << disconnected
            << Seconds{};
        QTest::newRow("device answer without a code")
            << SignInCase{.device = R"(200 {"user_code":"ABCD-EFGH"})"} << kCouldntStart << disconnected << Seconds{};
        QTest::newRow("device answer with an empty body") << SignInCase{.device = "200"} << kCouldntStart << disconnected
                                                          << Seconds{};
        QTest::newRow("standard answers: pending, slow down, then granted")
            << SignInCase{.polls = {Poll::pending, Poll::slowDown, Poll::pending, Poll::granted}, .standard = true} << ok
            << ConnectionStatus::connected << Seconds{5, 10, 20, 30};
        QTest::newRow("standard answers: the code expires")
            << SignInCase{.polls = {Poll::pending, Poll::expired}, .standard = true} << expired << disconnected
            << Seconds{5, 10};
        QTest::newRow("standard answers: the user denies")
            << SignInCase{.polls = {Poll::denied}, .standard = true} << kRefused << disconnected << Seconds{5};
        QTest::newRow("account unreadable after the sign-in")
            << SignInCase{.polls = {Poll::granted}, .account = R"(500 {"status":500,"message":"Internal Server Error"})"}
            << kCouldntRead << disconnected << Seconds{5};
    }
    void signIn()
    {
        QFETCH(SignInCase, given);
        QFETCH(QString, error);
        QFETCH(ConnectionStatus, status);
        QFETCH(Seconds, polls);

        Fixture f({.deviceLifetime = given.lifetime, .deviceInterval = given.interval, .standardPollAnswers = given.standard});
        f.peer.setPolls(given.polls);
        if (!given.device.isEmpty())
            f.peer.answerNext("/oauth2/device", answerOf(given.device));
        if (!given.firstPoll.isEmpty())
            f.peer.answerNext("/oauth2/token", answerOf(given.firstPoll));
        if (!given.account.isEmpty())
            f.peer.answerNext("/helix/users", answerOf(given.account));
        Seconds pollTimes;
        connect(&f.peer, &test::TwitchPeer::requestReceived, this, [&](const QByteArray &path) {
            if (path == "/oauth2/token")
                pollTimes.append(static_cast<int>(f.clock.elapsed().count() / 1000));
        });
        QList<std::optional<AuthPrompt>> prompts;
        connect(f.connector.get(), &PlatformConnector::authPromptChanged, this,
                [&] { prompts.append(f.connector->authPrompt()); });
        const QDateTime began = f.clock.now();

        const test::Started<Result<void>> pending(f.connector->connect());
        QCOMPARE(f.connector->status(), ConnectionStatus::connecting);
        QVERIFY(f.clock.runUntil([&] { return pending.done(); }));

        QCOMPARE(messageOf(pending.value()), error);
        QCOMPARE(f.connector->status(), status);
        QCOMPARE(pollTimes, polls);
        QVERIFY(!f.connector->authPrompt());

        // The code was shown from the device answer until the end.
        const bool codeShown = given.device.isEmpty();
        QCOMPARE(prompts.size(), codeShown ? 2 : 0);
        if (codeShown) {
            const auto *code = std::get_if<DeviceCodePrompt>(&*prompts.first());
            QVERIFY(code);
            QCOMPARE(code->userCode, f.peer.options().userCode);
            QCOMPARE(code->verificationUri.toString(),
                     f.peer.webUrl().toString() + QStringLiteral("/activate?public=true&device-code=WDJB-MJHT"));
            QCOMPARE(code->expiresAt, began.addSecs(given.lifetime.value_or(1800)));
            QCOMPARE(code->tips, QStringList{QStringLiteral("Twitch will ask you to let the app see your stream key and set "
                                                            "your stream title. It never sees your password.")});
            QVERIFY(!prompts.last());
        }

        // Tokens are stored once granted, even when the account couldn't be read.
        const bool granted = error.isEmpty() || error == kCouldntRead;
        QCOMPARE(f.stored(TwitchConnector::kAccessKey).has_value(), granted);
        QCOMPARE(f.stored(TwitchConnector::kRefreshKey).has_value(), granted);
        if (error.isEmpty()) {
            QCOMPARE(f.connector->accountLabel(), Text(QStringLiteral("StormChaser")));
            QCOMPARE(f.connector->userId(), Text(f.peer.options().userId));
            QVERIFY(Log::dump().contains(QStringLiteral("[twitch] connected as stormchaser")));
        }
        // A failed sign-in says why in the log, for the user's diagnostics.
        if (!error.isEmpty())
            QVERIFY2(Log::dump().contains(QStringLiteral("[twitch] sign-in failed: ") + error), qPrintable(Log::dump()));
        // No token or code reaches the log.
        const QString log = Log::dump();
        for (const Text &secret : {f.stored(TwitchConnector::kAccessKey), f.stored(TwitchConnector::kRefreshKey)})
            QVERIFY(!secret || !log.contains(*secret));
        QVERIFY(f.peer.deviceCode().isEmpty() || !log.contains(f.peer.deviceCode()));
        for (const QString &userCode : {f.peer.options().userCode, QStringLiteral("ABCD-EFGH")})
            QVERIFY2(!log.contains(userCode), qPrintable(log));
    }

    // A sign-in the secure store can't keep fails with the store's sentence and leaves Twitch not
    // connected, so nothing shows as signed in that would be gone at the next start.
    void signInTheStoreCantKeepFails_data()
    {
        QTest::addColumn<bool>("diskFull");
        QTest::newRow("nowhere to keep the store's key") << false;
        QTest::newRow("disk full") << true;
    }
    void signInTheStoreCantKeepFails()
    {
        QFETCH(bool, diskFull);
        Fixture f;
        if (!diskFull) {
            f.connector.reset();
            f.store = test::makeSecureStore(f.folder.path(), false);
            f.connector = f.make();
        }
        f.peer.setPolls({Poll::granted});

        Result<void> result;
        {
            std::optional<test::FileSizeLimit> full;
            if (diskFull)
                full.emplace(0);
            result = f.run(f.connector->connect());
        }
        QCOMPARE(messageOf(result), QStringLiteral("Beamup can't save your stream keys and sign-ins, because ")
                                        + (diskFull ? QStringLiteral("the disk is full: ") + f.folder.path()
                                                    : QStringLiteral("there is nowhere to keep the key that locks them.")));
        QCOMPARE(f.connector->status(), ConnectionStatus::disconnected);
        QVERIFY(!f.connector->authPrompt());
        QCOMPARE(f.connector->accountLabel(), Text());
        QCOMPARE(f.count("/helix/users"), 0);
        auto again = f.make();
        f.run(again->restore());
        QCOMPARE(again->status(), ConnectionStatus::disconnected);
    }

    // A cancel ends the sign-in at once and nothing is polled afterwards.
    void cancelStopsPolling()
    {
        Fixture f;
        const test::Started<Result<void>> pending(f.connector->connect());
        QVERIFY(f.clock.runUntil([&] { return f.connector->authPrompt().has_value(); }));
        f.clock.advance(7s);
        QTRY_COMPARE(f.count("/oauth2/token"), 1);

        f.connector->cancelConnect();
        QTRY_VERIFY(pending.done());
        QCOMPARE(messageOf(pending.value()), DeviceCodePoll::kCancelled);
        QCOMPARE(f.connector->status(), ConnectionStatus::disconnected);
        QVERIFY(!f.connector->authPrompt());
        QCOMPARE(f.clock.elapsed(), std::chrono::milliseconds(7s));

        f.clock.advance(1h);
        QCOMPARE(f.count("/oauth2/token"), 1);
        QCOMPARE(f.clock.activeTimers(), 0);
    }

    // Connect pressed again while a sign-in waits: the first ends, only the second polls, and it
    // alone decides the status and the prompt.
    void aNewSignInReplacesTheOld()
    {
        Fixture f;
        const test::Started<Result<void>> first(f.connector->connect());
        QVERIFY(f.clock.runUntil([&] { return f.connector->authPrompt().has_value(); }));
        const QString firstCode = f.peer.deviceCode();

        f.peer.setPolls({Poll::pending, Poll::granted});
        const test::Started<Result<void>> second(f.connector->connect());
        QVERIFY(f.clock.runUntil([&] { return second.done(); }));

        QVERIFY(first.done());
        QCOMPARE(messageOf(first.value()), DeviceCodePoll::kCancelled);
        QVERIFY(second.value());
        QCOMPARE(f.connector->status(), ConnectionStatus::connected);
        QVERIFY(!f.connector->authPrompt());
        for (const test::LocalHttpRequest &poll : f.peer.requestsFor("/oauth2/token"))
            QVERIFY(!QString::fromUtf8(poll.body).contains(firstCode));
    }

    void unconfigured()
    {
        Fixture f({}, false);
        QVERIFY(!f.connector->isAvailable());

        const Result<void> result = f.run(f.connector->connect());
        QCOMPARE(messageOf(result), QStringLiteral("Twitch is not set up in this copy of the app."));
        QCOMPARE(f.connector->status(), ConnectionStatus::disconnected);
        f.saveSignIn(1h);
        f.run(f.connector->restore());
        QCOMPARE(f.connector->status(), ConnectionStatus::disconnected);
        QVERIFY(f.peer.requests().isEmpty());

        // Configured, but with addresses that would carry tokens in the clear: left out as well.
        Fixture configured;
        QVERIFY(configured.connector->isAvailable());
        const TwitchEndpoints plain{.oauth = QUrl(QStringLiteral("http://id.example"))};
        QVERIFY(!TwitchConnector(*configured.store, configured.clock, plain).isAvailable());
    }

    // A token with a minute or less left is refreshed before use.
    void tokenUse_data()
    {
        QTest::addColumn<int>("secondsLeft");
        QTest::addColumn<bool>("refreshed");

        QTest::newRow("61 s left") << 61 << false;
        QTest::newRow("59 s left") << 59 << true;
        QTest::newRow("expired an hour ago") << -3600 << true;
    }
    void tokenUse()
    {
        QFETCH(int, secondsLeft);
        QFETCH(bool, refreshed);

        Fixture f;
        f.saveSignIn(std::chrono::seconds(secondsLeft));
        f.run(f.connector->restore());
        QCOMPARE(f.connector->status(), ConnectionStatus::connected);
        QCOMPARE(f.count("/oauth2/token"), refreshed ? 1 : 0);
        QCOMPARE(f.bearerOf("/helix/users") == f.tokens.first.toUtf8(), !refreshed);
    }

    // What a token answer leaves out takes its default; what it gives is stored.
    void tokenAnswers_data()
    {
        QTest::addColumn<std::optional<int>>("lifetime");
        QTest::addColumn<bool>("hasRefresh");
        QTest::addColumn<int>("validFor");

        QTest::newRow("full answer") << std::optional<int>(14400) << true << 14400;
        QTest::newRow("without expires_in: an hour") << std::optional<int>() << true << 3600;
        QTest::newRow("without refresh_token: the old one is kept") << std::optional<int>(14400) << false << 14400;
    }
    void tokenAnswers()
    {
        QFETCH(std::optional<int>, lifetime);
        QFETCH(bool, hasRefresh);
        QFETCH(int, validFor);

        Fixture f({.tokenLifetime = lifetime, .tokenAnswersHaveRefresh = hasRefresh});
        f.saveSignIn(-1s);
        const auto [oldAccess, oldRefresh] = f.tokens;
        f.run(f.connector->restore());
        QCOMPARE(f.count("/oauth2/token"), 1);

        const QDateTime expiry = f.clock.now().addSecs(validFor);
        QCOMPARE(f.connector->expiresAt(), std::optional<QDateTime>(expiry));
        QCOMPARE(parseStoredTime(f.stored(TwitchConnector::kExpiresKey)), std::optional<QDateTime>(expiry));
        const Text access = f.stored(TwitchConnector::kAccessKey);
        QVERIFY(access && *access != oldAccess);
        QCOMPARE(QString::fromUtf8(f.bearerOf("/helix/users")), *access);
        const Text refresh = f.stored(TwitchConnector::kRefreshKey);
        QVERIFY(refresh);
        QCOMPARE(*refresh == oldRefresh, !hasRefresh);
    }

    // The expiry is stored with its offset from UTC: after a move to another time zone it is
    // still the same moment, and the token isn't refreshed before its time.
    void expiryKeepsItsMomentAcrossTimeZones()
    {
        const QByteArray zoneBefore = qgetenv("TZ");
        Fixture f({}, true, QDateTime(QDate(2026, 5, 4), QTime(21, 0), Qt::OffsetFromUTC, 2 * 3600));
        f.peer.setPolls({Poll::granted});
        QVERIFY(f.run(f.connector->connect()));
        const QDateTime expiry = *f.connector->expiresAt();
        const Text stored = f.stored(TwitchConnector::kExpiresKey);
        QVERIFY(stored);
        QVERIFY2(stored->endsWith(QStringLiteral("+02:00")), qPrintable(*stored));

        // Driving west: seven hours behind, three hours later.
        qputenv("TZ", "America/Chicago");
        f.clock.advance(3h);
        f.clock.setWallClock(f.clock.now().toOffsetFromUtc(-5 * 3600));
        auto again = f.make();
        f.run(again->restore());
        qputenv("TZ", zoneBefore);
        QCOMPARE(again->expiresAt()->toMSecsSinceEpoch(), expiry.toMSecsSinceEpoch());
        QCOMPARE(again->status(), ConnectionStatus::connected);
        QCOMPARE(f.count("/oauth2/token"), 1);
    }

    // Start-up: what is saved and how Twitch answers decide the status.
    void restore_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("trouble");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<ConnectionStatus>("status");
        QTest::addColumn<Text>("label");
        QTest::addColumn<QByteArrayList>("requests");

        const auto connected = ConnectionStatus::connected;
        const Text none;
        const QByteArrayList read{"/helix/users"};
        const QByteArrayList refreshThenRead{"/oauth2/token", "/helix/users"};
        QTest::newRow("nothing saved") << "nothing" << "" << "StormChaser" << ConnectionStatus::disconnected << none
                                       << QByteArrayList{};
        QTest::newRow("saved sign-in") << "both" << "" << "StormChaser" << connected << Text("StormChaser") << read;
        QTest::newRow("without a display name: the login")
            << "both" << "" << "" << connected << Text("stormchaser") << read;
        QTest::newRow("only the refresh token: refreshed first")
            << "refresh" << "" << "StormChaser" << connected << Text("StormChaser") << refreshThenRead;
        QTest::newRow("Twitch refuses both tokens") << "expired" << "refused" << "StormChaser"
                                                    << ConnectionStatus::needsReconnect << none
                                                    << QByteArrayList{"/oauth2/token"};
        QTest::newRow("offline start keeps the sign-in") << "both" << "offline" << "StormChaser" << connected << none << read;
        QTest::newRow("offline start with only the refresh token")
            << "refresh" << "offline" << "StormChaser" << connected << none << QByteArrayList{"/oauth2/token"};
        QTest::newRow("Twitch failing on its side") << "both" << "failing" << "StormChaser" << connected << none << read;
    }
    void restore()
    {
        QFETCH(QString, saved);
        QFETCH(QString, trouble);
        QFETCH(QString, displayName);
        QFETCH(ConnectionStatus, status);
        QFETCH(Text, label);
        QFETCH(QByteArrayList, requests);

        Fixture f({.displayName = displayName});
        if (saved == u"both")
            f.saveSignIn(1h);
        else if (saved == u"refresh")
            f.saveSignIn(1h, false);
        else if (saved == u"expired")
            f.saveSignIn(-1s);
        if (trouble == u"refused") {
            f.peer.expireAccessTokens();
            f.peer.setRefuseRefresh(true);
        } else if (trouble == u"offline") {
            f.peer.setUnreachable("/");
        } else if (trouble == u"failing") {
            f.peer.answerNext("/helix/users", answerOf(R"(503 {"status":503,"message":"Service Unavailable"})"));
        }

        f.run(f.connector->restore());
        QCOMPARE(f.connector->status(), status);
        QCOMPARE(f.connector->accountLabel(), label);
        QCOMPARE(f.connector->attentionMessage(),
                 status == ConnectionStatus::needsReconnect ? Text(kNeedsSignIn) : Text());
        QByteArrayList paths;
        for (const test::LocalHttpRequest &request : f.peer.requests())
            paths.append(request.path());
        QCOMPARE(paths, requests);
    }

    // A sign-in kept through an offline start: no broadcast while Twitch can't be reached, and
    // the account is read as soon as it can.
    void offlineStartThenBroadcast()
    {
        Fixture f;
        f.saveSignIn(2h);
        f.peer.setUnreachable("/");
        f.run(f.connector->restore());
        QCOMPARE(f.connector->status(), ConnectionStatus::connected);

        Result<BroadcastStart> started = f.begin();
        QVERIFY(!started);
        QCOMPARE(started.error().message, kNoKey);
        QVERIFY(!started.error().needsReconnect);
        QCOMPARE(f.connector->status(), ConnectionStatus::connected);

        f.peer.setUnreachable({});
        started = f.begin();
        QVERIFY2(started, qPrintable(started ? QString() : started.error().toString()));
        QCOMPARE(started->targets.first().url, kIngest + f.peer.options().streamKey);
        QCOMPARE(f.connector->accountLabel(), Text(QStringLiteral("StormChaser")));
    }

    // Sign-out forgets everything and revokes both tokens; before any sign-in nothing is sent.
    void disconnect_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed in") << true;
        QTest::newRow("never signed in") << false;
    }
    void disconnect()
    {
        QFETCH(bool, signedIn);

        Fixture f;
        if (signedIn)
            f.signedIn();
        const qsizetype before = f.peer.requests().size();
        f.run(f.connector->disconnect());

        QCOMPARE(f.connector->status(), ConnectionStatus::disconnected);
        QCOMPARE(f.connector->accountLabel(), Text());
        QCOMPARE(f.connector->userId(), Text());
        for (const QString &key : {TwitchConnector::kAccessKey, TwitchConnector::kRefreshKey, TwitchConnector::kExpiresKey})
            QCOMPARE(f.stored(key), Text());
        QStringList revoked = f.peer.revoked();
        revoked.sort();
        QCOMPARE(revoked, (signedIn ? QStringList{f.tokens.first, f.tokens.second} : QStringList{}));
        QCOMPARE(f.peer.requests().size() - before, signedIn ? 2 : 0);

        // A later start finds nothing.
        auto again = f.make();
        f.run(again->restore());
        QCOMPARE(again->status(), ConnectionStatus::disconnected);
    }

    // Revocations that never get an answer hold sign-out up for one time limit, not two.
    void signOutEndsWithinItsTimeLimit()
    {
        Fixture f;
        f.signedIn();
        f.peer.answerNext("/oauth2/revoke", test::LocalHttpResponse::never());
        f.peer.answerNext("/oauth2/revoke", test::LocalHttpResponse::never());
        const std::chrono::milliseconds began = f.clock.elapsed();

        const test::Started<void> pending(f.connector->disconnect());
        QTRY_COMPARE(f.count("/oauth2/revoke"), 2);
        QCOMPARE(f.connector->status(), ConnectionStatus::disconnected);
        QVERIFY(!pending.done());
        f.clock.advance(TwitchConnector::kTimeLimit);
        QTRY_VERIFY(pending.done());
        QCOMPARE(f.clock.elapsed() - began, std::chrono::milliseconds(TwitchConnector::kTimeLimit));
    }

    // A refresh whose answer arrives after the user signed out stores nothing.
    void refreshEndingAfterSignOutStoresNothing()
    {
        Fixture f;
        f.signedIn();
        f.clock.advance(3h);
        connect(&f.peer, &test::TwitchPeer::requestReceived, this, [&](const QByteArray &path) {
            if (path == "/oauth2/token")
                test::Started<void>(f.connector->disconnect());
        });
        const Result<BroadcastStart> started = f.begin();
        QVERIFY(!started);
        QTRY_COMPARE(f.count("/oauth2/revoke"), 2);
        QCOMPARE(f.connector->status(), ConnectionStatus::disconnected);
        for (const QString &key : {TwitchConnector::kAccessKey, TwitchConnector::kRefreshKey, TwitchConnector::kExpiresKey})
            QCOMPARE(f.stored(key), Text());
    }

    // Preparing a broadcast: the title set on the channel, the stream key fetched, and what each
    // refusal means.
    void beginBroadcast_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("privateTest");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error");
        QTest::addColumn<ConnectionStatus>("status");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("logged");

        const QString ok;
        const auto connected = ConnectionStatus::connected;
        const QStringList chase{QStringLiteral("Storm chase")};
        const QByteArray none;
        const QByteArray key = "/helix/streams/key";
        QTest::newRow("title and key") << "Storm chase" << false << none << none << ok << connected << chase << "";
        QTest::newRow("title trimmed") << "  Storm chase \n" << false << none << none << ok << connected << chase << "";
        QTest::newRow("blank title not sent") << "   " << false << none << none << ok << connected << QStringList{} << "";
        QTest::newRow("a refused title doesn't stop the broadcast")
            << "Storm chase" << false << QByteArray("/helix/channels")
            << QByteArray(R"(403 {"error":"Forbidden","status":403,"message":"Missing scope: channel:manage:broadcast"})")
            << ok << connected << QStringList{} << "title not set: Missing scope: channel:manage:broadcast";
        QTest::newRow("key refused") << "Storm chase" << false << key
                                     << QByteArray(R"(403 {"error":"Forbidden","status":403,"message":"Not your channel"})")
                                     << kNoKey << connected << chase << "no stream key: Not your channel";
        QTest::newRow("token refused at the key")
            << "Storm chase" << false << key
            << QByteArray(R"(401 {"error":"Unauthorized","status":401,"message":"Invalid OAuth token"})") << kSignInExpired
            << ConnectionStatus::needsReconnect << chase << "no stream key: Invalid OAuth token";
        QTest::newRow("key answer with empty data") << "Storm chase" << false << key << QByteArray(R"(200 {"data":[]})")
                                                    << kNoKey << connected << chase << "no stream key: ";
        QTest::newRow("key answer with an empty key")
            << "Storm chase" << false << key << QByteArray(R"(200 {"data":[{"stream_key":""}]})") << kNoKey << connected
            << chase << "no stream key: ";
        QTest::newRow("key answer not JSON") << "Storm chase" << false << key << QByteArray("200 <html></html>") << kNoKey
                                             << connected << chase << "no stream key: unreadable reply";
        QTest::newRow("key request unanswered") << "Storm chase" << false << key << QByteArray("cut off") << kNoKey
                                                << connected << chase << "no stream key: network: ";
        QTest::newRow("private test run") << "Storm chase" << true << none << none
                                          << QStringLiteral("Twitch can't do a private test run.") << connected
                                          << QStringList{} << "";
    }
    void beginBroadcast()
    {
        QFETCH(QString, title);
        QFETCH(bool, privateTest);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        QFETCH(ConnectionStatus, status);
        QFETCH(QStringList, titles);
        QFETCH(QString, logged);

        Fixture f;
        f.signedIn();
        const qsizetype before = f.peer.requests().size();
        if (!path.isEmpty())
            f.peer.answerNext(path, answerOf(answer));

        const Result<BroadcastStart> started = f.begin(title, privateTest);
        QCOMPARE(started ? QString() : started.error().message, error);
        QCOMPARE(!started && started.error().needsReconnect, status == ConnectionStatus::needsReconnect);
        QCOMPARE(f.connector->status(), status);
        QCOMPARE(f.peer.titles(), titles);
        if (!logged.isEmpty())
            QVERIFY2(Log::dump().contains(logged), qPrintable(Log::dump()));
        if (privateTest)
            QCOMPARE(f.peer.requests().size(), before);
        if (started) {
            QCOMPARE(started->targets.size(), 1);
            const StreamTarget &target = started->targets.first();
            QCOMPARE(target.platformId, QStringLiteral("twitch_api"));
            QCOMPARE(target.label, QStringLiteral("Twitch"));
            QCOMPARE(target.url, kIngest + f.peer.options().streamKey);
            QVERIFY(!target.upright);
            QVERIFY(started->notes.isEmpty());
            QVERIFY(started->openAfterStart.isEmpty());
            QVERIFY(!started->waitingMessage);
            QVERIFY(!started->link);
        }
        QVERIFY(!Log::dump().contains(f.peer.options().streamKey));
    }

    // An expired token at the start of a broadcast: refreshed, or what its failure means.
    void refreshAtBroadcast_data()
    {
        QTest::addColumn<QString>("trouble");
        QTest::addColumn<QString>("error");
        QTest::addColumn<ConnectionStatus>("status");
        QTest::addColumn<int>("keyRequests");

        QTest::newRow("refreshed") << "" << QString() << ConnectionStatus::connected << 1;
        QTest::newRow("OAuth host unreachable, Helix refuses the old token")
            << "oauth down" << kSignInExpired << ConnectionStatus::needsReconnect << 1;
        QTest::newRow("Twitch unreachable") << "offline" << kNoKey << ConnectionStatus::connected << 1;
        QTest::newRow("refresh refused: Helix isn't asked") << "refused" << kSignInExpired
                                                            << ConnectionStatus::needsReconnect << 0;
    }
    void refreshAtBroadcast()
    {
        QFETCH(QString, trouble);
        QFETCH(QString, error);
        QFETCH(ConnectionStatus, status);
        QFETCH(int, keyRequests);

        Fixture f;
        f.signedIn();
        f.clock.advance(3h);
        if (trouble == u"oauth down") {
            f.peer.setUnreachable("/oauth2/");
            f.peer.expireAccessTokens();
        } else if (trouble == u"offline") {
            f.peer.setUnreachable("/");
        } else if (trouble == u"refused") {
            f.peer.setRefuseRefresh(true);
        }

        const Result<BroadcastStart> started = f.begin();
        QCOMPARE(started ? QString() : started.error().message, error);
        QCOMPARE(f.connector->status(), status);
        QCOMPARE(f.count("/helix/streams/key"), keyRequests);
        if (started)
            QVERIFY(f.bearerOf("/helix/streams/key") != f.tokens.first.toUtf8());
    }

    // Waiting for Twitch to show the stream: every 3 s for at most 90 s, ending early when the
    // broadcast ends.
    void confirmLive_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("liveAtPoll");
        QTest::addColumn<int>("endAtPoll");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("polls");
        QTest::addColumn<int>("seconds");

        QTest::newRow("live at once") << true << 1 << 0 << QString() << 1 << 0;
        QTest::newRow("live at the fourth look") << true << 4 << 0 << QString() << 4 << 9;
        QTest::newRow("never live") << true << 0 << 0 << kSlowToShow << 31 << 90;
        QTest::newRow("ended while waiting") << true << 0 << 2 << QStringLiteral("The Twitch broadcast was stopped.") << 2 << 3;
        QTest::newRow("not connected") << false << 1 << 0 << QStringLiteral("Connect Twitch first.") << 0 << 0;
    }
    void confirmLive()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, liveAtPoll);
        QFETCH(int, endAtPoll);
        QFETCH(QString, error);
        QFETCH(int, polls);
        QFETCH(int, seconds);

        Fixture f;
        if (signedIn) {
            f.signedIn();
            QVERIFY(f.begin());
        }
        int seen = 0;
        connect(&f.peer, &test::TwitchPeer::requestReceived, this, [&](const QByteArray &path) {
            if (path != "/helix/streams")
                return;
            ++seen;
            if (seen == liveAtPoll)
                f.peer.setLive(true, 3);
            if (seen == endAtPoll)
                test::Started<void>(f.connector->endBroadcast());
        });
        const std::chrono::milliseconds began = f.clock.elapsed();

        const Result<void> confirmed = f.run(f.connector->confirmLive());
        QCOMPARE(messageOf(confirmed), error);
        // Once live, the viewer watcher asks once at once.
        QTRY_COMPARE(seen, error.isEmpty() ? polls + 1 : polls);
        QCOMPARE(f.clock.elapsed() - began, std::chrono::milliseconds(std::chrono::seconds(seconds)));
        const QString channel = QStringLiteral("[twitch] live at ") + f.peer.webUrl().toString() + QStringLiteral("/stormchaser");
        QCOMPARE(Log::dump().contains(channel), error.isEmpty());
    }

    // While live the viewer count is asked at once and then every 30 s; answers without a count
    // send nothing, and the asking ends with the broadcast.
    void viewers()
    {
        Fixture f;
        f.signedIn();
        QVERIFY(f.connector->hasViewers());
        QVERIFY(f.begin());
        f.peer.setLive(true, 7);
        QSignalSpy counts(f.connector.get(), &PlatformConnector::viewerCount);

        QVERIFY(f.run(f.connector->confirmLive()));
        QTRY_COMPARE(counts.size(), 1);
        QCOMPARE(counts.last().first().toInt(), 7);

        f.peer.setLive(true, 12);
        QVERIFY(f.clock.runUntil([&] { return counts.size() == 2; }, 30s));
        QCOMPARE(counts.last().first().toInt(), 12);

        // A count that isn't a number, then no answer at all: nothing sent, and asked again.
        f.peer.answerNext("/helix/streams", answerOf(R"(200 {"data":[{"viewer_count":"many"}]})"));
        f.peer.answerNext("/helix/streams", answerOf("cut off"));
        const qsizetype asked = f.count("/helix/streams");
        QVERIFY(f.clock.runUntil([&] { return counts.size() == 3; }, 90s));
        QCOMPARE(f.count("/helix/streams") - asked, 3);
        QCOMPARE(counts.last().first().toInt(), 12);

        // More than the count can hold shows as the most it can; a count no service means, none.
        f.peer.answerNext("/helix/streams", answerOf(R"(200 {"data":[{"viewer_count":3000000000}]})"));
        QVERIFY(f.clock.runUntil([&] { return counts.size() == 4; }, 30s));
        QCOMPARE(counts.last().first().toInt(), std::numeric_limits<int>::max());
        f.peer.answerNext("/helix/streams", answerOf(R"(200 {"data":[{"viewer_count":1e19}]})"));
        QVERIFY(f.clock.runUntil([&] { return counts.size() == 5; }, 60s));
        QCOMPARE(f.count("/helix/streams") - asked, 6);
        QCOMPARE(counts.last().first().toInt(), 12);

        test::Started<void>(f.connector->endBroadcast());
        const qsizetype atEnd = f.count("/helix/streams");
        f.clock.advance(10min);
        QCOMPARE(f.count("/helix/streams"), atEnd);
        QCOMPARE(counts.size(), 5);
        QCOMPARE(f.clock.activeTimers(), 0);
    }

    // An answer is taken up to the connector's limit; a longer one, just or far longer, counts as
    // a request that failed: no count is sent and the next is asked for at the next interval.
    void answerSizes_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("taken");

        QTest::newRow("at the limit") << TwitchConnector::kAnswerLimit << true;
        QTest::newRow("a byte over") << TwitchConnector::kAnswerLimit + 1 << false;
        QTest::newRow("far over") << 64 * TwitchConnector::kAnswerLimit << false;
    }
    void answerSizes()
    {
        QFETCH(qsizetype, size);
        QFETCH(bool, taken);

        Fixture f;
        f.signedIn();
        QVERIFY(f.begin());
        f.peer.setLive(true, 7);
        QSignalSpy counts(f.connector.get(), &PlatformConnector::viewerCount);
        QVERIFY(f.run(f.connector->confirmLive()));
        QTRY_COMPARE(counts.size(), 1);

        f.peer.answerNext("/helix/streams",
                          test::LocalHttpResponse::json(200, test::jsonOfSize(R"({"data":[{"viewer_count":12}]})", size)));
        f.peer.setLive(true, 13);
        QVERIFY(f.clock.runUntil([&] { return counts.size() == 2; }, 60s));
        QCOMPARE(counts.last().first().toInt(), taken ? 12 : 13);
        QCOMPARE(f.count("/helix/streams"), taken ? 3 : 4);
    }

    // A broadcast ended and the next begun within one viewer interval: only the new broadcast's
    // watcher goes on asking.
    void oneViewerWatcherPerBroadcast()
    {
        Fixture f;
        f.signedIn();
        f.peer.setLive(true, 5);
        QVERIFY(f.begin());
        QVERIFY(f.run(f.connector->confirmLive()));
        f.clock.advance(10s);
        f.run(f.connector->endBroadcast());
        QVERIFY(f.begin());
        QVERIFY(f.run(f.connector->confirmLive()));
        // Each broadcast's confirmation and its watcher's first ask.
        QTRY_COMPARE(f.count("/helix/streams"), 4);

        QVERIFY(!f.clock.runUntil([] { return false; }, 300s));
        QCOMPARE(f.count("/helix/streams"), 4 + 10);
    }
};

QTEST_GUILESS_MAIN(TestTwitchConnector)
#include "test_twitch_connector.moc"
