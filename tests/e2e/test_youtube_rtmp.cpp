// A YouTube broadcast through the application's controller with the real engine: YouTube signed
// in against the Google stand-in, whose live streams ingest at a real local RTMP ingest; the
// broadcast goes live there under the key the stand-in handed out, YouTube shows it live and its
// viewers and its chat (from a gRPC stand-in of YouTube's streaming chat call) reach the
// controller, and the end completes the broadcast on YouTube and closes the chat call.
#include "core/app_config.h"
#include "core/log.h"
#include "services/platforms/youtube_connector.h"
#include "state/app_controller.h"

#include "chat_bytes.h"
#include "chat_grpc_peer.h"
#include "controller_rig.h"
#include "google_peer.h"
#include "sign_in_browser.h"

#include <QTest>

#include <QCoroTask>

using namespace beamup;
using namespace std::chrono_literals;

namespace {

const QString kTitle = QStringLiteral("Hail core on the interstate");

} // namespace

class TestYouTubeRtmp : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ControllerRig> _rig;
    test::ChatGrpcPeer _chat;
    std::unique_ptr<test::GooglePeer> _google;
    test::SignInBrowser _browser;
    std::unique_ptr<YouTubeConnector> _youtube;

private slots:
    void initTestCase()
    {
        _rig = std::make_unique<test::ControllerRig>();
        QVERIFY(_rig->start());
        test::RtmpIngestPeer &ingest = _rig->ingest();
        // Any live chat streams one viewer's comment, then stays open.
        const QByteArray comment = test::ChatBytes::page(
            {test::ChatBytes::text(QStringLiteral("c1"), QStringLiteral("Rotation to your north!"), QStringLiteral("Dana"))});
        QVERIFY(_chat.start({.token = QString(),
                             .calls = {{QStringLiteral("*"), QJsonArray{QJsonArray{test::ChatGrpcPeer::page(comment),
                                                                                   test::ChatGrpcPeer::hold()}}}}}));

        // YouTube's live streams ingest at the local RTMP ingest, and are active while it receives.
        test::GooglePeer::Options google;
        google.ingestionAddress = QStringLiteral("rtmp://127.0.0.1:%1/live").arg(ingest.port());
        google.rtmpsIngestionAddress = std::nullopt;
        _google = std::make_unique<test::GooglePeer>(google);
        _google->setIngestProbe([&ingest](const test::GooglePeer::LiveStream &stream) {
            return ingest.bytesReceived(stream.streamName) > 0;
        });
        AppConfig::load({.builtIns = {{QStringLiteral("GOOGLE_CLIENT_ID"), google.clientId},
                                      {QStringLiteral("GOOGLE_CLIENT_SECRET"), *google.clientSecret}},
                         .candidatePaths = {}});

        // YouTube's waits, short: the broadcast is confirmed and its viewers read within seconds.
        YouTubeConnector::Timings timings;
        timings.confirmPause = 250ms;
        timings.confirmLimit = 40s;
        timings.firstViewerPoll = 500ms;
        timings.viewerPoll = 1s;
        GoogleEndpoints endpoints = _google->endpoints();
        endpoints.chat = _chat.url();
        _youtube = std::make_unique<YouTubeConnector>(
            _browser.opener(), _rig->secure(),
            YouTubeConnector::Options{.clock = &Clock::system(), .timings = timings, .endpoints = endpoints});
        QVERIFY(_rig->build({_youtube.get()}));
    }

    void cleanupTestCase()
    {
        if (_rig)
            _rig->finish();
        _youtube.reset();
        _rig.reset();
        _chat.stop();
        AppConfig::resetForTests();
    }

    void broadcastToYouTube()
    {
        AppController &c = _rig->controller();
        _rig->prepare(kTitle);

        // Signing in through the browser switches YouTube on.
        QCOMPARE(c.connectors().value(0), _youtube.get());
        QCoro::Task<Result<void>> signingIn = c.connect(_youtube.get());
        const Result<void> signedIn = QCoro::waitFor(std::move(signingIn));
        QVERIFY2(signedIn, qPrintable(signedIn ? QString() : signedIn.error().toString()));
        QCOMPARE(_youtube->status(), ConnectionStatus::connected);
        QCOMPARE(_youtube->accountLabel(), QStringLiteral("Storm Chasers Live"));
        QCOMPARE(c.enabled(), QStringList{QStringLiteral("youtube")});
        QVERIFY2(c.canBeamup(), qPrintable(c.blockedReason().value_or(QStringLiteral("?"))));

        // Going live: the ingest receives the broadcast under the key of the stream YouTube made,
        // and YouTube shows it live.
        QCoro::Task<> going = c.beamUp({});
        QCoro::waitFor(std::move(going));
        QVERIFY2(!c.notice(), qPrintable(c.notice().value_or(QString())));
        QCOMPARE(c.status().phase, LivePhase::live);
        QCOMPARE(_google->streams().size(), 1);
        const QString key = _google->streams().first().streamName;
        QVERIFY(_rig->ingest().receives(key, 100'000, 15000));
        QCOMPARE(_google->broadcasts().size(), 1);
        const test::GooglePeer::LiveBroadcast broadcast = _google->broadcasts().first();
        QCOMPARE(broadcast.title(), kTitle);
        QCOMPARE(broadcast.boundStreamId, _google->streams().first().id);
        QTRY_COMPARE_WITH_TIMEOUT(c.liveDestinations().value(0).phase, DestinationPhase::live, 20000);
        QCOMPARE(_google->broadcast(broadcast.id)->lifeCycleStatus, QStringLiteral("live"));

        // The viewers YouTube counts reach the controller.
        _google->setViewers(broadcast.id, QStringLiteral("12"));
        const ViewerCount twelve{.connectorId = QStringLiteral("youtube"), .count = 12, .kind = QStringLiteral("youtube")};
        QTRY_VERIFY_WITH_TIMEOUT(c.viewers().contains(twelve), 10000);
        // So does the chat.
        QVERIFY(c.hasChat());
        const ChatMessage comment = ChatMessage::comment(QStringLiteral("youtube"), QStringLiteral("Dana"),
                                                         QStringLiteral("Rotation to your north!"));
        QTRY_VERIFY_WITH_TIMEOUT(c.chat().contains(comment), 10000);
        QCOMPARE(_chat.events(QStringLiteral("call")).value(0).value(QStringLiteral("request")).toString(),
                 QString::fromLatin1(encodeChatRequest(QStringLiteral("chat-") + broadcast.id, std::nullopt).toHex()));

        // The end completes the broadcast on YouTube.
        QCoro::Task<> stopping = c.stop();
        QCoro::waitFor(std::move(stopping));
        QTRY_COMPARE_WITH_TIMEOUT(c.status().phase, LivePhase::idle, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(_google->broadcast(broadcast.id)->lifeCycleStatus, QStringLiteral("complete"), 10000);
        QVERIFY(_google->transitions().contains(broadcast.id + QStringLiteral(" complete")));
        QVERIFY(_google->deleted().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(_chat.events(QStringLiteral("cancelled")).size(), 1, 10000);

        // Neither the stream key nor a token reached the log.
        const QString log = Log::dump();
        QVERIFY(!log.contains(key));
        QVERIFY(!log.contains(_google->refreshTokens().last()));
    }
};

QTEST_GUILESS_MAIN(TestYouTubeRtmp)
#include "test_youtube_rtmp.moc"
