// The live chat's streaming call (gRPC over Qt's HTTP/2 client) against a gRPC server written with
// Python's grpcio: pages arrive while the call stays open, statuses come from the trailers (or
// alone), cancel and reset, TLS with an authority made by the test, and the time limits.
#include "services/platforms/youtube_chat.h"

#include "chat_bytes.h"
#include "chat_grpc_peer.h"
#include "fake_clock.h"
#include "loop_stall_watch.h"
#include "test_folders.h"
#include "youtube_fixture.h"

#include "core/app_config.h"
#include "core/log.h"

#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTest>

#include <memory>

using namespace beamup;
using namespace std::chrono_literals;
using test::ChatBytes;
using test::ChatGrpcPeer;

namespace {

const QString kChat = QStringLiteral("chat-7");
const QString kToken = QStringLiteral("chat-test-token");

// Statuses after which the chat gives the streaming call up for polling.
bool givesUp(int code) { return QList<int>{3, 5, 7, 8, 9, 12}.contains(code); }

// One open call and what it told.
struct Call {
    explicit Call(const QUrl &url, Clock &clock = Clock::system(), const QString &token = kToken,
                  const std::optional<QString> &pageToken = std::nullopt)
        : stream(youTubeChatOpener(url, clock)(kChat, pageToken, token))
    {
        QObject::connect(stream.get(), &YouTubeChatStream::page, stream.get(),
                         [this](const YouTubeChatPage &page) { pages.append(page); });
        QObject::connect(stream.get(), &YouTubeChatStream::finished, stream.get(), [this] { ended = stream->status(); });
    }

    std::unique_ptr<YouTubeChatStream> stream;
    QList<YouTubeChatPage> pages;
    std::optional<GrpcStatus> ended;
};

QJsonObject script(const QJsonArray &steps) { return {{kChat, QJsonArray{steps}}}; }

const QByteArray kFirst = ChatBytes::page({ChatBytes::text(QStringLiteral("m1"), QStringLiteral("first"))}, QStringLiteral("p1"));
const QByteArray kSecond = ChatBytes::page({ChatBytes::text(QStringLiteral("m2"), QStringLiteral("second"))}, QStringLiteral("p2"));

} // namespace

