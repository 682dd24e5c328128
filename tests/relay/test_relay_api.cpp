/*
 * Tests the HTTP relay client against a local scripted relay peer, with a fake clock standing in
 * for the time limits. Each test builds a client from a config holding only the relay URL and
 * secret, then runs create, states, sendLog or close and waits for the coroutine. Afterwards it
 * checks the requests the peer recorded, the sessions the peer deleted or still holds, and the
 * "[relay]" lines in the log. The log is reset before every test, so the lines seen are that
 * test's own. When a peer is scripted to answer late, the test waits for the request to arrive and
 * then advances virtual time past the client's limit.
 */
#include "services/relay/relay_api.h"

#include "core/app_config.h"
#include "core/log.h"
#include "fake_clock.h"
#include "relay_peer.h"
#include "test_folders.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <QCoroTask>

using namespace beamup;
using namespace std::chrono_literals;
using test::LocalHttpResponse;
using test::RelayPeer;

using States = std::optional<QMap<QString, RelayDestState>>;
// Lets the optional map travel through QFETCH and QCOMPARE as a data column. A nullopt means the
// client learnt nothing, while an empty map is a real answer with no destinations, as in the
// "gone" row.
Q_DECLARE_METATYPE(States)
Q_DECLARE_METATYPE(std::optional<RelaySession>)

namespace {

// Sent as the bearer token on every request; the "wrong token" row swaps in another secret so the
// peer answers 401.
const QString kSecret = QStringLiteral("relay-test-secret");

// Hands the config to fromConfig, which may refuse it and return null (see
// fromConfigAcceptsSafeAddresses), so a test that needs a client must check the pointer.
std::unique_ptr<HttpRelayApi> clientFor(const QString &url, Clock &clock, const QString &secret = kSecret)
{
    AppConfig config;
    config.relayUrl = url;
    config.relaySecret = secret;
    return HttpRelayApi::fromConfig(config, clock);
}

QList<StreamTarget> twoTargets()
{
    // Two targets with distinct hosts and keys; create must send their URLs in this order, under
    // the ids "0" and "1".
    return {StreamTarget(QStringLiteral("youtube"), QStringLiteral("YouTube"), QStringLiteral("rtmp://a.example/live2/key-one-1234")),
            StreamTarget(QStringLiteral("twitch_api"), QStringLiteral("Twitch"), QStringLiteral("rtmps://b.example/app/key-two-5678"))};
}

// The relay's log lines written since the test began.
QStringList relayLines()
{
    // Log::since(0) gives every line kept since the reset in init, and the filter keeps only those
    // tagged "[relay]".
    return Log::since(0).filter(QStringLiteral("[relay]"));
}

} // namespace

class TestRelayApi : public QObject {
    Q_OBJECT

    test::FakeClock _clock;

    // Runs the task; a peer that is late gets the client's time limit passed in virtual time.
    template <typename T>
    T finish(QCoro::Task<T> task, RelayPeer &peer, qsizetype requestsBefore, std::chrono::milliseconds limit)
    {
        // When the request has not reached the peer yet, this waits in real time before virtual
        // time moves, so the advance cannot pass before the client is waiting on its answer. The
        // lambda is needed because QTRY_VERIFY returns on failure, which only compiles in a
        // function returning void.
        if (peer.requests().size() == requestsBefore)
            [&] { QTRY_VERIFY(peer.requests().size() > requestsBefore); }();
        // Moving the fake clock by exactly the limit is enough for the client to give up, so the
        // wait below ends with the task's failure value.
        _clock.advance(limit);
        return QCoro::waitFor(std::move(task));
    }

private slots:
    void init() { Log::resetForTests(nullptr, true); }

