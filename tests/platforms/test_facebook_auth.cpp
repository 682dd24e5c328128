// Facebook's sign-in against a local stand-in of the Graph API, in virtual time: the device
// login's polling, the account with the profile and the Pages as places to go live, the choice of
// places, a saved sign-in restored (offline too) and signed out.
#include "facebook_fixture.h"
#include "file_size_limit.h"

#include <QSignalSpy>

using namespace beamup;
using namespace std::chrono_literals;

using Poll = test::FacebookPeer::Poll;
using Seconds = QList<int>;
using test::Text;

namespace {

// These sentences are what the user sees, and the rows compare them word for word with the
// connector's results.
const QString kCouldntStart = QStringLiteral("Couldn't start Facebook sign-in. Please try again.");
const QString kNoInternet = QStringLiteral("Couldn't reach Facebook. Check your internet connection and try again.");
const QString kCouldntFinish = QStringLiteral("Couldn't finish Facebook sign-in. Please try again.");
const QString kNeedsSignIn = QStringLiteral("Facebook needs you to sign in again.");
// Expected as the attention message whenever the permission to read comments is declined or
// missing.
const QString kNoComments = QStringLiteral(
    "To see viewers' comments while live, choose Disconnect from the ⋮ menu here, then connect Facebook again.");
// The code of the stand-in's first device login.
const QString kFirstDeviceCode = QStringLiteral("fb-device-1-Pm4Tc");
// The first of the two tips the device prompt is expected to carry.
const QString kBrowserTip =
    QStringLiteral("If Facebook asks how to log in, choose \"With this Browser\", not the Facebook app.");

// Keeps the options' order, so comparisons check both which places appear and where each stands.
QStringList idsOf(const QList<FacebookTargetOption> &options)
{
    QStringList ids;
    for (const FacebookTargetOption &option : options)
        ids.append(option.id);
    return ids;
}

// What a sign-in meets at the stand-in: the device answer's fields, the poll answers, and
// answers that replace the stand-in's own for the device request, the first poll and the profile.
struct SignInCase {
    // A nullopt leaves the field to the fixture; the row with both unset expects polls every 5 s
    // until 420 s, the same values as these defaults.
    std::optional<int> lifetime = 420;
    std::optional<int> interval = 5;
    QString userCode = QStringLiteral("FBCD-2741");
    std::optional<QString> page{};
    QList<Poll> polls{};
    QByteArray device{};
    QByteArray firstPoll{};
    QByteArray profile{};
};

} // namespace

// Lets SignInCase travel through QTest::addColumn and QFETCH as a data column.
Q_DECLARE_METATYPE(SignInCase)

