/*
 * Tests the HTTP layer: HttpRequest's checks of which base addresses may carry secrets and how
 * addresses are shortened for logs, HttpReply's JSON decoding, and HttpClient::send against a
 * LocalHttpServer on this PC. Each network test builds the server with a handler that returns a
 * canned response, then a FakeClock that alone moves the client's time limits, then the client.
 * send is a coroutine, run to its end with QCoro::waitFor or started as a task whose result lands
 * in a captured optional. The server records every request, so tests check what was actually sent
 * and how often.
 */
#include "services/net/http_client.h"

#include "core/reader_pool.h"

#include "fake_clock.h"
#include "local_http_server.h"
#include "test_folders.h"

#include <QJsonArray>
#include <QTest>

#include <QCoroTask>

using namespace beamup;
using namespace std::chrono_literals;

using test::LocalHttpRequest;
using test::LocalHttpResponse;

class TestHttpClient : public QObject {
    Q_OBJECT

private slots:
    // Where tokens and keys may go: https anywhere, plain http only on this PC.
    void safeBase_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("safe");

        QTest::newRow("https") << "https://oauth2.example.com/token" << true;
        QTest::newRow("http loopback") << "http://127.0.0.1:8080/" << true;
        QTest::newRow("http other loopback") << "http://127.5.5.5/" << true;
        // The host name is matched without regard to case.
        QTest::newRow("http localhost") << "http://LocalHost:9/" << true;
        QTest::newRow("http ipv6 loopback") << "http://[::1]:9/" << true;
        QTest::newRow("http elsewhere") << "http://oauth2.example.com/token" << false;
        // A private network address is still another machine, so plain http to it is refused.
        QTest::newRow("http private network") << "http://192.168.1.10/" << false;
        // A name that merely begins with a loopback address is an ordinary domain.
        QTest::newRow("http loopback-looking name") << "http://127.0.0.1.example.com/" << false;
        QTest::newRow("other scheme") << "ftp://127.0.0.1/" << false;
        // An address with no host, or a relative path, is never safe.
        QTest::newRow("no host") << "https:///token" << false;
        QTest::newRow("relative") << "/token" << false;
    }
    void safeBase()
    {
        QFETCH(QString, base);
        QFETCH(bool, safe);
        QCOMPARE(HttpRequest::isSafeBase(QUrl(base)), safe);
    }

    // What of an address may go into a log line: no query, login or fragment, and no path segment
    // that holds an id or a position.
    void redacted_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("logged");

        // Segments that read as names or versions, such as oauth2, v26.0 and v26, stay; a
        // position, a numeric or mixed id, an encoded segment, a zone code and a channel id each
        // become <id>.
        QTest::newRow("names and versions") << "https://id.example.com/oauth2/token" << "https://id.example.com/oauth2/token";
        // User info, query and fragment are dropped altogether, so the password and token
        // disappear.
        QTest::newRow("query, login and fragment") << "https://ana:pw@graph.example.com/v26.0/me?access_token=T#top"
                                                   << "https://graph.example.com/v26.0/me";
        QTest::newRow("a position") << "https://api.weather.example/points/35.2226,-97.4395"
                                    << "https://api.weather.example/points/<id>";
        QTest::newRow("a numeric id") << "https://graph.example.com/v26.0/1029384756/live_videos"
                                      << "https://graph.example.com/v26.0/<id>/live_videos";
        QTest::newRow("an id with letters") << "http://127.0.0.1:8080/v1/sessions/3f2a9c1e-77b0-4c1d"
                                            << "http://127.0.0.1:8080/v1/sessions/<id>";
        QTest::newRow("an encoded segment") << "https://relay.example/v1/logs/a%2Fb" << "https://relay.example/v1/logs/<id>";
        // The colon doesn't turn this segment into an id; only the query with its key is removed.
        QTest::newRow("a colon in a name") << "https://id.example.com/v1/accounts:signInWithPassword?key=K"
                                           << "https://id.example.com/v1/accounts:signInWithPassword";
        QTest::newRow("root") << "https://example.com/" << "https://example.com/";
        QTest::newRow("a zone code") << "https://api.weather.example/zones/forecast/OKZ025"
                                     << "https://api.weather.example/zones/forecast/<id>";
        QTest::newRow("a channel id") << "https://www.example.com/youtube/v3/channels/UCabc123"
                                      << "https://www.example.com/youtube/v3/channels/<id>";
        QTest::newRow("a version of two digits") << "https://graph.example.com/v26/me" << "https://graph.example.com/v26/me";
    }
    void redacted()
    {
        QFETCH(QString, url);
        QTEST(HttpRequest::redacted(QUrl(url)), "logged");
    }

    // Every answer with a status is a reply, whatever the status; Qt's own error for 4xx/5xx
    // must not turn it into a failure, and the body of an error answer stays readable.
    void answersWithAnyStatusAreReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("success");

        QTest::newRow("200 json") << 200 << QByteArray(R"({"id":"a"})") << true;
        QTest::newRow("204 empty") << 204 << QByteArray() << true;
        QTest::newRow("400 service error") << 400 << QByteArray(R"({"error":{"code":190}})") << false;
        QTest::newRow("401") << 401 << QByteArray(R"({"message":"invalid token"})") << false;
        QTest::newRow("404") << 404 << QByteArray("gone") << false;
        QTest::newRow("500") << 500 << QByteArray("<html>oops</html>") << false;
        QTest::newRow("503") << 503 << QByteArray(R"({"error":"busy"})") << false;
    }
    void answersWithAnyStatusAreReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, success);

        // The handler captures the row's status and body by reference and adds a header, so header
        // lookup can be checked too.
        test::LocalHttpServer server([&](const LocalHttpRequest &) {
            LocalHttpResponse response = LocalHttpResponse::json(status, body);
            response.headers.append(std::pair<QByteArray, QByteArray>("X-Trace", "t-1"));
            return response;
        });
        test::FakeClock clock;
        HttpClient client(clock, 30s);

        // waitFor runs the event loop until send completes and hands back its Result.
        const Result<HttpReply> reply = QCoro::waitFor(client.send(HttpRequest::plain("GET", server.url("/me"))));
        // The error text is built only when there is no reply, since reply.error() needs an error
        // to read.
        QVERIFY2(reply.has_value(), qPrintable(reply ? QString() : reply.error().toString()));
        QCOMPARE(reply->status, status);
        QCOMPARE(reply->body, body);
        // isSuccess follows the status: 200 and 204 are successes and every 4xx and 5xx row is
        // not, yet all of them arrive as replies with their bodies.
        QCOMPARE(reply->isSuccess(), success);
        // Header lookup ignores case: the server sent X-Trace.
        QCOMPARE(reply->header("x-trace"), std::optional<QByteArray>("t-1"));
    }

    // A redirect is handed back, not followed.
    void redirectsAreNotFollowed()
    {
        test::LocalHttpServer server([](const LocalHttpRequest &) {
            // The Location points at port 1 on loopback; following it would have made a second
            // request or a connection failure.
            return LocalHttpResponse::plain(302, {{"Location", "http://127.0.0.1:1/elsewhere"}});
        });
        test::FakeClock clock;
        HttpClient client(clock, 30s);

        const Result<HttpReply> reply = QCoro::waitFor(client.send(HttpRequest::form(server.url("/token"), {{"a", "b"}})));
        QVERIFY(reply.has_value());
        QCOMPARE(reply->status, 302);
        QCOMPARE(reply->header("location"), std::optional<QByteArray>("http://127.0.0.1:1/elsewhere"));
        // Exactly one request reached the server, so nothing was sent on to the Location.
        QCOMPARE(server.requests().size(), 1);
    }

    // Values with characters that form and query encodings treat specially arrive unchanged.
    void fieldsArriveUnchanged()
    {
        test::LocalHttpServer server([](const LocalHttpRequest &) { return LocalHttpResponse::json(200, "{}"); });
        test::FakeClock clock;
        HttpClient client(clock, 30s);
        // Plus, ampersand, equals, percent, non-ASCII letters, a base64-style token and an empty
        // value all have to survive encoding, both in a form body and in a query.
        const QList<std::pair<QString, QString>> fields{{"title", "Storm + hail & wind = 100% ünd mehr"},
                                                        {"access_token", "AB+cd/ef=="},
                                                        {"empty", ""}};

        QVERIFY(QCoro::waitFor(client.send(HttpRequest::form(server.url("/live_videos"), fields))).has_value());
        // The address already has a query; the fields must follow it, not replace it.
        QUrl withQuery = server.url("/me");
        withQuery.setQuery(QStringLiteral("fields=id,name"));
        QVERIFY(QCoro::waitFor(client.send(
                    HttpRequest::plain("GET", withQuery, fields).withHeader("Authorization", "Bearer tok")))
                    .has_value());

        QCOMPARE(server.requests().size(), 2);
        const LocalHttpRequest &posted = server.requests()[0];
        QCOMPARE(posted.method, QByteArray("POST"));
        QCOMPARE(posted.header("content-type"), std::optional<QByteArray>("application/x-www-form-urlencoded"));
        // form() decodes the posted body; equality shows each pair, including the empty one,
        // arrived intact and in order.
        QCOMPARE(posted.form(), fields);
        const LocalHttpRequest &got = server.requests()[1];
        QCOMPARE(got.method, QByteArray("GET"));
        QCOMPARE(got.path(), QByteArray("/me"));
        // The original fields=id,name comes first, then the given fields in their order.
        const QList<std::pair<QString, QString>> expectedQuery = QList<std::pair<QString, QString>>{{"fields", "id,name"}} + fields;
        QCOMPARE(got.query(), expectedQuery);
        QCOMPARE(got.header("authorization"), std::optional<QByteArray>("Bearer tok"));
    }

    void jsonBodyIsSentCompact()
    {
        test::LocalHttpServer server([](const LocalHttpRequest &) { return LocalHttpResponse::plain(204); });
        test::FakeClock clock;
        HttpClient client(clock, 30s);

        const auto reply = QCoro::waitFor(
            client.send(HttpRequest::json("PATCH", server.url("/helix/channels"), QJsonObject{{"title", "Hail"}})));
        QVERIFY(reply.has_value());
        QCOMPARE(reply->status, 204);
        QCOMPARE(server.requests()[0].method, QByteArray("PATCH"));
        // The body is compact JSON with no spaces or newline, and the method is the PATCH named in
        // the request.
        QCOMPARE(server.requests()[0].body, QByteArray(R"({"title":"Hail"})"));
        QCOMPARE(server.requests()[0].header("content-type"), std::optional<QByteArray>("application/json"));
    }

    // Decoding: any JSON value, an object, or an error saying why not.
    void decodesJson_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("isJson");
        QTest::addColumn<bool>("isObject");
        QTest::addColumn<QString>("detail");

        // Whitespace around the value is accepted.
        QTest::newRow("object") << QByteArray(R"( {"a": [1, 2]} )") << true << true << QString();
        // json() accepts any JSON value, including a top-level array, string or number, while
        // jsonObject() accepts only an object.
        QTest::newRow("list") << QByteArray("[1,2]") << true << false << "unexpected reply (HTTP 200): not a JSON object";
        QTest::newRow("text") << QByteArray(R"("done")") << true << false << "unexpected reply (HTTP 200): not a JSON object";
        QTest::newRow("number") << QByteArray("42") << true << false << "unexpected reply (HTTP 200): not a JSON object";
        // An empty body, HTML, two values separated by a comma and truncated JSON are not JSON at
        // all.
        QTest::newRow("empty") << QByteArray() << false << false << "unreadable reply (HTTP 200)";
        QTest::newRow("html") << QByteArray("<html>Bad gateway</html>") << false << false << "unreadable reply (HTTP 200)";
        QTest::newRow("two values") << QByteArray("1,2") << false << false << "unreadable reply (HTTP 200)";
        QTest::newRow("cut short") << QByteArray(R"({"a": )") << false << false << "unreadable reply (HTTP 200)";
    }
    void decodesJson()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, isJson);
        QFETCH(bool, isObject);
        QFETCH(QString, detail);

        const HttpReply reply{.status = 200, .headers = {}, .body = body};
        QCOMPARE(reply.json().has_value(), isJson);
        const Result<QJsonObject> object = reply.jsonObject();
        QCOMPARE(object.has_value(), isObject);
        if (isObject) {
            QCOMPARE(object->value("a").toArray().size(), 2);
            return;
        }
        QCOMPARE(object.error().message, QStringLiteral("The service sent an answer the app can't read."));
        // Only the start of detail is checked, and it carries the HTTP status.
        QVERIFY2(object.error().detail->startsWith(detail), qPrintable(*object.error().detail));
    }

    // No answer within the time limit: the request is given up, and not a moment before.
    void timeLimitEndsTheRequest()
    {
        test::LocalHttpServer server([](const LocalHttpRequest &) { return LocalHttpResponse::never(); });
        test::FakeClock clock;
        HttpClient client(clock, 30s);
        QUrl url = server.url("/oauth2/token");
        url.setQuery(QStringLiteral("access_token=SECRET-TOKEN-1234"));

        std::optional<Result<HttpReply>> result;
        // The coroutine writes into result when send finishes; task holds the running coroutine
        // for the rest of the test.
        auto run = [&]() -> QCoro::Task<> { result = co_await client.send(HttpRequest::plain("GET", url)); };
        auto task = run();
        // Waits until the server has the request, so the client's timer is running before the fake
        // clock moves.
        QTRY_COMPARE(server.requests().size(), 1);
        // One millisecond short of 30 s nothing has ended; the last millisecond ends it.
        clock.advance(29'999ms);
        QVERIFY(!result);
        clock.advance(1ms);
        QTRY_VERIFY(result.has_value());
        QVERIFY(!result->has_value());
        const AppError error = result->error();
        QCOMPARE(error.message, QStringLiteral("Couldn't reach 127.0.0.1. Check your internet connection."));
        // The message names only the host, and the detail gives the method and the address without
        // its query, so the token never appears.
        QCOMPARE(*error.detail, QStringLiteral("GET %1: timed out after 30 s").arg(server.url("/oauth2/token").toString()));
        QCOMPARE(HttpClient::failureKind(error), QStringLiteral("TimeoutError"));
        // No timer is left running once the request has ended.
        QCOMPARE(clock.activeTimers(), 0);
    }

    // A limit given with the request overrides the client's own.
    void timeLimitPerRequest()
    {
        test::LocalHttpServer server([](const LocalHttpRequest &) { return LocalHttpResponse::never(); });
        test::FakeClock clock;
        HttpClient client(clock, 4s);

        std::optional<Result<HttpReply>> result;
        auto run = [&]() -> QCoro::Task<> {
            result = co_await client.send(HttpRequest::plain("POST", server.url("/v1/logs/d")), 45s);
        };
        auto task = run();
        QTRY_COMPARE(server.requests().size(), 1);
        // 44 s is far past the client's own 4 s, so only the request's 45 s applies.
        clock.advance(44s);
        QVERIFY(!result);
        clock.advance(1s);
        QTRY_VERIFY(result.has_value());
        QVERIFY(result->error().detail->endsWith(": timed out after 45 s"));
    }

    // A request of a client that goes away ends with an error instead of waiting forever.
    void requestsEndWithTheClient()
    {
        test::LocalHttpServer server([](const LocalHttpRequest &) { return LocalHttpResponse::never(); });
        test::FakeClock clock;
        auto client = std::make_unique<HttpClient>(clock, 30s);

        std::optional<Result<HttpReply>> result;
        auto run = [&]() -> QCoro::Task<> { result = co_await client->send(HttpRequest::plain("GET", server.url("/x"))); };
        auto task = run();
        QTRY_COMPARE(server.requests().size(), 1);
        // Destroying the client while the server never answers must complete the pending send with
        // an error.
        client.reset();

        QTRY_VERIFY(result.has_value());
        QVERIFY(!result->has_value());
        // The detail still begins with the method and the address.
        QVERIFY(result->error().detail->startsWith(QStringLiteral("GET %1: ").arg(server.url("/x").toString())));
    }

    // A caller may drop the client as soon as its request has answered, whatever ended the
    // request: the client's network objects are then still in the middle of their own work.
    void clientDroppedAsSoonAsItAnswers_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<bool>("waitsForTheClock");
        QTest::addColumn<bool>("answered");

        // 2 MiB is far above the 64 KiB limit the client gets below.
        const QByteArray big(2 * 1024 * 1024, 'x');
        // The rows are a body without a length growing past the limit, a Content-Length above it,
        // a time-out, and a complete answer; only the last one succeeds.
        QTest::newRow("an answer growing past the cap") << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big) << false << false;
        QTest::newRow("an answer announced past the cap") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3000000\r\n\r\n" + big) << false << false;
        QTest::newRow("no answer within the time limit") << QByteArray() << true << false;
        QTest::newRow("a whole answer") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok") << false << true;
    }
    void clientDroppedAsSoonAsItAnswers()
    {
        QFETCH(QByteArray, raw);
        QFETCH(bool, waitsForTheClock);
        QFETCH(bool, answered);

        test::LocalHttpServer server([&](const LocalHttpRequest &) {
            return raw.isEmpty() ? LocalHttpResponse::never() : LocalHttpResponse::bytes(raw);
        });
        test::FakeClock clock;
        auto client = std::make_unique<HttpClient>(clock, 30s);
        client->setAnswerLimit(64 * 1024);

        std::optional<Result<HttpReply>> result;
        auto run = [&]() -> QCoro::Task<> {
            result = co_await client->send(HttpRequest::plain("GET", server.url("/x")));
            // The client is destroyed inside the coroutine right after send returns, while its
            // network objects may still be finishing.
            client.reset();
        };
        auto task = run();
        QTRY_COMPARE(server.requests().size(), 1);
        // Only the time-out row needs the fake clock moved; the other rows end by themselves.
        if (waitsForTheClock)
            clock.advance(30s);
        QTRY_VERIFY(result.has_value());
        QCOMPARE(result->has_value(), answered);
        // Whatever the network objects still had to do after the answer runs now.
        QTest::qWait(100);
        // The test passes by not crashing during the wait, and this confirms the client really was
        // dropped.
        QVERIFY(!client);
    }

    // The client of a JSON service gives its answers parsed already, as the reply would parse
    // them itself; what isn't JSON is the same error.
    void jsonAnswersComeParsed_data()
    {
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("object") << QByteArray(R"({"a": [1, 2]})");
        QTest::newRow("number") << QByteArray("42");
        QTest::newRow("not JSON") << QByteArray("<html>Bad gateway</html>");
        QTest::newRow("empty") << QByteArray();
    }
    void jsonAnswersComeParsed()
    {
        QFETCH(QByteArray, body);
        // The 503 status shows that parsing happens whatever the status, which is also passed to
        // parseJson.
        test::LocalHttpServer server([&](const LocalHttpRequest &) { return LocalHttpResponse::plain(503, {}, body); });
        test::FakeClock clock;
        HttpClient client(clock, 30s);
        client.setJsonAnswers(true);

        const Result<HttpReply> reply = QCoro::waitFor(client.send(HttpRequest::plain("GET", server.url("/x"))));
        QVERIFY(reply);
        QVERIFY(reply->parsedJson.has_value());
        // parsedJson must equal what parseJson gives for the same body and status, and json()
        // returns that same value.
        QCOMPARE(*reply->parsedJson, HttpReply::parseJson(body, 503));
        QCOMPARE(reply->json(), HttpReply::parseJson(body, 503));
    }

    // A client dropped while an answer of its is being read: the reading ends, and the answer
    // still reaches its caller.
    void clientDroppedWhileAnAnswerIsRead()
    {
        // Builds a JSON array of just over 3 MiB, under the 4 MiB cap; each entry ends with a
        // comma, so the final 0 closes the array validly.
        QByteArray body = "[";
        while (body.size() < 3 * 1024 * 1024)
            body += R"({"id":"m1","text":"hi"},)";
        body += "0]";
        test::LocalHttpServer server([&](const LocalHttpRequest &) { return LocalHttpResponse::json(200, body); });
        test::FakeClock clock;
        auto client = std::make_unique<HttpClient>(clock, 30s);
        client->setJsonAnswers(true);

        std::optional<Result<HttpReply>> result;
        auto run = [&]() -> QCoro::Task<> { result = co_await client->send(HttpRequest::plain("GET", server.url("/x"))); };
        auto task = run();
        // Waits until parsing is running on a ReaderPool thread, then drops the client while it
        // reads.
        QTRY_VERIFY(ReaderPool::pool().activeThreadCount() > 0);
        client.reset();
        QTRY_VERIFY(result.has_value());
        QVERIFY(result->has_value());
        // Every object plus the closing 0 is present, so the answer was read to its end.
        QCOMPARE((*result)->json()->toArray().size(), body.count('{') + 1);
        // Gives leftover work from the reading thread time to run before the test's locals go
        // away.
        QTest::qWait(100);
    }

    // An answer's body is read up to 4 MiB, or the lower limit a client sets; a larger one,
    // whether its length is announced or only seen as it arrives, is refused as unreadable
    // instead of being held in memory.
    void answersAreCapped_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("announced");
        QTest::addColumn<qint64>("limit"); // 0: the client's own
        QTest::addColumn<bool>("accepted");

        // The rows probe both sides of each limit, exactly at it and one byte over, with and
        // without a Content-Length.
        const qint64 cap = HttpClient::kMaxAnswerBytes;
        const qint64 lower = 1024 * 1024;
        QTest::newRow("at the cap, length announced") << cap << true << qint64(0) << true;
        QTest::newRow("one byte over, length announced") << cap + 1 << true << qint64(0) << false;
        QTest::newRow("at the cap, length unknown") << cap << false << qint64(0) << true;
        QTest::newRow("one byte over, length unknown") << cap + 1 << false << qint64(0) << false;
        QTest::newRow("far over, length unknown") << 6 * cap << false << qint64(0) << false;
        QTest::newRow("at a lower limit") << lower << true << lower << true;
        QTest::newRow("one byte over a lower limit, length unknown") << lower + 1 << false << lower << false;
    }
    void answersAreCapped()
    {
        QFETCH(qint64, size);
        QFETCH(bool, announced);
        QFETCH(qint64, limit);
        QFETCH(bool, accepted);

        const QByteArray body(size, 'x');
        test::LocalHttpServer server([&](const LocalHttpRequest &) {
            // The announced rows use plain(); the others send raw bytes that carry no
            // Content-Length.
            if (announced)
                return LocalHttpResponse::plain(200, {}, body);
            // Without a length the body ends where the server closes the connection.
            return LocalHttpResponse::bytes("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body);
        });
        test::FakeClock clock;
        HttpClient client(clock, 30s);
        if (limit > 0)
            client.setAnswerLimit(limit);

        const Result<HttpReply> reply = QCoro::waitFor(client.send(HttpRequest::plain("GET", server.url("/big?access_token=SECRET"))));
        if (accepted) {
            QVERIFY2(reply.has_value(), qPrintable(reply ? QString() : reply.error().toString()));
            QCOMPARE(reply->body.size(), size);
            return;
        }
        QVERIFY(!reply.has_value());
        QCOMPARE(reply.error().message, QStringLiteral("The service sent an answer the app can't read."));
        // The detail names the limit that applied, the client's lower one when set, and leaves out
        // the access_token query.
        QCOMPARE(*reply.error().detail,
                 QStringLiteral("GET %1: answer larger than %2 bytes")
                     .arg(server.url("/big").toString())
                     .arg(limit > 0 ? limit : HttpClient::kMaxAnswerBytes));
    }

    // A login written into an address is neither sent nor used to answer a server's challenge.
    void httpChallengesAreNotAnswered()
    {
        test::LocalHttpServer server([](const LocalHttpRequest &) {
            return LocalHttpResponse::plain(401, {{"WWW-Authenticate", "Basic realm=\"camera\""}});
        });
        test::FakeClock clock;
        HttpClient client(clock, 30s);
        QUrl address = server.url("/x");
        // The login goes into the URL's user info.
        address.setUserInfo("admin:secret");

        const Result<HttpReply> reply = QCoro::waitFor(client.send(HttpRequest::plain("GET", address)));
        QVERIFY2(reply.has_value(), qPrintable(reply ? QString() : reply.error().toString()));
        QCOMPARE(reply->status, 401);
        QCOMPARE(server.requests().size(), 1);
        // The single request carried no Authorization header, and the 401 came back as a reply
        // instead of being retried with the login.
        QCOMPARE(server.requests().first().header("Authorization"), std::nullopt);
    }

    // Failures of the connection itself are errors, and their detail never carries the query.
    void transportFailuresAreErrors_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("kind");

        QTest::newRow("connection refused") << true << QByteArray() << "NetworkError";
        // A bare line ending before the close, and a body shorter than its Content-Length, fail at
        // the connection just as a refusal does.
        QTest::newRow("closed without answer") << false << QByteArray("\r\n") << "NetworkError";
        QTest::newRow("body cut short") << false << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":")
                                        << "NetworkError";
    }
    void transportFailuresAreErrors()
    {
        QFETCH(bool, refused);
        QFETCH(QByteArray, raw);

        test::LocalHttpServer server([&](const LocalHttpRequest &) { return LocalHttpResponse::bytes(raw); });
        // The refused row aims at a port from test::freeTcpPort instead of the server's.
        const quint16 port = refused ? test::freeTcpPort() : server.port();
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/v26.0/me?access_token=SECRET-TOKEN-1234").arg(port));
        test::FakeClock clock;
        HttpClient client(clock, 30s);

        const Result<HttpReply> reply = QCoro::waitFor(client.send(HttpRequest::plain("GET", url)));
        QVERIFY(!reply.has_value());
        QCOMPARE(reply.error().message, QStringLiteral("Couldn't reach 127.0.0.1. Check your internet connection."));
        const QString detail = *reply.error().detail;
        // The detail begins with the method and the address without its query, and SECRET appears
        // nowhere in it.
        QVERIFY2(detail.startsWith(QStringLiteral("GET http://127.0.0.1:%1/v26.0/me: ").arg(port)), qPrintable(detail));
        QVERIFY2(!detail.contains("SECRET"), qPrintable(detail));
        // All three rows are classed as NetworkError.
        QTEST(HttpClient::failureKind(reply.error()), "kind");
    }
};

QTEST_GUILESS_MAIN(TestHttpClient)
#include "test_http_client.moc"