    // Each row pairs the path the peer serves under with how RELAY_URL ends, showing that
    // "v1/sessions" is joined the same way with or without a trailing slash; the bonded flag
    // alternates to cover both shapes of body.
    void createSendsTheGroup_data()
    {
        QTest::addColumn<QString>("basePath");
        QTest::addColumn<QString>("configured"); // RELAY_URL after "http://127.0.0.1:<port>"
        QTest::addColumn<bool>("bonded");
        QTest::newRow("root without slash") << "/" << "" << true;
        QTest::newRow("root with slash") << "/" << "/" << false;
        QTest::newRow("path without slash") << "/api/" << "/api" << true;
        QTest::newRow("path with slash") << "/api/" << "/api/" << false;
    }
    void createSendsTheGroup()
    {
        QFETCH(QString, basePath);
        QFETCH(QString, configured);
        QFETCH(bool, bonded);
        RelayPeer peer({.basePath = basePath});
        // The root is rebuilt from the peer's port alone, so the configured path after it is
        // exactly what the row says.
        const QString root = QStringLiteral("http://127.0.0.1:%1").arg(QUrl(peer.baseUrl()).port());
        auto api = clientFor(root + configured, _clock);
        QVERIFY(api);

        const std::optional<RelaySession> session = QCoro::waitFor(api->create(twoTargets(), bonded));

        // The peer grants its first session as "s1" and publishes it under that id.
        QCOMPARE(session, (RelaySession{QStringLiteral("s1"), QStringLiteral("rtmp://127.0.0.1:1935/live/s1")}));
        QCOMPARE(peer.requests().size(), 1);
        const test::LocalHttpRequest &request = peer.requests().first();
        // For example, RELAY_URL ending in "/api" must still post to "/api/v1/sessions".
        QCOMPARE(request.path(), (basePath + QStringLiteral("v1/sessions")).toUtf8());
        QCOMPARE(request.header("authorization"), "Bearer " + kSecret.toUtf8());
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        // The "bonded" key is present only when true; an unbonded create leaves it out instead of
        // sending false.
        QCOMPARE(body.contains(QStringLiteral("bonded")), bonded);
        if (bonded)
            QCOMPARE(body.value(QStringLiteral("bonded")), QJsonValue(true));
        const QJsonArray destinations = body.value(QStringLiteral("destinations")).toArray();
        QCOMPARE(destinations.size(), 2);
        for (int i = 0; i < 2; ++i) {
            // Destination ids are the targets' positions as text, "0" then "1"; the states answers
            // later use these as keys.
            QCOMPARE(destinations[i].toObject().value(QStringLiteral("id")).toString(), QString::number(i));
            QCOMPARE(destinations[i].toObject().value(QStringLiteral("url")).toString(), twoTargets()[i].url);
        }
        // A successful create writes no relay line at all.
        QVERIFY(relayLines().isEmpty());
    }

