// The sign-in listener as a browser, another program on the PC or a web page meets it: what each
// request gets back, which one ends the wait, and that nothing else can.
#include "platform/loopback_listener.h"

#include "core/log.h"

#include "fake_clock.h"
#include "network_namespaces.h"

#include <QTcpSocket>
#include <QTest>

#include <QCoroTask>

#include <memory>

using namespace beamup;
using namespace std::chrono_literals;

using Params = LoopbackListener::Params;
// Registers the parameter map and its optional with the meta-type system, so that they can be
// data-table columns and the value that QCoro hands to the wait's callback.
Q_DECLARE_METATYPE(Params)
Q_DECLARE_METATYPE(std::optional<Params>)

namespace {

// The state this sign-in expects. A request must carry it back for its parameters to be taken, and
// anything else gets the failed page or no page at all.
const QString kState = QStringLiteral("s7AtE-of-this-sign-in_0123456789x");

// The plain sign-in sets only tag, state and heading, and leaves methods and keys at the
// listener's defaults. The table shows those defaults take GET only, since a POST gets 405.
LoopbackListener::Options youTubeOptions()
{
    return {.tag = QStringLiteral("test"), .state = kState, .signedInHeading = QStringLiteral("You're signed in to YouTube")};
}

// The browser-side sign-in of an account: replies as GET or POST, with a code or an identity token.
LoopbackListener::Options accountOptions()
{
    // Starts from the plain options so that tag and state match, then widens methods and keys.
    LoopbackListener::Options options = youTubeOptions();
    options.methods = {"GET", "POST"};
    // Any finishing key ends the wait, but only a success key earns the signed-in page. So "error"
    // alone gets the failed page, and when code and error come together the error wins, as the
    // table rows show.
    options.finishKeys = {QStringLiteral("code"), QStringLiteral("idToken"), QStringLiteral("error")};
    options.successKeys = {QStringLiteral("code"), QStringLiteral("idToken")};
    options.signedInHeading = QStringLiteral("You're signed in to Beamup");
    return options;
}

// One connection that sends raw bytes and collects everything the listener sends back until it
// closes the connection.
class RawRequest : public QObject {
public:
    // Connects and writes at once; the socket queues the bytes until it connects. Every reply
    // chunk is appended to received until the connection ends.
    RawRequest(quint16 port, const QByteArray &bytes)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, this, [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, this, [this] { closed = true; });
        // An error such as a refusal or a reset also counts as closed, so polls on closed never
        // wait out their timeout for nothing.
        QObject::connect(&socket, &QTcpSocket::errorOccurred, this, [this] { closed = true; });
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.write(bytes);
    }

    // The status of the answer; 0 when none came (the connection was reset).
    [[nodiscard]] int status() const
    {
        if (!received.startsWith("HTTP/1.1 "))
            return 0;
        // Skips the nine characters of "HTTP/1.1 " and reads the code, e.g. "HTTP/1.1 404 Not
        // Found" gives 404.
        return received.mid(9, 3).toInt();
    }
    [[nodiscard]] QByteArray body() const
    {
        // The body is everything after the first blank line. With no header end yet the body is
        // empty, which the "none" page rows rely on.
        const qsizetype end = received.indexOf("\r\n\r\n");
        return end < 0 ? QByteArray() : received.mid(end + 4);
    }

    QTcpSocket socket;
    QByteArray received;
    bool closed = false;
};