class TestFacebookAuth : public QObject {
    Q_OBJECT

private slots:
    // A request that got no answer is told apart from any answer of Facebook's.
    void networkErrors()
    {
        const AppError failure{QStringLiteral("Couldn't reach graph.facebook.com. Check your internet connection."),
                               QStringLiteral("GET https://graph.facebook.com/v26.0/me: Connection refused"), false};
        // Wraps the failure's detail, not its user sentence, behind a "network: " prefix, so the
        // answer can be recognised later.
        const QJsonObject answer = FacebookConnector::_networkError(failure);
        QCOMPARE(answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString(),
                 QStringLiteral("network: GET https://graph.facebook.com/v26.0/me: Connection refused"));
        QVERIFY(FacebookConnector::isNetworkError(answer));
        const QJsonObject refusal{{QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), QStringLiteral("no")},
                                                                        {QStringLiteral("code"), 190}}}};
        // A real Facebook error, here code 190, must not count as a network failure, even though
        // it has the same shape.
        QVERIFY(!FacebookConnector::isNetworkError(refusal));
    }

    // The device login from the code to the account, with the polls' timing in virtual seconds.
    void signIn_data()
    {
        QTest::addColumn<SignInCase>("given");
        QTest::addColumn<QString>("error");
        QTest::addColumn<ConnectionStatus>("status");
        QTest::addColumn<Seconds>("polls");

        const QString ok;
        // The expected final status of each row.
        const auto connected = ConnectionStatus::connected;
        const auto disconnected = ConnectionStatus::disconnected;
        const QString expired = DeviceCodePoll::kExpired;
        // The grant on the second poll, at 10 s, connects.
        QTest::newRow("granted after a pending poll")
            << SignInCase{.polls = {Poll::pending, Poll::granted}} << ok << connected << Seconds{5, 10};
        // Worked: pending at 5, slow-down at 10 makes the wait 7, slow-down at 17 makes it 9, then
        // pending at 26 and the grant at 35.
        QTest::newRow("each slow down adds two seconds")
            << SignInCase{.polls = {Poll::pending, Poll::slowDown, Poll::slowDown, Poll::pending, Poll::granted}} << ok
            << connected << Seconds{5, 10, 17, 26, 35};
        Seconds everyFive;
        // Builds the 84 expected poll times 5, 10, … 420 for the row without lifetime or interval.
        for (int second = 5; second <= 420; second += 5)
            everyFive.append(second);
        QTest::newRow("without expiry and interval: every 5 s for 420 s")
            << SignInCase{.lifetime = std::nullopt, .interval = std::nullopt} << expired << disconnected << everyFive;
        QTest::newRow("the code expires") << SignInCase{.polls = {Poll::pending, Poll::expired}} << expired
                                          << disconnected << Seconds{5, 10};
        QTest::newRow("the user refuses") << SignInCase{.polls = {Poll::refused}} << kCouldntFinish << disconnected
                                          << Seconds{5};
        // Only the first poll is replaced; the next one takes the scripted grant, so polling goes
        // on at 10.
        QTest::newRow("a poll without answer keeps polling")
            << SignInCase{.polls = {Poll::granted}, .firstPoll = "cut off"} << ok << connected << Seconds{5, 10};
        QTest::newRow("a poll answer that isn't JSON keeps polling")
            << SignInCase{.polls = {Poll::granted}, .firstPoll = "502 <html>Bad gateway</html>"} << ok << connected
            << Seconds{5, 10};
        // A well-formed answer with neither token nor error ends the sign-in after one poll,
        // unlike an unreadable one.
        QTest::newRow("a poll answer with neither token nor error")
            << SignInCase{.firstPoll = "200 {}"} << kCouldntFinish << disconnected << Seconds{5};
        QTest::newRow("a token that isn't a text")
            << SignInCase{.firstPoll = R"(200 {"access_token":42})"} << kCouldntFinish << disconnected << Seconds{5};
        QTest::newRow("without user code the code is shown")
            << SignInCase{.userCode = QString(), .polls = {Poll::granted}} << ok << connected << Seconds{5};
        QTest::newRow("a device page that isn't https isn't shown")
            << SignInCase{.page = QStringLiteral("http://facebook.example/device"), .polls = {Poll::granted}} << ok
            << connected << Seconds{5};
        QTest::newRow("device request refused")
            << SignInCase{.device = R"(400 {"error":{"message":"Invalid OAuth access token signature.","code":190}})"}
            << kCouldntStart << disconnected << Seconds{};
        // A device answer without its code fails to start, and no poll is ever sent.
        QTest::newRow("device answer without a code")
            << SignInCase{.device = R"(200 {"user_code":"ABCD-EFGH"})"} << kCouldntStart << disconnected << Seconds{};
        // A device answer that isn't JSON is reported the same way as no answer at all: as no
        // internet.
        QTest::newRow("device answer that isn't JSON") << SignInCase{.device = "200 <html></html>"} << kNoInternet
                                                       << disconnected << Seconds{};
        QTest::newRow("device request unanswered") << SignInCase{.device = "cut off"} << kNoInternet << disconnected
                                                   << Seconds{};
        // The sign-in still succeeds; only the places and the label stay empty.
        QTest::newRow("profile unreadable after the sign-in: connected without places")
            << SignInCase{.polls = {Poll::granted}, .profile = R"(500 {"error":{"message":"Unknown error","code":1}})"}
            << ok << connected << Seconds{5};
    }
    void signIn()
    {
        QFETCH(SignInCase, given);
        QFETCH(QString, error);
        QFETCH(ConnectionStatus, status);
        QFETCH(Seconds, polls);

        test::FacebookFixture f({.userCode = given.userCode,
                                 .deviceLifetime = given.lifetime,
                                 .deviceInterval = given.interval,
                                 .verificationUri = given.page});
        f.peer.setPolls(given.polls);
        if (!given.device.isEmpty())
            f.peer.answerNext("POST", "/v26.0/device/login", test::answerOf(given.device));
        if (!given.firstPoll.isEmpty())
            f.peer.answerNext("POST", "/v26.0/device/login_status", test::answerOf(given.firstPoll));
        if (!given.profile.isEmpty())
            f.peer.answerNext("GET", "/v26.0/me", test::answerOf(given.profile));
        Seconds pollTimes;
        // Records each poll in whole virtual seconds, the same truncation the expected lists use.
        connect(&f.peer, &test::FacebookPeer::requestReceived, this, [&](const QByteArray &, const QByteArray &path) {
            if (path == "/v26.0/device/login_status")
                pollTimes.append(static_cast<int>(f.clock.elapsed().count() / 1000));
        });
        // Records the prompt after every change, so both its appearance and its clearing can be
        // checked.
        QList<std::optional<AuthPrompt>> prompts;
        connect(f.connector.get(), &PlatformConnector::authPromptChanged, this,
                [&] { prompts.append(f.connector->authPrompt()); });
        // The virtual start time, from which the prompt's expiry is computed.
        const QDateTime began = f.clock.now();

        // Started keeps the task running; the status must already be connecting before any virtual
        // time passes.
        const test::Started<Result<void>> pending(f.connector->connect());
        QCOMPARE(f.connector->status(), ConnectionStatus::connecting);
        QVERIFY(f.clock.runUntil([&] { return pending.done(); }));

        QCOMPARE(test::messageOf(pending.value()), error);
        QCOMPARE(f.connector->status(), status);
        QCOMPARE(pollTimes, polls);
        // The prompt is gone once the sign-in ends, whether it succeeded or failed.
        QVERIFY(!f.connector->authPrompt());

        // The code was shown from the device answer until the end.
        const bool codeShown = given.device.isEmpty();
        // Two changes: the code appears after the device answer, then clears at the end; a failed
        // device request shows nothing.
        QCOMPARE(prompts.size(), codeShown ? 2 : 0);
        if (codeShown) {
            const auto *code = std::get_if<DeviceCodePrompt>(&*prompts.first());
            QVERIFY(code);
            QCOMPARE(code->userCode, given.userCode.isEmpty() ? kFirstDeviceCode : given.userCode);
            const QString page = given.page ? f.peer.webUrl().toString() + QStringLiteral("/device")
                                            : QStringLiteral("https://www.facebook.com/device");
            QCOMPARE(code->verificationUri.toString(), page);
            // Worked: with the default lifetime of 420, expiresAt is began plus 420 s.
            QCOMPARE(code->expiresAt, began.addSecs(given.lifetime.value_or(420)));
            QCOMPARE(code->tips, (QStringList{kBrowserTip, QStringLiteral("Not working? Open 127.0.0.1:%1/device in Chrome, "
                                                                          "log in, and enter the code there.")
                                                               .arg(f.peer.webUrl().port())}));
            QVERIFY(!prompts.last());
        }

        // The token is stored once granted; the places are read with it.
        const Text stored = f.stored(FacebookConnector::kTokenKey);
        // The token is stored exactly when the sign-in succeeded.
        QCOMPARE(stored.has_value(), error.isEmpty());
        // The places are read only after a successful sign-in whose profile answer wasn't
        // replaced.
        const bool profileRead = error.isEmpty() && given.profile.isEmpty();
        QCOMPARE(idsOf(f.connector->options()),
                 profileRead ? (QStringList{QStringLiteral("me"), QStringLiteral("201"), QStringLiteral("202")}) : QStringList{});
        QCOMPARE(f.connector->accountLabel(), profileRead ? Text(QStringLiteral("Dana Storm (profile)")) : Text());
        if (error.isEmpty())
            QVERIFY(Log::dump().contains(QStringLiteral("[facebook] connected as ") + (profileRead ? QStringLiteral("Dana Storm") : QString())));
        // A failed sign-in says why in the log, for the user's diagnostics.
        if (!error.isEmpty())
            QVERIFY2(Log::dump().contains(QStringLiteral("[facebook] sign-in failed: ") + error), qPrintable(Log::dump()));
        // Neither the token nor the code reaches the log, and no token travels in an address.
        const QString log = Log::dump();
        // Checking !stored first skips the token search when no token was stored.
        QVERIFY(!stored || !log.contains(*stored));
        QVERIFY(!log.contains(kFirstDeviceCode));
        QVERIFY(!log.contains(f.peer.options().clientToken));
        // Every request's target is searched, so a token sent as a query parameter fails the test.
        for (const test::LocalHttpRequest &request : f.peer.requests())
            QVERIFY2(!request.target.contains("access_token="), request.target.constData());
    }

    // A cancel ends the sign-in at once and nothing is polled afterwards.
    void cancelStopsPolling()
    {
        test::FacebookFixture f;
        const test::Started<Result<void>> pending(f.connector->connect());
        // Waits until the code is shown, which means polling is about to begin.
        QVERIFY(f.clock.runUntil([&] { return f.connector->authPrompt().has_value(); }));
        // Seven seconds take in the first poll at 5 and stop midway through the next wait.
        f.clock.advance(7s);
        QTRY_COMPARE(f.peer.requestsFor("POST", "/v26.0/device/login_status").size(), 1);

        f.connector->cancelConnect();
        QTRY_VERIFY(pending.done());
        QCOMPARE(test::messageOf(pending.value()), DeviceCodePoll::kCancelled);
        QCOMPARE(f.connector->status(), ConnectionStatus::disconnected);
        QVERIFY(!f.connector->authPrompt());
        // Still 7 s: the cancel didn't wait out the remaining interval.
        QCOMPARE(f.clock.elapsed(), std::chrono::milliseconds(7s));
        QVERIFY(Log::dump().contains(QStringLiteral("[facebook] sign-in cancelled")));
        QVERIFY(!Log::dump().contains(QStringLiteral("sign-in failed")));

        // An hour later there is still only one poll and no active timer.
        f.clock.advance(1h);
        QCOMPARE(f.peer.requestsFor("POST", "/v26.0/device/login_status").size(), 1);
        QCOMPARE(f.clock.activeTimers(), 0);
    }

    void unconfigured()
    {
        // The fixture's second argument false gives a connector that reports itself unavailable.
        test::FacebookFixture f({}, false);
        QVERIFY(!f.connector->isAvailable());
        QCOMPARE(test::messageOf(f.run(f.connector->connect())),
                 QStringLiteral("Facebook is not set up in this copy of the app."));
        QCOMPARE(f.connector->status(), ConnectionStatus::disconnected);
        f.saveSignIn();
        f.run(f.connector->restore());
        QCOMPARE(f.connector->status(), ConnectionStatus::disconnected);
        QVERIFY(f.peer.requests().isEmpty());

        // Configured, but with addresses that would carry tokens in the clear: left out as well.
        test::FacebookFixture configured;
        QVERIFY(configured.connector->isAvailable());
        // An http Graph address is enough to make an otherwise configured connector unavailable.
        const FacebookEndpoints plain{.graph = QUrl(QStringLiteral("http://graph.example"))};
        QVERIFY(!FacebookConnector(*configured.store, configured.clock, plain).isAvailable());
        // The business integrations address is expected from a connector built with only the
        // store.
        QCOMPARE(FacebookConnector(*configured.store).businessIntegrations(),
                 QUrl(QStringLiteral("https://www.facebook.com/settings/?tab=business_tools")));
    }

    // The account as Facebook gives it: the profile, then each Page with an id, and whether
    // comments can be read.
    void account_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<Text>("attention");

        const QStringList all{"me", "201", "202"};
        const QStringList allNames{"Dana Storm (profile)", "Plains Storm Chasers", "Twister Alley"};
        const QStringList profile{"me"};
        const QStringList profileName{"Dana Storm (profile)"};
        // Each row replaces one answer, from one of these paths, to see what the connector keeps.
        const QByteArray pages = "/v26.0/me/accounts";
        const QByteArray permissions = "/v26.0/me/permissions";
        // No replaced answer: the profile and both Pages.
        QTest::newRow("profile and Pages") << QByteArray() << QByteArray() << all << allNames << Text();
        QTest::newRow("Pages refused") << pages << QByteArray(R"(400 {"error":{"message":"Pages denied","code":10}})")
                                       << profile << profileName << Text();
        // An unanswered Pages request leaves just the profile, the same as a refusal.
        QTest::newRow("Pages unreadable") << pages << QByteArray("cut off") << profile << profileName << Text();
        QTest::newRow("data not a list") << pages << QByteArray(R"(200 {"data":{"id":"201"}})") << profile << profileName
                                         << Text();
        // Only the entry with id 204 survives: the one without an id, the bare string and the
        // empty id are dropped.
        QTest::newRow("entries without an id, or no object, are left out")
            << pages << QByteArray(R"(200 {"data":[{"name":"Nameless"},"203",{"id":"204","name":"Hail Hunters"},{"id":""}]})")
            << QStringList{"me", "204"} << QStringList{"Dana Storm (profile)", "Hail Hunters"} << Text();
        QTest::newRow("a Page without a name is named by its id")
            << pages << QByteArray(R"(200 {"data":[{"id":"205","access_token":"t205"}]})") << QStringList{"me", "205"}
            << QStringList{"Dana Storm (profile)", "205"} << Text();
        QByteArray many = R"(200 {"data":[)";
        QStringList manyIds{"me"};
        QStringList manyNames{"Dana Storm (profile)"};
        // Builds kPagesAnswered + 5 Pages with ids from 300 upward; only the first kPagesAnswered
        // are expected, since just the first read is used.
        for (int i = 0; i < FacebookConnector::kPagesAnswered + 5; ++i) {
            const QByteArray id = QByteArray::number(300 + i);
            // A comma goes before every entry but the first, which keeps the JSON list valid.
            many += QByteArray(i ? "," : "") + "{\"id\":\"" + id + "\",\"name\":\"Page " + id + "\"}";
            if (i < FacebookConnector::kPagesAnswered) {
                manyIds << QString::fromLatin1(id);
                manyNames << "Page " + QString::fromLatin1(id);
            }
        }
        QTest::newRow("more Pages than Facebook answers at once: the first read")
            << pages << many + "]}" << manyIds << manyNames << Text();
        // Without a name the profile is labelled "Your (profile)", and the account label is
        // expected to stay empty.
        QTest::newRow("a profile without a name") << QByteArray("/v26.0/me") << QByteArray(R"(200 {"id":"10001"})") << all
                                                  << QStringList{"Your (profile)", "Plains Storm Chasers", "Twister Alley"}
                                                  << Text();
        QTest::newRow("comments not granted")
            << permissions << QByteArray(R"(200 {"data":[{"permission":"pages_read_user_content","status":"declined"}]})")
            << all << allNames << Text(kNoComments);
        QTest::newRow("permissions without data") << permissions << QByteArray(R"(200 {})") << all << allNames
                                                  << Text(kNoComments);
        // If the permissions can't be read, no warning is shown and comments are still expected.
        QTest::newRow("permissions unreadable: comments still expected") << permissions << QByteArray("cut off") << all
                                                                         << allNames << Text();
    }
    void account()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, ids);
        QFETCH(QStringList, names);
        QFETCH(Text, attention);

        test::FacebookFixture f;
        if (!path.isEmpty())
            f.peer.answerNext("GET", path, test::answerOf(answer));
        QSignalSpy optionsChanged(f.connector.get(), &FacebookConnector::optionsChanged);
        f.signedIn();
        QCOMPARE(idsOf(f.connector->options()), ids);
        QStringList shown;
        for (const FacebookTargetOption &option : f.connector->options()) {
            shown.append(option.name);
            // Every option except "me" must be a Page.
            QCOMPARE(option.isPage, option.id != u"me");
        }
        QCOMPARE(shown, names);
        QCOMPARE(f.connector->attentionMessage(), attention);
        // The options are announced once per sign-in, not once per place.
        QCOMPARE(optionsChanged.size(), 1);
        if (path == "/v26.0/me")
            QCOMPARE(f.connector->accountLabel(), Text());
        // Pages' own tokens are kept for their live videos and never logged.
        if (ids == QStringList{"me", "201", "202"}) {
            QCOMPARE(f.connector->options().at(1).accessToken, f.peer.options().pages.at(0).token);
            // The profile has no token of its own; only Pages do.
            QVERIFY(!f.connector->options().first().accessToken);
            QVERIFY(!Log::dump().contains(*f.peer.options().pages.at(0).token));
        }
    }

    // The chosen places: a saved choice kept to the places that still exist, the label of the
    // tile, and a choice of nothing meaning the profile.
    void selection_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<Text>("label");

        QTest::newRow("profile") << "me" << QStringList{"me"} << Text("Dana Storm (profile)");
        QTest::newRow("one Page") << "202" << QStringList{"202"} << Text("Twister Alley");
        QTest::newRow("profile and two Pages") << "me,201,202" << QStringList{"me", "201", "202"} << Text("3 places");
        QTest::newRow("a Page no longer managed") << "201,999" << QStringList{"201"} << Text("Plains Storm Chasers");
        QTest::newRow("only Pages no longer managed") << "998,999" << QStringList{"me"} << Text("Dana Storm (profile)");
        QTest::newRow("empty parts and repeats") << ",201,,201," << QStringList{"201"} << Text("Plains Storm Chasers");
        QTest::newRow("nothing saved") << "" << QStringList{"me"} << Text("Dana Storm (profile)");
    }
    void selection()
    {
        QFETCH(QString, saved);
        QFETCH(QStringList, selected);
        QFETCH(Text, label);

        test::FacebookFixture f;
        // None of the rows contains '|', so each saved text passes as a single entry: "me,201,202"
        // stays one string, and "" becomes a list holding one empty string.
        f.signedIn(saved.split(u'|'));
        QCOMPARE(f.connector->selected(), selected);
        QCOMPARE(f.connector->accountLabel(), label);
    }

    void setSelected()
    {
        test::FacebookFixture f;
        f.signedIn();
        QSignalSpy selectedChanged(f.connector.get(), &FacebookConnector::selectedChanged);
        QSignalSpy labelChanged(f.connector.get(), &PlatformConnector::accountLabelChanged);

        // The order given is kept as chosen, and is stored joined with commas as "201,me".
        f.run(f.connector->setSelected({QStringLiteral("201"), QStringLiteral("me")}));
        QCOMPARE(f.connector->selected(), (QStringList{"201", "me"}));
        QCOMPARE(f.stored(FacebookConnector::kSelectedKey), Text("201,me"));
        // Two or more places are labelled with their count.
        QCOMPARE(f.connector->accountLabel(), Text("2 places"));
        // A single change sends each signal once.
        QCOMPARE(selectedChanged.size(), 1);
        QCOMPARE(labelChanged.size(), 1);

        // Nothing chosen is the profile alone.
        f.run(f.connector->setSelected({}));
        QCOMPARE(f.connector->selected(), QStringList{"me"});
        QCOMPARE(f.stored(FacebookConnector::kSelectedKey), Text("me"));

        // The choice survives a restart.
        f.run(f.connector->setSelected({QStringLiteral("202")}));
        // make() builds a new connector over the same store, so restoring it shows what a restart
        // would see.
        auto again = f.make();
        f.run(again->restore());
        QCOMPARE(again->selected(), QStringList{"202"});
    }

    // What the secure store can't keep is told: a sign-in fails with the store's sentence and
    // leaves Facebook not connected, so nothing shows as signed in that would be gone at the next
    // start; a choice of places holds for this run and its error says it wasn't kept.
    void whatTheStoreCantKeep_data()
    {
        QTest::addColumn<QString>("step"); // "sign-in" or "choice"
        QTest::addColumn<bool>("diskFull"); // else there is nowhere to keep the store's key
        QTest::newRow("sign-in, nowhere to keep the key") << "sign-in" << false;
        QTest::newRow("sign-in, disk full") << "sign-in" << true;
        QTest::newRow("choice of places, disk full") << "choice" << true;
    }
    void whatTheStoreCantKeep()
    {
        QFETCH(QString, step);
        QFETCH(bool, diskFull);
        test::FacebookFixture f;
        if (!diskFull) {
            // The connector is reset before its store is replaced, so no connector is left
            // referring to the store being swapped out.
            f.connector.reset();
            // The false here gives a store with nowhere to keep its key, the case the diskFull
            // column leaves out.
            f.store = test::makeSecureStore(f.folder.path(), false);
            f.connector = f.make();
        }
        if (step == "choice")
            f.signedIn();
        // A grant is scripted so that only the store can make the sign-in fail.
        f.peer.setPolls({Poll::granted});

        Result<void> result;
        {
            // The size limit lasts only for this block, so the restore below can write normally.
            std::optional<test::FileSizeLimit> full;
            if (diskFull)
                full.emplace(0);
            result = step == "sign-in" ? f.run(f.connector->connect()) : f.run(f.connector->setSelected({"201"}));
        }
        // The message names the store's cause, and includes the folder's path when the disk is
        // full.
        QCOMPARE(test::messageOf(result),
                 QStringLiteral("Beamup can't save your stream keys and sign-ins, because ")
                     + (diskFull ? QStringLiteral("the disk is full: ") + f.folder.path()
                                 : QStringLiteral("there is nowhere to keep the key that locks them.")));
        auto again = f.make();
        f.run(again->restore());
        if (step == "choice") {
            // The choice holds for this run, but the restarted connector falls back to the
            // profile.
            QCOMPARE(f.connector->selected(), QStringList{"201"});
            QCOMPARE(again->selected(), QStringList{"me"});
            return;
        }
        // The failed sign-in leaves nothing that looks signed in, and a restart stays disconnected
        // as well.
        QCOMPARE(f.connector->status(), ConnectionStatus::disconnected);
        QVERIFY(!f.connector->authPrompt());
        QCOMPARE(f.connector->accountLabel(), Text());
        QCOMPARE(again->status(), ConnectionStatus::disconnected);
    }

    // Start-up: what is saved and how Facebook answers decide the status.
    void restore_data()
    {
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("trouble");
        QTest::addColumn<ConnectionStatus>("status");
        QTest::addColumn<Text>("label");
        QTest::addColumn<int>("options");

        const auto connected = ConnectionStatus::connected;
        QTest::newRow("nothing saved") << false << "" << ConnectionStatus::disconnected << Text() << 0;
        QTest::newRow("saved sign-in") << true << "" << connected << Text("Dana Storm (profile)") << 3;
        // A refused token asks for a new sign-in, with kNeedsSignIn as the attention message.
        QTest::newRow("token refused") << true << "refused" << ConnectionStatus::needsReconnect << Text() << 0;
        // These three rows keep the sign-in connected but leave the label and places empty until
        // the account can be read.
        QTest::newRow("offline start keeps the sign-in") << true << "offline" << connected << Text() << 0;
        QTest::newRow("Facebook failing for a while keeps it too") << true << "transient" << connected << Text() << 0;
        QTest::newRow("an answer that isn't JSON keeps it") << true << "html" << connected << Text() << 0;
    }
    void restore()
    {
        QFETCH(bool, saved);
        QFETCH(QString, trouble);
        QFETCH(ConnectionStatus, status);
        QFETCH(Text, label);
        QFETCH(int, options);

        test::FacebookFixture f;
        if (saved)
            f.saveSignIn();
        // Set in every row, so profilePublic() is expected to be true even when nothing was saved.
        f.put(FacebookConnector::kProfilePublicKey, QStringLiteral("1"));
        if (trouble == u"refused")
            f.peer.expireTokens();
        else if (trouble == u"offline")
            f.peer.setUnreachable("/");
        else if (trouble == u"transient")
            f.peer.answerNext("GET", "/v26.0/me",
                              test::answerOf(R"(500 {"error":{"message":"Service temporarily unavailable","code":2,"is_transient":true}})"));
        else if (trouble == u"html")
            f.peer.answerNext("GET", "/v26.0/me", test::answerOf("502 <html>Bad gateway</html>"));

        f.run(f.connector->restore());
        QCOMPARE(f.connector->status(), status);
        QCOMPARE(f.connector->accountLabel(), label);
        QCOMPARE(f.connector->options().size(), options);
        QVERIFY(f.connector->profilePublic());
        QCOMPARE(f.connector->attentionMessage(),
                 status == ConnectionStatus::needsReconnect ? Text(kNeedsSignIn) : Text());
        // Without a saved sign-in, restoring must not contact Facebook at all.
        if (!saved)
            QVERIFY(f.peer.requests().isEmpty());
    }

    // A sign-in kept through an offline start: no broadcast while Facebook can't be reached, and
    // the account is read as soon as it can; a token refused by then asks for a new sign-in.
    void offlineStartThenBroadcast_data()
    {
        QTest::addColumn<bool>("refusedLater");
        QTest::newRow("back online") << false;
        QTest::newRow("refused once back") << true;
    }
    void offlineStartThenBroadcast()
    {
        QFETCH(bool, refusedLater);

        test::FacebookFixture f;
        f.saveSignIn();
        f.put(FacebookConnector::kSelectedKey, QStringLiteral("me,201"));
        f.peer.setUnreachable("/");
        f.run(f.connector->restore());
        QCOMPARE(f.connector->status(), ConnectionStatus::connected);
        QCOMPARE(f.connector->selected(), (QStringList{"me", "201"}));

        Result<BroadcastStart> started = f.begin();
        QVERIFY(!started);
        QCOMPARE(started.error().message, QStringLiteral("Facebook wouldn't start the broadcast."));
        QVERIFY(!started.error().needsReconnect);
        QCOMPARE(f.connector->status(), ConnectionStatus::connected);

        f.peer.setUnreachable({});
        if (refusedLater)
            f.peer.expireTokens();
        started = f.begin();
        // A token refused once back online switches the status to needsReconnect, and no video is
        // created.
        if (refusedLater) {
            QVERIFY(!started);
            QVERIFY(started.error().needsReconnect);
            QCOMPARE(started.error().message, QStringLiteral("Your Facebook sign-in expired. Reconnect and try again."));
            QCOMPARE(f.connector->status(), ConnectionStatus::needsReconnect);
            QVERIFY(f.peer.videos().isEmpty());
            return;
        }
        QVERIFY2(started, qPrintable(started ? QString() : started.error().toString()));
        // Both saved places become targets, and the account has now been read, so the label reads
        // "2 places".
        QCOMPARE(started->targets.size(), 2);
        QCOMPARE(f.connector->accountLabel(), Text("2 places"));
    }

    // Sign-out forgets everything and asks Facebook to drop the app's permissions; before any
    // sign-in nothing is sent.
    void disconnect_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed in") << true;
        QTest::newRow("never signed in") << false;
    }
    void disconnect()
    {
        QFETCH(bool, signedIn);

        test::FacebookFixture f;
        if (signedIn) {
            f.put(FacebookConnector::kProfilePublicKey, QStringLiteral("1"));
            f.signedIn({QStringLiteral("201"), QStringLiteral("202")});
        }
        // Counts requests from here on, so only what disconnect sends is measured.
        const qsizetype before = f.peer.requests().size();
        f.run(f.connector->disconnect());

        QCOMPARE(f.connector->status(), ConnectionStatus::disconnected);
        QCOMPARE(f.connector->accountLabel(), Text());
        QVERIFY(f.connector->options().isEmpty());
        // After sign-out, the selection falls back to the profile alone.
        QCOMPARE(f.connector->selected(), QStringList{"me"});
        QVERIFY(!f.connector->profilePublic());
        for (const QString &key : {FacebookConnector::kTokenKey, FacebookConnector::kSelectedKey,
                                   FacebookConnector::kProfilePublicKey})
            QCOMPARE(f.stored(key), Text());
        // Only a signed-in sign-out sends exactly one request, dropping that token's permissions;
        // the other sends nothing.
        QCOMPARE(f.peer.dropped(), signedIn ? QStringList{f.token} : QStringList{});
        QCOMPARE(f.peer.requests().size() - before, signedIn ? 1 : 0);
        QVERIFY(Log::dump().count(QStringLiteral("permissions not dropped")) == 0);

        auto again = f.make();
        f.run(again->restore());
        QCOMPARE(again->status(), ConnectionStatus::disconnected);
    }

    // Facebook not answering holds sign-out up for one time limit at most, and the sign-in is
    // forgotten before that.
    void signOutEndsWithinItsTimeLimit()
    {
        test::FacebookFixture f;
        f.signedIn();
        // The permissions request never gets an answer, so only the time limit can end the
        // sign-out.
        f.peer.answerNext("DELETE", "/v26.0/me/permissions", test::LocalHttpResponse::never());
        const std::chrono::milliseconds began = f.clock.elapsed();

        const test::Started<void> pending(f.connector->disconnect());
        QTRY_COMPARE(f.peer.requestsFor("DELETE", "/v26.0/me/permissions").size(), 1);
        // Before any answer, the status is already disconnected and the token already erased.
        QCOMPARE(f.connector->status(), ConnectionStatus::disconnected);
        QCOMPARE(f.stored(FacebookConnector::kTokenKey), Text());
        QVERIFY(!pending.done());
        f.clock.advance(FacebookConnector::kTimeLimit);
        QTRY_VERIFY(pending.done());
        // Worked: the sign-out ends after exactly kTimeLimit of virtual time, no sooner and no
        // later.
        QCOMPARE(f.clock.elapsed() - began, std::chrono::milliseconds(FacebookConnector::kTimeLimit));
        QVERIFY(Log::dump().contains(QStringLiteral("[facebook] permissions not dropped: ")));
        QVERIFY(!Log::dump().contains(f.token));
    }

    // Signing out while the account is still being read at start-up: nothing comes back.
    void signOutDuringRestore()
    {
        test::FacebookFixture f;
        f.saveSignIn();
        bool signedOut = false;
        connect(&f.peer, &test::FacebookPeer::requestReceived, this, [&](const QByteArray &, const QByteArray &path) {
            // The flag limits this to the first Pages request, so sign-out starts once, midway
            // through the restore's reads.
            if (path == "/v26.0/me/accounts" && !signedOut) {
                signedOut = true;
                test::Started<void>(f.connector->disconnect());
            }
        });
        f.run(f.connector->restore());
        // Waits for the single permission drop; the account the restore was reading must not
        // reappear afterwards.
        QTRY_COMPARE(f.peer.dropped().size(), 1);
        QCOMPARE(f.connector->status(), ConnectionStatus::disconnected);
        QVERIFY(f.connector->options().isEmpty());
        QCOMPARE(f.connector->accountLabel(), Text());
    }
};

QTEST_GUILESS_MAIN(TestFacebookAuth)
#include "test_facebook_auth.moc"