    // Each row scripts one way create can fail, the text the single warning must contain, and
    // whether the client deletes the session the relay did open. Rows with "not used: " alone only
    // fix the prefix of the warning.
    void createGivesNoSession_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("bonded");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<bool>("deleted"); // the relay's session is closed again
        QTest::newRow("refused") << "refuse" << false << "not used: relay answered 503" << false;
        QTest::newRow("bonded refused") << "refuse bonded" << true << "not used: relay answered 503" << false;
        QTest::newRow("wrong token") << "wrong token" << false << "not used: relay answered 401" << false;
        QTest::newRow("200, not 201") << "200" << false << "not used: relay answered 200" << false;
        QTest::newRow("no publishUrl") << "no publishUrl" << false << "not used: " << false;
        QTest::newRow("not JSON") << "not JSON" << false << "not used: " << false;
        QTest::newRow("JSON list") << "JSON list" << false << "not used: " << false;
        QTest::newRow("late") << "late" << false << "not used: " << false;
        QTest::newRow("no relay there") << "closed port" << false << "not used: " << false;
        QTest::newRow("publish to a file") << "file:///home/user/.bashrc" << false << "not used: publish address" << true;
        QTest::newRow("publish over http") << "http://127.0.0.1:9/x" << false << "not used: publish address" << true;
        QTest::newRow("publish without host") << "rtmp:///live/x" << false << "not used: publish address" << true;
        QTest::newRow("session id ..") << "id .." << false << "not used: unusable session id" << false;
    }
    void createGivesNoSession()
    {
        QFETCH(QString, script);
        QFETCH(bool, bonded);
        QFETCH(QString, warning);
        QFETCH(bool, deleted);
        RelayPeer peer;
        QString url = peer.baseUrl();
        QString secret = kSecret;
        // Named scripts set up the peer or the client; any other script is taken as the publish
        // address the peer will return for the session.
        if (script == QLatin1String("refuse"))
            peer.setRefuseSessions(true);
        else if (script == QLatin1String("refuse bonded"))
            peer.setRefuseBonded(true);
        else if (script == QLatin1String("wrong token"))
            secret = QStringLiteral("another-secret");
        else if (script == QLatin1String("200"))
            peer.answerNext(LocalHttpResponse::json(200, "{\"session\":\"s9\",\"publishUrl\":\"rtmp://h/live/s9\"}"));
        else if (script == QLatin1String("no publishUrl"))
            peer.answerNext(LocalHttpResponse::json(201, "{\"session\":\"s9\"}"));
        else if (script == QLatin1String("not JSON"))
            peer.answerNext(LocalHttpResponse::plain(201, {}, "<html>created</html>"));
        else if (script == QLatin1String("JSON list"))
            peer.answerNext(LocalHttpResponse::json(201, "[{\"session\":\"s9\",\"publishUrl\":\"rtmp://h/live/s9\"}]"));
        else if (script == QLatin1String("late"))
            peer.setLate(true);
        else if (script == QLatin1String("closed port"))
            url = QStringLiteral("http://127.0.0.1:%1/").arg(test::freeTcpPort());
        else if (script == QLatin1String("id .."))
            peer.setNextSessionId(QStringLiteral(".."));
        else
            peer.setNextPublishUrl(script);
        // Built after the script so the "wrong token" and "closed port" rows can change the secret
        // and address first.
        auto api = clientFor(url, _clock, secret);

        // Only the late peer needs virtual time moved; requestsBefore is 0 because no request has
        // been made yet.
        const std::optional<RelaySession> session =
            script == QLatin1String("late") ? finish(api->create(twoTargets(), bonded), peer, 0, HttpRelayApi::kTimeLimit)
                                            : QCoro::waitFor(api->create(twoTargets(), bonded));

        QCOMPARE(session, std::nullopt);
        const QStringList lines = relayLines();
        // Every failure leaves exactly one relay line, and it is a warning.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QStringLiteral(" WARN ")), qPrintable(lines.first()));
        QVERIFY2(lines.first().contains(QStringLiteral("[relay] ") + warning), qPrintable(lines.first()));
        // Only a session with an unusable publish address is deleted again; refusals and transport
        // failures leave nothing to delete.
        QCOMPARE(peer.deletedSessions(), deleted ? QStringList{QStringLiteral("s1")} : QStringList());
        // A session the app can't address, or never heard of, stays open at the relay.
        const bool leftOpen = script == QLatin1String("id ..") || script == QLatin1String("late");
        QCOMPARE(peer.openSessions().isEmpty(), !leftOpen);
    }

    // Each row is either a 200 body for the states call or a script word, with the map the client
    // must make of it.
    void statesReadsTheRelay_data()
    {
        QTest::addColumn<QByteArray>("answer"); // a 200 answer's body, or a script
        QTest::addColumn<States>("expected");
        using S = RelayDestState;
        QTest::newRow("every name")
            << QByteArray("{\"destinations\":[{\"id\":\"0\",\"state\":\"waiting\"},{\"id\":\"1\",\"state\":\"connecting\"},"
                          "{\"id\":\"2\",\"state\":\"live\"},{\"id\":\"3\",\"state\":\"reconnecting\"},{\"id\":\"4\",\"state\":\"failed\"}]}")
            << States(QMap<QString, S>{{"0", S::waiting}, {"1", S::connecting}, {"2", S::live}, {"3", S::reconnecting}, {"4", S::failed}});
        // A state name the client does not know, in the wrong case, missing, not text or null
        // becomes unknown for that destination instead of spoiling the answer.
        QTest::newRow("unknown texts")
            << QByteArray("{\"destinations\":[{\"id\":\"0\",\"state\":\"paused\"},{\"id\":\"1\",\"state\":\"LIVE\"},"
                          "{\"id\":\"2\"},{\"id\":\"3\",\"state\":2},{\"id\":\"4\",\"state\":null}]}")
            << States(QMap<QString, S>{{"0", S::unknown}, {"1", S::unknown}, {"2", S::unknown}, {"3", S::unknown}, {"4", S::unknown}});
        QTest::newRow("no destinations") << QByteArray("{\"destinations\":[]}") << States(QMap<QString, S>());
        // The "404" script asks about an id the peer never issued; that counts as a session with
        // no destinations, an empty map rather than nothing learnt.
        QTest::newRow("gone") << QByteArray("404") << States(QMap<QString, S>());
        // From here on, a failing status, a body that is not the expected shape, or no answer at
        // all gives nullopt.
        QTest::newRow("server error") << QByteArray("500") << States();
        QTest::newRow("not JSON") << QByteArray("<html>") << States();
        QTest::newRow("not an object") << QByteArray("[{\"id\":\"0\",\"state\":\"live\"}]") << States();
        QTest::newRow("destinations not a list") << QByteArray("{\"destinations\":{\"0\":\"live\"}}") << States();
        // One bad element spoils the whole answer, even though the first element is fine.
        QTest::newRow("element without id") << QByteArray("{\"destinations\":[{\"id\":\"0\",\"state\":\"live\"},{\"state\":\"live\"}]}") << States();
        QTest::newRow("id not a text") << QByteArray("{\"destinations\":[{\"id\":0,\"state\":\"live\"}]}") << States();
        QTest::newRow("element not an object") << QByteArray("{\"destinations\":[\"live\"]}") << States();
        QTest::newRow("late") << QByteArray("late") << States();
        QTest::newRow("no relay there") << QByteArray("closed port") << States();
        // The states of many distinct destinations, padded with blanks to a length.
        QByteArray many = "{\"destinations\":[";
        QMap<QString, S> manyStates;
        // Appends live destinations, each about 30 bytes, while the text is more than 100 bytes
        // below kAnswerLimit, so the list plus its closing "]}" always stays under the limit.
        for (int id = 0; many.size() < HttpRelayApi::kAnswerLimit - 100; ++id) {
            many += (id ? "," : "") + QByteArray("{\"id\":\"") + QByteArray::number(id) + "\",\"state\":\"live\"}";
            manyStates.insert(QString::number(id), S::live);
        }
        many += "]}";
        // Pads with trailing blanks, which JSON allows, up to an exact size; the size must be at
        // least the length of the list, which the loop above guarantees for these two calls.
        const auto padded = [&many](qsizetype size) { return many + QByteArray(size - many.size(), ' '); };
        QTest::newRow("many destinations, as long as the client takes")
            << padded(HttpRelayApi::kAnswerLimit) << States(manyStates);
        // Still valid JSON, yet one byte over the limit the client reads, so the answer yields
        // nothing.
        QTest::newRow("a byte longer than the client takes") << padded(HttpRelayApi::kAnswerLimit + 1) << States();
        // A repeated id keeps the state that comes last in the list.
        QTest::newRow("an id twice: the later state")
            << QByteArray("{\"destinations\":[{\"id\":\"0\",\"state\":\"live\"},{\"id\":\"0\",\"state\":\"failed\"}]}")
                                                      << States(QMap<QString, S>{{"0", S::failed}});
    }
    void statesReadsTheRelay()
    {
        QFETCH(QByteArray, answer);
        QFETCH(States, expected);
        RelayPeer peer;
        auto api = clientFor(peer.baseUrl(), _clock);
        // A real session is opened first, so states has an id the peer knows; the create also
        // counts as one request.
        const std::optional<RelaySession> session = QCoro::waitFor(api->create(twoTargets(), false));
        QVERIFY(session);
        QString id = session->session;
        if (answer == "404")
            id = QStringLiteral("s2");
        else if (answer == "500")
            peer.answerNext(LocalHttpResponse::json(500, "{\"error\":\"busy\"}"));
        else if (answer == "late")
            peer.setLate(true);
        else if (answer == "closed port")
            api = clientFor(QStringLiteral("http://127.0.0.1:%1/").arg(test::freeTcpPort()), _clock);
        else
            peer.answerNext(LocalHttpResponse::json(200, answer));

        // requestsBefore is 1 because the create already made the first request.
        const States states = answer == "late" ? finish(api->states(id), peer, 1, HttpRelayApi::kTimeLimit)
                                               : QCoro::waitFor(api->states(id));

        QCOMPARE(states, expected);
        // States failures are silent: none of them logs a relay line.
        QVERIFY(relayLines().isEmpty());
    }

    // Ids from the relay and the device id go into the path as one segment each, whatever they hold.
    void idsStayOneSegment_data()
    {
        // Each row gives an id and the single encoded segment it must become; for example
        // "a/../b?c=d#e" keeps "." and "-" but encodes "/", "?", "=" and "#", and "é" becomes its
        // UTF-8 bytes C3 A9.
        QTest::addColumn<QString>("id");
        QTest::addColumn<QByteArray>("segment");
        QTest::newRow("plain") << "s-1" << QByteArray("s-1");
        QTest::newRow("slash and query") << "a/../b?c=d#e" << QByteArray("a%2F..%2Fb%3Fc%3Dd%23e");
        QTest::newRow("parent") << "../../admin" << QByteArray("..%2F..%2Fadmin");
        QTest::newRow("blank and accent") << "x y\u00e9" << QByteArray("x%20y%C3%A9");
    }
    void idsStayOneSegment()
    {
        QFETCH(QString, id);
        QFETCH(QByteArray, segment);
        RelayPeer peer;
        auto api = clientFor(peer.baseUrl(), _clock);
        // The peer hands out the row's id as the session id, so every later call carries it.
        peer.setNextSessionId(id);
        const std::optional<RelaySession> session = QCoro::waitFor(api->create(twoTargets(), false));
        QVERIFY(session);
        QCOMPARE(session->session, id);
        // Only destination "1" is set live; "0" stays waiting, as the expected map shows.
        peer.setState(id, QStringLiteral("1"), QStringLiteral("live"));

        const States states = QCoro::waitFor(api->states(id));
        QVERIFY(QCoro::waitFor(api->sendLog(id, QStringLiteral("line\n"))));
        QCoro::waitFor(api->close(id));

        QCOMPARE(states, States(QMap<QString, RelayDestState>{{"0", RelayDestState::waiting}, {"1", RelayDestState::live}}));
        // Create, states, log and close, in that order; requests 1 to 3 are the ones whose path
        // holds the id.
        QCOMPARE(peer.requests().size(), 4);
        // The raw request target is compared rather than a decoded path, so the encoding itself is
        // checked.
        QCOMPARE(peer.requests()[1].target, "/v1/sessions/" + segment);
        QCOMPARE(peer.requests()[2].target, "/v1/logs/" + segment);
        QCOMPARE(peer.requests()[3].target, "/v1/sessions/" + segment);
        // The peer decodes the segment back to the very id it issued.
        QCOMPARE(peer.deletedSessions(), QStringList{id});
        QCOMPARE(peer.logs().first().first, id);
    }

    // Ids that would be an empty segment or a dot segment in the path.
    void dotIdsAreNotSent_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("empty") << "";
        QTest::newRow("dot") << ".";
        QTest::newRow("two dots") << "..";
    }
    void dotIdsAreNotSent()
    {
        QFETCH(QString, id);
        RelayPeer peer;
        auto api = clientFor(peer.baseUrl(), _clock);

        // For such ids states gives nothing, the log is reported unsent and close just returns,
        // all without a request reaching the peer.
        QCOMPARE(QCoro::waitFor(api->states(id)), States());
        QVERIFY(!QCoro::waitFor(api->sendLog(id, QStringLiteral("line\n"))));
        QCoro::waitFor(api->close(id));

        QVERIFY(peer.requests().isEmpty());
    }

    // The warning column is empty when no line may be written: an answer from the relay, even 404
    // or 500, is taken quietly, while no answer at all is logged.
    void closeForgetsTheSession_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("warning");
        QTest::newRow("open session") << "" << "";
        QTest::newRow("already gone") << "gone" << "";
        QTest::newRow("server error") << "500" << "";
        QTest::newRow("no relay there") << "closed port" << "close: ";
        QTest::newRow("late") << "late" << "close: ";
    }
    void closeForgetsTheSession()
    {
        QFETCH(QString, script);
        QFETCH(QString, warning);
        RelayPeer peer;
        auto api = clientFor(peer.baseUrl(), _clock);
        const std::optional<RelaySession> session = QCoro::waitFor(api->create(twoTargets(), false));
        QVERIFY(session);
        // Closing once beforehand makes the measured close meet a session the peer has already
        // removed.
        if (script == QLatin1String("gone"))
            QCoro::waitFor(api->close(session->session));
        else if (script == QLatin1String("500"))
            peer.answerNext(LocalHttpResponse::json(500, "{}"));
        else if (script == QLatin1String("closed port"))
            api = clientFor(QStringLiteral("http://127.0.0.1:%1/").arg(test::freeTcpPort()), _clock);
        else if (script == QLatin1String("late"))
            peer.setLate(true);
        // Counts the requests so far, so finish waits for the close's own request.
        const qsizetype before = peer.requests().size();

        if (script == QLatin1String("late"))
            finish(api->close(session->session), peer, before, HttpRelayApi::kTimeLimit);
        else
            QCoro::waitFor(api->close(session->session));

        const QStringList lines = relayLines();
        QCOMPARE(lines.size(), warning.isEmpty() ? 0 : 1);
        if (!warning.isEmpty())
            QVERIFY2(lines.first().contains(QStringLiteral(" WARN  [relay] ") + warning), qPrintable(lines.first()));
        // In the plain row the peer deleted the session, and asking its states afterwards gets the
        // empty map of a gone session.
        if (script.isEmpty()) {
            QCOMPARE(peer.deletedSessions(), QStringList{session->session});
            QCOMPARE(QCoro::waitFor(api->states(session->session)), States(QMap<QString, RelayDestState>()));
        }
    }

    // Only 204 and 400 count as done; 413, 500, a 200 and a late answer count as not done.
    void sendLogCountsStoredOrRefused_data()
    {
        QTest::addColumn<int>("status"); // 0: the relay answers late
        QTest::addColumn<bool>("expected");
        QTest::newRow("stored") << 204 << true;
        QTest::newRow("refused for good") << 400 << true;
        QTest::newRow("too large") << 413 << false;
        QTest::newRow("server error") << 500 << false;
        QTest::newRow("200 is not 204") << 200 << false;
        QTest::newRow("late") << 0 << false;
    }
    void sendLogCountsStoredOrRefused()
    {
        QFETCH(int, status);
        QFETCH(bool, expected);
        RelayPeer peer;
        auto api = clientFor(peer.baseUrl(), _clock);
        if (status == 0)
            peer.setLate(true);
        else if (status != 204)
            peer.answerNext(LocalHttpResponse::plain(status, {}, {}));
        // Non-ASCII text checks that the body goes out as the text's exact UTF-8 bytes.
        const QString text = QStringLiteral("2026-05-04T21:07:03.412518 INFO  [app] Grüße aus dem Auto\n");

        QCoro::Task<bool> upload = api->sendLog(QStringLiteral("0123456789abcdef"), text);
        QTRY_COMPARE(peer.requests().size(), 1);
        if (status == 0) {
            // The log upload has a longer time limit than the session calls.
            _clock.advance(HttpRelayApi::kLogTimeLimit - 1s);
            // One second short of the log limit the upload is still pending, which the shorter
            // kTimeLimit would already have ended.
            QVERIFY(!upload.isReady());
            _clock.advance(1s);
        }
        QCOMPARE(QCoro::waitFor(std::move(upload)), expected);

        const test::LocalHttpRequest &request = peer.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path(), QByteArray("/v1/logs/0123456789abcdef"));
        QCOMPARE(request.header("authorization"), "Bearer " + kSecret.toUtf8());
        QCOMPARE(request.header("content-type"), QByteArray("text/plain"));
        QCOMPARE(request.body, text.toUtf8());
        // The late peer still stores the log and only answers late, so it holds one log in the 204
        // and late rows.
        QCOMPARE(peer.logs().size(), status == 204 || status == 0 ? 1 : 0);
        QVERIFY(relayLines().isEmpty());
    }

    // https is taken for any host, plain http only for 127.x, ::1 or localhost. Names that merely
    // start like a loopback address, or carry one as a login, are refused with the warning. A
    // missing secret or address gives no client and no warning.
    void fromConfigAcceptsSafeAddresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<bool>("made");
        QTest::addColumn<bool>("logged");
        QTest::newRow("https") << "https://relay.example.com" << kSecret << true << false;
        QTest::newRow("https, upper case") << "HTTPS://Relay.Example.com/api/" << kSecret << true << false;
        QTest::newRow("http to 127.0.0.1") << "http://127.0.0.1:8080" << kSecret << true << false;
        QTest::newRow("http to 127.x") << "http://127.8.9.10/" << kSecret << true << false;
        QTest::newRow("http to ::1") << "http://[::1]:8080/" << kSecret << true << false;
        QTest::newRow("http to localhost") << "http://localhost:8080/" << kSecret << true << false;
        QTest::newRow("http to a name") << "http://relay.example.com/" << kSecret << false << true;
        QTest::newRow("http to a name like loopback") << "http://127.0.0.1.example.com/" << kSecret << false << true;
        QTest::newRow("http with a loopback login") << "http://127.0.0.1@relay.example.com/" << kSecret << false << true;
        QTest::newRow("http to the LAN") << "http://192.168.1.5:8080/" << kSecret << false << true;
        QTest::newRow("other scheme") << "ftp://127.0.0.1/" << kSecret << false << true;
        QTest::newRow("no scheme") << "relay.example.com" << kSecret << false << true;
        QTest::newRow("no host") << "https:///v1" << kSecret << false << true;
        QTest::newRow("no secret") << "https://relay.example.com" << "" << false << false;
        QTest::newRow("no address") << "" << kSecret << false << false;
    }
    void fromConfigAcceptsSafeAddresses()
    {
        QFETCH(QString, url);
        QFETCH(QString, secret);
        QFETCH(bool, made);
        QFETCH(bool, logged);

        const auto api = clientFor(url, _clock, secret);

        QCOMPARE(bool(api), made);
        const QStringList lines = relayLines();
        QCOMPARE(lines.size(), logged ? 1 : 0);
        if (logged)
            QVERIFY(lines.first().endsWith(QStringLiteral(" WARN  [relay] not used: RELAY_URL must be https, or http to a loopback address")));
    }

    // Accepted are rtmp, rtmps and srt in any letter case, with a host. A file, a bare path, http,
    // udp, srtla, no host, an empty text, tee options in brackets, a "|" separator and a blank are
    // refused.
    void publishAddresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("usable");
        QTest::newRow("rtmp") << "rtmp://relay.example.com/live/s1" << true;
        QTest::newRow("rtmps with port") << "rtmps://relay.example.com:443/live/s1" << true;
        QTest::newRow("srt with query") << "srt://relay.example.com:9000?streamid=publish:s1" << true;
        QTest::newRow("upper-case scheme") << "RTMP://Relay.Example.com/live/s1" << true;
        QTest::newRow("file") << "file:///home/user/Videos/x.flv" << false;
        QTest::newRow("bare path") << "/home/user/x.flv" << false;
        QTest::newRow("http") << "http://relay.example.com/live" << false;
        QTest::newRow("udp") << "udp://203.0.113.5:1234" << false;
        QTest::newRow("srtla is ours to make") << "srtla://relay.example.com:5000" << false;
        QTest::newRow("rtmp without host") << "rtmp:///live/s1" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("tee options in front") << "[f=flv]rtmp://h/live/s1" << false;
        QTest::newRow("tee separator") << "rtmp://h/live/s1|file:x.flv" << false;
        QTest::newRow("blank") << "rtmp://h/live/s 1" << false;
    }
    void publishAddresses()
    {
        QFETCH(QString, url);
        QFETCH(bool, usable);
        // A static check on the text alone; no peer is involved.
        QCOMPARE(HttpRelayApi::isUsablePublishUrl(url), usable);
    }
};

QTEST_GUILESS_MAIN(TestRelayApi)
#include "test_relay_api.moc"