class TestYouTubeChatStream : public QObject {
    Q_OBJECT

private slots:
    void pagesArriveWhileTheCallStaysOpen()
    {
        ChatGrpcPeer peer;
        QVERIFY(peer.start({.calls = script({ChatGrpcPeer::expect(encodeChatRequest(kChat, QStringLiteral("p0"))),
                                             ChatGrpcPeer::page(kFirst), ChatGrpcPeer::sleep(400),
                                             ChatGrpcPeer::page(kSecond), ChatGrpcPeer::hold()})}));
        Call call(peer.url(), Clock::system(), kToken, QStringLiteral("p0"));
        QTRY_COMPARE_WITH_TIMEOUT(call.pages.size(), 1, 10000);
        QCOMPARE(call.pages[0].items[0].text, QStringLiteral("first"));
        QCOMPARE(call.pages[0].nextPageToken, QStringLiteral("p1"));
        QCOMPARE(peer.events(QStringLiteral("sent")).size(), 1); // the second is not sent yet
        QTRY_COMPARE_WITH_TIMEOUT(call.pages.size(), 2, 10000);
        QCOMPARE(call.pages[1].items[0].id, QStringLiteral("m2"));
        QTest::qWait(200);
        QVERIFY(!call.ended);

        const QList<QJsonObject> calls = peer.events(QStringLiteral("call"));
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].value(QStringLiteral("authorization")).toString(), QStringLiteral("Bearer ") + kToken);

        call.stream->cancel();
        QCOMPARE(call.ended->code, int(GrpcStatus::cancelled));
        QTRY_COMPARE_WITH_TIMEOUT(peer.events(QStringLiteral("cancelled")).size(), 1, 10000);
    }

    void endings_data()
    {
        QTest::addColumn<QJsonArray>("steps");
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("compressing");

        const auto page = ChatGrpcPeer::page(kFirst);
        QTest::newRow("pages, then the end") << QJsonArray{page, ChatGrpcPeer::page(kSecond)} << kToken << 2 << 0 << QString() << false;
        QTest::newRow("pages, then a status")
            << QJsonArray{page, ChatGrpcPeer::abort(7, QStringLiteral("100% gone: chat \u2713"))} << kToken << 1 << 7
            << QStringLiteral("100% gone: chat \u2713") << false;
        QTest::newRow("a status alone") << QJsonArray{ChatGrpcPeer::abort(5, QStringLiteral("no chat"))} << kToken << 0 << 5
                                        << QStringLiteral("no chat") << false;
        QTest::newRow("another token") << QJsonArray{page} << QStringLiteral("stale") << 0 << 16 << QStringLiteral("bad token") << false;
        QTest::newRow("a page that can't be read")
            << QJsonArray{ChatGrpcPeer::page(QByteArray("\xFA\x3E\x05\x0A", 4))} << kToken << 0 << 15
            << QStringLiteral("cut-off field") << false;
        QTest::newRow("an empty page") << QJsonArray{ChatGrpcPeer::page({})} << kToken << 1 << 0 << QString() << false;
        // A server that compresses with gzip whatever the client accepts; large pages, since
        // gzip leaves small ones as they are.
        const QString longText = QStringLiteral("Hail the size of golf balls near the school. ").repeated(40);
        QTest::newRow("a server that compresses")
            << QJsonArray{ChatGrpcPeer::page(ChatBytes::page({ChatBytes::text(QStringLiteral("m1"), longText)}, QStringLiteral("p1"))),
                          ChatGrpcPeer::page(ChatBytes::page({ChatBytes::text(QStringLiteral("m2"), longText)}, QStringLiteral("p2")))}
            << kToken << 2 << 0 << QString() << true;
    }

    void endings()
    {
        QFETCH(QJsonArray, steps);
        QFETCH(QString, token);
        QFETCH(bool, compressing);
        ChatGrpcPeer peer;
        QVERIFY(peer.start({.calls = script(steps), .compress = compressing}));
        Call call(peer.url(), Clock::system(), token);
        QTRY_VERIFY_WITH_TIMEOUT(call.ended.has_value(), 10000);
        QTEST(int(call.pages.size()), "pages");
        QTEST(call.ended->code, "code");
        QTEST(call.ended->message, "message");
    }

    // A page is taken up to the longest YouTube sends, its newest messages as many as a page of
    // YouTube's holds; a longer page, just or far longer, ends the call as one that can't be read.
    // Tens of thousands of messages in a page never hold the window's thread long.
    void pageSizes_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("taken");

        QTest::newRow("at the limit") << YouTubeChatPage::kLongest << true;
        QTest::newRow("a byte over") << YouTubeChatPage::kLongest + 1 << false;
        QTest::newRow("far over") << 4 * YouTubeChatPage::kLongest << false;
    }
    void pageSizes()
    {
        QFETCH(qsizetype, size);
        QFETCH(bool, taken);

        // Distinct short messages, then a field of no use to fill the page to its size.
        QByteArray page;
        int count = 0;
        for (; page.size() < size - 100; ++count)
            page += ChatBytes::page({ChatBytes::text(QStringLiteral("m%1").arg(count), QStringLiteral("hi"))});
        for (qsizetype length = size - page.size() - 2; length >= 0; --length) {
            proto::Writer filler;
            filler.bytes(5, QByteArray(length, 'x'));
            if (page.size() + filler.data().size() == size) {
                page += filler.data();
                break;
            }
        }
        QCOMPARE(page.size(), size);

        ChatGrpcPeer peer;
        QVERIFY(peer.start({.calls = script({ChatGrpcPeer::page(page), ChatGrpcPeer::hold()})}));
        test::LoopStallWatch stalls;
        Call call(peer.url());
        QTRY_VERIFY_WITH_TIMEOUT(!call.pages.isEmpty() || call.ended, 20000);
        QVERIFY2(stalls.longestHeld() < 100ms, qPrintable(QStringLiteral("%1 ms").arg(stalls.longestHeld().count() / 1000.0)));
        if (!taken) {
            QCOMPARE(call.ended->code, int(GrpcStatus::dataLoss));
            QCOMPARE(call.ended->message, QStringLiteral("message of %1 bytes").arg(size));
            return;
        }
        QVERIFY(count > 30000);
        const QList<YouTubeChatItem> &items = call.pages.first().items;
        QCOMPARE(items.size(), YouTubeChatPage::kMostItems);
        QCOMPARE(items.first().id, QStringLiteral("m%1").arg(count - YouTubeChatPage::kMostItems));
        QCOMPARE(items.last().id, QStringLiteral("m%1").arg(count - 1));
    }

    // Pages sent back to back, each of a couple of thousand messages, then a status: each page is
    // told in its turn, in order, then the status after the last; the window's thread is never
    // held long.
    void aBurstOfPages()
    {
        QJsonArray steps;
        for (int p = 0; p < 12; ++p) {
            QList<QByteArray> messages;
            for (int n = 0; n < YouTubeChatPage::kMostItems; ++n)
                messages.append(ChatBytes::text(QStringLiteral("p%1-m%2").arg(p).arg(n), QStringLiteral("hi")));
            steps.append(ChatGrpcPeer::page(ChatBytes::page(messages, QStringLiteral("t%1").arg(p))));
        }
        steps.append(ChatGrpcPeer::abort(14, QStringLiteral("going away")));
        ChatGrpcPeer peer;
        QVERIFY(peer.start({.calls = script(steps)}));
        test::LoopStallWatch stalls;
        Call call(peer.url());
        int pagesAtTheEnd = -1;
        QObject::connect(call.stream.get(), &YouTubeChatStream::finished, call.stream.get(),
                         [&] { pagesAtTheEnd = int(call.pages.size()); });
        QTRY_VERIFY_WITH_TIMEOUT(call.ended, 20000);
        QVERIFY2(stalls.longestHeld() < 100ms, qPrintable(QStringLiteral("%1 ms").arg(stalls.longestHeld().count() / 1000.0)));
        QCOMPARE(pagesAtTheEnd, 12);
        for (int p = 0; p < 12; ++p) {
            QCOMPARE(call.pages[p].nextPageToken, QStringLiteral("t%1").arg(p));
            QCOMPARE(call.pages[p].items.size(), YouTubeChatPage::kMostItems);
        }
        QCOMPARE(call.ended->code, 14);
    }

    // A server that goes away mid-call, and a port nothing listens on: the connection failed, which
    // is never taken as YouTube refusing the chat.
    void connectionFailures()
    {
        ChatGrpcPeer peer;
        QVERIFY(peer.start({.calls = script({ChatGrpcPeer::page(kFirst), ChatGrpcPeer::sleep(200), ChatGrpcPeer::reset()})}));
        Call reset(peer.url());
        QTRY_VERIFY_WITH_TIMEOUT(reset.ended.has_value(), 10000);
        QCOMPARE(reset.pages.size(), 1);
        QVERIFY2(!reset.ended->isOk() && !givesUp(reset.ended->code), qPrintable(reset.ended->toString()));

        Call refused(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(test::freeTcpPort())));
        QTRY_VERIFY_WITH_TIMEOUT(refused.ended.has_value(), 10000);
        QCOMPARE(refused.ended->code, int(GrpcStatus::unavailable));
    }

    void tls()
    {
        ChatGrpcPeer peer;
        QVERIFY(peer.start({.calls = script({ChatGrpcPeer::page(kFirst)}), .tls = true}));
        QVERIFY(peer.url().scheme() == u"https");
        {
            // Without the test authority the server is not trusted: nothing is sent.
            Call untrusted(peer.url());
            QTRY_VERIFY_WITH_TIMEOUT(untrusted.ended.has_value(), 10000);
            QCOMPARE(untrusted.ended->code, int(GrpcStatus::unavailable));
            QVERIFY(untrusted.pages.isEmpty());
            QVERIFY(peer.events(QStringLiteral("call")).isEmpty());
        }
        const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = before;
        trusting.addCaCertificates(peer.authority());
        QSslConfiguration::setDefaultConfiguration(trusting);
        Call trusted(peer.url());
        QTRY_VERIFY_WITH_TIMEOUT(trusted.ended.has_value(), 10000);
        QSslConfiguration::setDefaultConfiguration(before);
        QCOMPARE(trusted.ended->code, 0);
        QCOMPARE(trusted.pages.size(), 1);
    }

    // The limits run on the clock: no connection within 20 s, or nothing at all for the silence
    // limit once the call is open. A server sends no headers before its first message, so an open
    // call that is quiet from its start is as alive as one quiet after a page.
    void timeLimits()
    {
        test::FakeClock clock;
        // Takes the connection and never answers the TLS handshake.
        QTcpServer mute;
        QVERIFY(mute.listen(QHostAddress::LocalHost));
        Call unanswered(QUrl(QStringLiteral("https://127.0.0.1:%1").arg(mute.serverPort())), clock);
        QTRY_VERIFY(mute.hasPendingConnections());
        clock.advance(19s);
        QTest::qWait(50);
        QVERIFY(!unanswered.ended);
        clock.advance(1s);
        QVERIFY(unanswered.ended);
        QCOMPARE(unanswered.ended->code, int(GrpcStatus::unavailable));
        QCOMPARE(unanswered.ended->message, QStringLiteral("no connection within 20 s"));

        ChatGrpcPeer peer;
        QVERIFY(peer.start({.calls = script({ChatGrpcPeer::await(QStringLiteral("talk")), ChatGrpcPeer::page(kFirst),
                                             ChatGrpcPeer::hold()})}));
        Call quiet(peer.url(), clock);
        QTRY_COMPARE_WITH_TIMEOUT(peer.events(QStringLiteral("call")).size(), 1, 10000);
        QTest::qWait(50);
        clock.advance(179s);
        QTest::qWait(50);
        QVERIFY2(!quiet.ended, qPrintable(quiet.ended ? quiet.ended->toString() : QString()));
        peer.release(QStringLiteral("talk"));
        QTRY_COMPARE_WITH_TIMEOUT(quiet.pages.size(), 1, 10000);
        clock.advance(179s);
        QVERIFY(!quiet.ended);
        clock.advance(1s);
        QVERIFY(quiet.ended);
        QCOMPARE(quiet.ended->code, int(GrpcStatus::unavailable));
        QTRY_COMPARE_WITH_TIMEOUT(peer.events(QStringLiteral("cancelled")).size(), 1, 10000);
    }

    // A chat with nothing to say for the first five minutes of the broadcast stays on the
    // streaming call: its first message comes through it, and the list of messages is never polled.
    void connectorStreamsThroughAQuietStart()
    {
        const QString chatId = QStringLiteral("chat-quiet-1");
        ChatGrpcPeer peer;
        const QByteArray first = ChatBytes::page({ChatBytes::text(QStringLiteral("m1"), QStringLiteral("finally"))},
                                                 QStringLiteral("s-1"));
        const QJsonObject calls{{chatId, QJsonArray{QJsonArray{ChatGrpcPeer::await(QStringLiteral("talk")),
                                                               ChatGrpcPeer::page(first), ChatGrpcPeer::hold()}}}};
        QVERIFY(peer.start({.token = QString(), .calls = calls}));

        test::YouTubeFixture f;
        f.chatOpener = youTubeChatOpener(peer.url(), f.clock);
        const test::Begun begun = f.begin(BroadcastInfo{.title = QStringLiteral("Quiet"), .description = {}, .privateTest = false});
        f.peer.setLiveChatId(begun.id, chatId);
        QSignalSpy chat(begun.youtube.get(), &PlatformConnector::chatMessage);
        const qint64 logStart = Log::total();
        f.confirm(begun);

        // A second at a time; a call the connector opens meanwhile reaches the stand-in first, as
        // it does on a real network in far less than a second.
        for (int second = 0; second < 300; ++second) {
            f.settle();
            const auto opening = Log::since(logStart).join(u'\n').count(QStringLiteral("chat stream opening ("));
            QTRY_COMPARE_WITH_TIMEOUT(peer.events(QStringLiteral("call")).size(), opening, 10000);
            f.settle();
            f.clock.advance(1s);
        }
        f.settle();
        QVERIFY(chat.isEmpty());
        QCOMPARE(f.peer.requestsTo(QStringLiteral("/youtube/v3/liveChat/messages")).size(), 0);
        QVERIFY(!Log::since(logStart).join(u'\n').contains(QStringLiteral("chat falling back to polling")));
        // Nothing received for three minutes: one new call, no more.
        QCOMPARE(peer.events(QStringLiteral("call")).size(), 2);

        peer.release(QStringLiteral("talk"));
        QTRY_COMPARE_WITH_TIMEOUT(chat.size(), 1, 10000);
        QCOMPARE(chat.at(0).at(0).value<ChatMessage>().text, QStringLiteral("finally"));
        QCOMPARE(f.peer.requestsTo(QStringLiteral("/youtube/v3/liveChat/messages")).size(), 0);
        AppConfig::resetForTests();
    }

    // The connector reads a live broadcast's chat from the streaming call until YouTube refuses it,
    // then polls the list of messages from where the call stopped; each message is shown once.
    void connectorFallsBackToPolling()
    {
        const QString chatId = QStringLiteral("chat-live-1");
        ChatGrpcPeer peer;
        const QByteArray first = ChatBytes::page({ChatBytes::text(QStringLiteral("m1"), QStringLiteral("first")),
                                                  ChatBytes::message(QStringLiteral("m2"), 1, QStringLiteral("second"))},
                                                 QStringLiteral("s-1"));
        const QJsonObject calls{{chatId, QJsonArray{QJsonArray{ChatGrpcPeer::expect(encodeChatRequest(chatId, std::nullopt)),
                                                               ChatGrpcPeer::page(first), ChatGrpcPeer::sleep(300),
                                                               ChatGrpcPeer::abort(7, QStringLiteral("streaming not allowed"))}}}};
        QVERIFY(peer.start({.token = QString(), .calls = calls}));

        test::YouTubeFixture f;
        f.chatOpener = youTubeChatOpener(peer.url(), f.clock);
        const test::Begun begun = f.begin(BroadcastInfo{.title = QStringLiteral("Wall cloud"), .description = {}, .privateTest = false});
        f.peer.setLiveChatId(begun.id, chatId);
        for (const auto &[id, text, author] : {std::tuple{"m1", "first", "Ana"}, {"m2", "second", ""}, {"m3", "third", "Bo"}})
            f.peer.addChatMessage(chatId, test::GooglePeer::chatMessage(QString::fromLatin1(id), QString::fromLatin1(text),
                                                                        QString::fromLatin1(author)));
        QSignalSpy chat(begun.youtube.get(), &PlatformConnector::chatMessage);
        f.confirm(begun);

        QStringList shown;
        QTRY_COMPARE_WITH_TIMEOUT(chat.size(), 3, 15000);
        for (const QList<QVariant> &arguments : chat) {
            const auto message = arguments.at(0).value<ChatMessage>();
            shown.append(message.author + QStringLiteral(": ") + message.text);
        }
        QCOMPARE(shown, (QStringList{"Ana: first", "YouTube viewer: second", "Bo: third"}));
        const QList<QJsonObject> opened = peer.events(QStringLiteral("call"));
        QCOMPARE(opened.size(), 1);
        QVERIFY(opened[0].value(QStringLiteral("authorization")).toString().startsWith(QStringLiteral("Bearer ya29.access-")));
        const auto polled = f.peer.requestsTo(QStringLiteral("/youtube/v3/liveChat/messages"));
        QCOMPARE(polled.size(), 1);
        QVERIFY(polled[0].query().contains({QStringLiteral("pageToken"), QStringLiteral("s-1")}));
        QVERIFY(Log::dump().contains(QStringLiteral("[youtube] chat stream closed: status 7 (streaming not allowed)")));
        QVERIFY(!Log::dump().contains(QStringLiteral("ya29.")));
        AppConfig::resetForTests();
    }

    // The access token never goes out in the clear to another machine.
    void cleartextOnlyToLoopback()
    {
        Call call(QUrl(QStringLiteral("http://192.0.2.1:443")));
        QTRY_VERIFY(call.ended.has_value());
        QCOMPARE(call.ended->code, int(GrpcStatus::failedPrecondition));
    }
};

QTEST_GUILESS_MAIN(TestYouTubeChatStream)
#include "test_youtube_chat_stream.moc"