// A minimal request with only a Host header and no body.
QByteArray get(const QByteArray &target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

QByteArray post(const QByteArray &target, const QByteArray &body)
{
    // Content-Length counts the body bytes exactly, so the listener can read the whole form and
    // nothing more.
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The state as it appears in a query or a form body, percent-encoded.
QByteArray ours() { return QUrl::toPercentEncoding(kState); }

// A listener and the wait of a sign-in on it.
struct Waiting {
    // The clock is declared before the listener, so it is already constructed when the listener
    // receives it.
    explicit Waiting(LoopbackListener::Options options)
        : listener(std::move(options), clock)
    {
        // Resets the log for each listener, so lines from one test row do not carry into the next.
        Log::resetForTests({}, true);
        const Result<void> listening = listener.listen();
        if (!listening)
            qFatal("listen: %s", qPrintable(listening.error().toString()));
        // The wait runs for 300 seconds on the fake clock. Its end, with the taken parameters or
        // nullopt, sets outcome and then done, which the tests poll.
        QCoro::connect(listener.reply(300s), &listener, [this](std::optional<Params> params) {
            outcome = std::move(params);
            done = true;
        });
    }

    // Sends the request and waits until the listener has closed the connection.
    std::unique_ptr<RawRequest> send(const QByteArray &bytes)
    {
        auto request = std::make_unique<RawRequest>(listener.port(), bytes);
        // The event loop runs during the wait, so the listener gets to read and answer. A
        // connection left open only warns, and the caller's checks then judge what was received.
        const bool closed = QTest::qWaitFor([&] { return request->closed; }, 5000);
        if (!closed)
            qWarning("the listener kept the connection open");
        return request;
    }

    // Declared before listener on purpose, because members are built in declaration order.
    test::FakeClock clock;
    LoopbackListener listener;
    bool done = false;
    std::optional<Params> outcome;
};

// Which landing page a response should carry: none, the success page or the failure page.
enum class Page { none, signedIn, failed };

} // namespace

Q_DECLARE_METATYPE(Page)

class TestLoopbackListener : public QObject {
    Q_OBJECT

private slots:
    // What one request gets, and whether it ends the wait. A request that must not end it is
    // followed by the right reply, which must still be taken.
    void requests_data()
    {
        // account picks the account options. taken is the exact map the wait must end with, or
        // nullopt when this request must leave the wait running.
        QTest::addColumn<bool>("account");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<Page>("page");
        QTest::addColumn<std::optional<Params>>("taken");

        const QByteArray state = ours();
        const Params none;
        // Builds an expected map from already decoded key/value pairs.
        auto with = [](std::initializer_list<std::pair<QString, QString>> pairs) {
            Params params;
            for (const auto &[key, value] : pairs)
                params.insert(key, value);
            return std::optional<Params>(params);
        };
        const std::optional<Params> notTaken;
        const QString s = kState;

        // %2F decodes to '/', and every parameter is kept in the taken map, scope and state
        // included.
        QTest::newRow("code with our state") << false << get("/?code=4%2F0Ab-c&scope=x&state=" + state) << 200
                                             << Page::signedIn
                                             << with({{"code", "4/0Ab-c"}, {"scope", "x"}, {"state", s}});
        QTest::newRow("refusal with our state") << false << get("/?error=access_denied&state=" + state) << 200
                                                << Page::failed << with({{"error", "access_denied"}, {"state", s}});
        QTest::newRow("code and error: the error counts") << false << get("/?code=c&error=e&state=" + state) << 200
                                                          << Page::failed
                                                          << with({{"code", "c"}, {"error", "e"}, {"state", s}});
        // '+' decodes to a space, %2B to a plus sign, and %C3%A9 to é as UTF-8.
        QTest::newRow("plus and escapes decoded") << false << get("/?code=a+b%2Bc%C3%A9&state=" + state) << 200
                                                  << Page::signedIn
                                                  << with({{"code", QStringLiteral("a b+c\u00e9")}, {"state", s}});
        QTest::newRow("absolute target") << false << get("http://127.0.0.1/?code=c&state=" + state) << 200
                                         << Page::signedIn << with({{"code", "c"}, {"state", s}});

        QTest::newRow("favicon") << false << get("/favicon.ico") << 404 << Page::none << notTaken;
        QTest::newRow("no query") << false << get("/") << 404 << Page::none << notTaken;
        // State without any finishing key is no reply at all: it gets 404, not the failed page.
        QTest::newRow("state alone") << false << get("/?state=" + state) << 404 << Page::none << notTaken;
        // A finishing key with a wrong or missing state gets the failed page, yet the wait keeps
        // running.
        QTest::newRow("code with another state") << false << get("/?code=c&state=forged") << 200 << Page::failed
                                                 << notTaken;
        QTest::newRow("code without state") << false << get("/?code=c") << 200 << Page::failed << notTaken;
        QTest::newRow("refusal with another state") << false << get("/?error=access_denied&state=x") << 200
                                                    << Page::failed << notTaken;
        QTest::newRow("refusal without state") << false << get("/?error=access_denied") << 200 << Page::failed
                                               << notTaken;
        QTest::newRow("POST where only GET is taken")
            << false << post("/", "code=c&state=" + state) << 405 << Page::none << notTaken;
        // A request line far beyond what the listener reads is refused; a reset instead of the 400
        // is accepted below.
        QTest::newRow("request line of 1 MB")
            << false << get("/?code=" + QByteArray(1024 * 1024, 'a') + "&state=" + state) << 400 << Page::none << notTaken;
        QTest::newRow("not HTTP") << false << QByteArray("HELLO\r\n\r\n") << 400 << Page::none << notTaken;

        QTest::newRow("account: POST form") << true << post("/", "idToken=t&state=" + state) << 200 << Page::signedIn
                                            << with({{"idToken", "t"}, {"state", s}});
        // When both carry parameters, only the form's are taken, so the code in the address is
        // dropped and the error decides the page.
        QTest::newRow("account: the form replaces the address's parameters")
            << true << post("/?code=c&state=" + state, "error=e&state=" + state) << 200 << Page::failed
            << with({{"error", "e"}, {"state", s}});
        QTest::newRow("account: GET") << true << get("/?code=c&state=" + state) << 200 << Page::signedIn
                                      << with({{"code", "c"}, {"state", s}});
        QTest::newRow("account: POST form with another state")
            << true << post("/", "idToken=t&state=forged") << 200 << Page::failed << notTaken;
        QTest::newRow("account: POST body over the limit")
            << true << post("/", "idToken=" + QByteArray(64 * 1024, 't') + "&state=" + state) << 400 << Page::none
            << notTaken;
        // A declared length too large to honour is refused outright rather than waited on.
        QTest::newRow("account: POST of a length that overflows")
            << true
            << QByteArray("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 9223372036854775807\r\n\r\nidToken=t&state=")
                   + state
            << 400 << Page::none << notTaken;
        QTest::newRow("account: POST without a length")
            << true << QByteArray("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nidToken=t&state=" + state) << 400
            << Page::none << notTaken;
        // A chunked body is refused even with a state-less key, before any key is judged.
        QTest::newRow("account: POST in chunks")
            << true
            << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\ncode=\r\n0\r\n\r\n") << 400
            << Page::none << notTaken;
    }
    void requests()
    {
        QFETCH(bool, account);
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(Page, page);
        QFETCH(std::optional<Params>, taken);

        // Each row gets a fresh listener, so no earlier request can already have ended its wait.
        Waiting waiting(account ? accountOptions() : youTubeOptions());
        const auto answer = waiting.send(request);
        // A reset instead of the 400 is fine for a request that was cut off unread.
        if (!(status == 400 && answer->status() == 0))
            QCOMPARE(answer->status(), status);
        // The heading the listener was given. landingPage builds the expected page from it for
        // both outcomes.
        const QString heading = account ? QStringLiteral("You're signed in to Beamup") : QStringLiteral("You're signed in to YouTube");
        switch (page) {
        case Page::none:
            QVERIFY(answer->body().isEmpty());
            break;
        case Page::signedIn:
            QCOMPARE(answer->body(), LoopbackListener::landingPage(true, heading));
            break;
        case Page::failed:
            QCOMPARE(answer->body(), LoopbackListener::landingPage(false, heading));
            break;
        }

        // A request that should end the wait must end it with exactly the expected map.
        if (taken) {
            QTRY_VERIFY(waiting.done);
            QCOMPARE(waiting.outcome, taken);
            return;
        }
        // A short pause would let a wrongly taken request show as done. The right reply that
        // follows then proves the wait stayed open and still works.
        QTest::qWait(20);
        QVERIFY(!waiting.done);
        const auto right = waiting.send(get("/?code=right&state=" + ours()));
        QCOMPARE(right->status(), 200);
        QTRY_VERIFY(waiting.done);
        QCOMPARE(waiting.outcome->value(QStringLiteral("code")), QStringLiteral("right"));
    }

    // The flow closes the listener the moment the wait ends; the browser has its whole page by then.
    void thePageIsWrittenBeforeTheWaitEnds()
    {
        Waiting waiting(youTubeOptions());
        // Closing on ended, as a flow does, shows the page was fully written before the wait
        // ended; otherwise the body check would fail.
        QObject::connect(&waiting.listener, &LoopbackListener::ended, &waiting.listener, &LoopbackListener::close);
        const auto answer = waiting.send(get("/?code=c&state=" + ours()));
        // Checked without QTRY: the wait already ended by the time the connection closed.
        QVERIFY(waiting.done);
        QCOMPARE(answer->status(), 200);
        QCOMPARE(answer->body(), LoopbackListener::landingPage(true, QStringLiteral("You're signed in to YouTube")));
    }

    // Two replies at once: both get their page, one of them is taken.
    void twoRepliesAtOnce()
    {
        Waiting waiting(youTubeOptions());
        RawRequest first(waiting.listener.port(), get("/?code=one&state=" + ours()));
        RawRequest second(waiting.listener.port(), get("/?code=two&state=" + ours()));
        // Both requests go out before either is answered. Only one code can be taken, whichever
        // the listener handled first.
        QTRY_VERIFY(first.closed && second.closed);
        QCOMPARE(first.status(), 200);
        QCOMPARE(second.status(), 200);
        QVERIFY(waiting.done);
        const QString code = waiting.outcome->value(QStringLiteral("code"));
        QVERIFY2(code == u"one" || code == u"two", qPrintable(code));
    }

    // A reply that came before anyone waited counts.
    void aReplyBeforeTheWait()
    {
        test::FakeClock clock;
        LoopbackListener listener(youTubeOptions(), clock);
        QVERIFY(listener.listen());
        // The reply is answered before reply() is called; the listener keeps it, so the later wait
        // returns it.
        RawRequest answer(listener.port(), get("/?code=early&state=" + ours()));
        QTRY_VERIFY(answer.closed);
        const std::optional<Params> outcome = QCoro::waitFor(listener.reply(300s));
        QVERIFY(outcome);
        QCOMPARE(outcome->value(QStringLiteral("code")), QStringLiteral("early"));
    }

    // Cancel ends the wait at once; a reply after it still gets a page and changes nothing.
    void cancel()
    {
        Waiting waiting(youTubeOptions());
        // Cancelled before any request, so the outcome is nullopt.
        waiting.listener.cancel();
        QTRY_VERIFY(waiting.done);
        QCOMPARE(waiting.outcome, std::nullopt);
        const auto late = waiting.send(get("/?code=late&state=" + ours()));
        QCOMPARE(late->status(), 200);
        // A later wait also yields nullopt, so the reply after the cancel was not kept.
        QCOMPARE(QCoro::waitFor(waiting.listener.reply(300s)), std::nullopt);
    }

    // The wait ends with none at its limit, not before.
    void timeLimit()
    {
        Waiting waiting(youTubeOptions());
        // The fake clock moves only by advance, so the limit is hit exactly. 299 s leave the
        // 300-second wait open, and one more second ends it, checked without waiting.
        waiting.clock.advance(299s);
        QVERIFY(!waiting.done);
        waiting.clock.advance(1s);
        QVERIFY(waiting.done);
        QCOMPARE(waiting.outcome, std::nullopt);
    }

    // Closing drops a connection that is still sending, ends the wait, and frees the port.
    void closeDropsConnections()
    {
        Waiting waiting(youTubeOptions());
        const quint16 port = waiting.listener.port();
        // A request line with no end, so the listener keeps waiting for the rest of it.
        RawRequest slow(port, "GET /?code=c");
        QTest::qWait(20);
        QVERIFY(!slow.closed);
        waiting.listener.close();
        QTRY_VERIFY(waiting.done);
        QCOMPARE(waiting.outcome, std::nullopt);
        QTRY_VERIFY(slow.closed);
        // The dropped connection receives no bytes, not even an error status.
        QVERIFY(slow.received.isEmpty());

        RawRequest after(port, get("/?code=c&state=" + ours()));
        QTRY_VERIFY(after.closed);
        // After close nothing listens on the port, so a new connection is refused.
        QCOMPARE(after.socket.error(), QAbstractSocket::ConnectionRefusedError);
    }

    // A listener that goes away while a flow waits on it ends that wait.
    void destroyingEndsTheWait()
    {
        test::FakeClock clock;
        auto listener = std::make_unique<LoopbackListener>(youTubeOptions(), clock);
        QVERIFY(listener->listen());
        bool done = false;
        // Starts as an empty map rather than nullopt, so the final check proves the destruction
        // set it. The callback's context is the application because the listener itself goes away.
        std::optional<Params> outcome = Params{};
        QCoro::connect(listener->reply(300s), QCoreApplication::instance(), [&](std::optional<Params> params) {
            outcome = std::move(params);
            done = true;
        });
        // Destroying the listener while the wait is pending must end that wait.
        listener.reset();
        QTRY_VERIFY(done);
        QCOMPARE(outcome, std::nullopt);
    }

    // Only the loopback address listens: the PC's network address refuses the port, to another
    // program on the PC and to another machine on its network alike.
    void notOnOtherAddresses_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("connects");

        // "pc" hosts the listener; "lan" is another machine on a network linked to it.
        QTest::newRow("the PC to its loopback address") << "pc" << "127.0.0.1" << true;
        QTest::newRow("the PC to its network address") << "pc" << "10.77.5.7" << false;
        QTest::newRow("another machine to the PC") << "lan" << "10.77.5.7" << false;
    }
    void notOnOtherAddresses()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, connects);
        // The PC, and another machine on its network.
        test::NetworkNamespaces namespaces;
        // Without the namespaces, for want of rights or tools, the test fails with the reason
        // rather than passing unchecked.
        if (!(namespaces.add("pc") && namespaces.add("lan")
              && namespaces.link("pc", "10.77.5.7/24", "lan", "10.77.5.8/24")))
            QFAIL(qPrintable("no network namespaces: " + namespaces.reason()));
        std::unique_ptr<Waiting> waiting;
        {
            // The listener is created while inside "pc", so its socket is bound in that namespace.
            test::InNamespace pc(namespaces.name("pc"));
            QVERIFY(pc.entered());
            waiting = std::make_unique<Waiting>(youTubeOptions());
        }
        QTcpSocket socket;
        {
            test::InNamespace there(namespaces.name(from));
            QVERIFY(there.entered());
            // The socket is created inside the namespace named by from.
            socket.connectToHost(QHostAddress(to), waiting->listener.port());
            QCOMPARE(socket.waitForConnected(5000), connects);
        }
        // The expected failure is a refusal, not a timeout: the machine is reachable, but nothing
        // listens there on that address.
        if (!connects)
            QCOMPARE(socket.error(), QAbstractSocket::ConnectionRefusedError);
    }

    void landingPage_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("text");

        QTest::newRow("signed in") << true << QStringLiteral("You're signed in to YouTube")
                                   << QStringLiteral("You can close this tab and go back to Beamup.");
        QTest::newRow("didn't finish") << false << QStringLiteral("Sign-in didn't finish")
                                       << QStringLiteral("Close this tab and try again in Beamup.");
    }
    void landingPage()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, heading);
        QFETCH(QString, text);

        // Both rows pass the success heading. The failure row expects its own heading, so on
        // failure the page must show its own heading instead of the one given.
        const QString page = QString::fromUtf8(LoopbackListener::landingPage(signedIn, QStringLiteral("You're signed in to YouTube")));
        QVERIFY(page.startsWith(QStringLiteral("<!DOCTYPE html>")));
        QVERIFY(page.contains(QStringLiteral("<title>Beamup</title>")));
        QVERIFY(page.contains(QStringLiteral("charset=\"utf-8\"")));
        // Fixed markup checked on every page: doctype, title, UTF-8 charset and the dark
        // background.
        QVERIFY(page.contains(QStringLiteral("background:#14161a")));
        QVERIFY2(page.contains(QStringLiteral("<h1>") + heading + QStringLiteral("</h1>")), qPrintable(page));
        QVERIFY(page.contains(QStringLiteral("<p>") + text + QStringLiteral("</p>")));
    }
};

QTEST_GUILESS_MAIN(TestLoopbackListener)
#include "test_loopback_listener.moc"
