// Facebook from sign-in to the end of a broadcast, through the application's controller with the
// real engine: the device login against a local stand-in of the Graph API, the profile and one
// Page chosen, a live video made on each whose push address points at a local RTMP ingest, real
// FFmpeg received there under both keys, both shown live, viewers' comments and the viewer count
// reaching the controller, and both live videos ended. No token and no key reaches the log.
#include "core/app_config.h"
#include "core/log.h"
#include "services/platforms/facebook_connector.h"
#include "state/app_controller.h"

#include "controller_rig.h"
#include "facebook_peer.h"
#include "task_await.h"

#include <QTest>

#include <QCoroTask>

using namespace beamup;

namespace {

const QString kTitle = QStringLiteral("Supercell over the Caprock");
const QString kPage = QStringLiteral("201");

} // namespace

class TestFacebookRtmp : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ControllerRig> _rig;
    std::unique_ptr<test::FacebookPeer> _facebook;
    std::unique_ptr<FacebookConnector> _connector;

private slots:
    void initTestCase()
    {
        _rig = std::make_unique<test::ControllerRig>();
        QVERIFY(_rig->start());

        // Live videos push to the local ingest; the sign-in polls every second.
        test::FacebookPeer::Options options;
        options.deviceInterval = 1;
        options.ingest = _rig->ingest().publishUrl(QString());
        _facebook = std::make_unique<test::FacebookPeer>(options);
        AppConfig::load({.builtIns = {{QStringLiteral("FACEBOOK_AUTOMATIC"), QStringLiteral("true")},
                                      {QStringLiteral("META_APP_ID"), options.appId},
                                      {QStringLiteral("META_CLIENT_TOKEN"), options.clientToken}},
                         .candidatePaths = {}});

        _connector = std::make_unique<FacebookConnector>(
            _rig->secure(), Clock::system(),
            FacebookEndpoints{.graph = _facebook->graphUrl(), .web = _facebook->webUrl()});
        QVERIFY(_rig->build({_connector.get()}));
    }

    void cleanupTestCase()
    {
        if (_rig)
            _rig->finish();
        _connector.reset();
        _rig.reset();
        _facebook.reset();
        AppConfig::resetForTests();
    }

    void signInGoLiveAndEnd()
    {
        AppController &c = _rig->controller();
        test::RtmpIngestPeer &ingest = _rig->ingest();
        QCOMPARE(c.connectors(), QList<PlatformConnector *>{_connector.get()});
        QCOMPARE(_connector->status(), ConnectionStatus::disconnected);

        // Sign-in: the code shows until the user agreed on Facebook's page (the second poll).
        _facebook->setPolls({test::FacebookPeer::Poll::pending, test::FacebookPeer::Poll::granted});
        bool codeShown = false;
        QObject::connect(_connector.get(), &PlatformConnector::authPromptChanged, this, [&] {
            const auto prompt = _connector->authPrompt();
            codeShown = codeShown || (prompt && std::get<DeviceCodePrompt>(*prompt).userCode == _facebook->options().userCode);
        });
        const Result<void> signedIn = test::await(c.connect(_connector.get()), 15000);
        QVERIFY2(signedIn, qPrintable(signedIn ? QString() : signedIn.error().toString()));
        QVERIFY(codeShown);
        QCOMPARE(_connector->status(), ConnectionStatus::connected);
        QCOMPARE(c.enabled(), QStringList{QStringLiteral("facebook_api")});

        // The profile and one Page.
        test::await(_connector->setSelected({FacebookConnector::kProfile, kPage}), test::kStoreWait);
        QCOMPARE(_connector->accountLabel(), std::optional<QString>(QStringLiteral("2 places")));
        _rig->prepare(kTitle);
        QVERIFY2(c.canBeamup(), qPrintable(c.blockedReason().value_or(QStringLiteral("?"))));

        // Facebook counts viewers from the start and shows a live video live once its stream
        // arrives at the ingest.
        QObject::connect(_facebook.get(), &test::FacebookPeer::requestReceived, this, [&] {
            for (const test::FacebookPeer::LiveVideo &video : _facebook->videos()) {
                if (video.ended)
                    continue;
                if (video.views == 0)
                    _facebook->setViews(video.id, video.target == FacebookConnector::kProfile ? 5 : 7);
                if (video.status != u"LIVE" && ingest.bytesReceived(video.streamKey) > 0)
                    _facebook->setStatus(video.id, QStringLiteral("LIVE"));
            }
        });
        test::await(c.beamUp(), 30000);
        QVERIFY2(!c.notice(), qPrintable(c.notice().value_or(QString())));
        QCOMPARE(c.status().phase, LivePhase::live);

        // A public live video on the profile and one on the Page, both received by the ingest.
        const QList<test::FacebookPeer::LiveVideo> videos = _facebook->videos();
        QCOMPARE(videos.size(), 2);
        QCOMPARE(videos.at(0).target, FacebookConnector::kProfile);
        QCOMPARE(videos.at(0).askedPrivacy, QStringLiteral("EVERYONE"));
        QCOMPARE(videos.at(1).target, kPage);
        for (const test::FacebookPeer::LiveVideo &video : videos) {
            QCOMPARE(video.title, kTitle);
            QVERIFY2(ingest.receives(video.streamKey, 200'000, 15000), qPrintable(video.target));
        }
        QCOMPARE(c.liveDestinations().size(), 2);
        QCOMPARE(c.liveDestinations().at(0).label, QStringLiteral("Facebook"));
        QCOMPARE(c.liveDestinations().at(1).label, QStringLiteral("Plains Storm Chasers"));

        // Both shown live; the profile's audience is seen to be public.
        QTRY_VERIFY_WITH_TIMEOUT(std::ranges::all_of(c.liveDestinations(),
                                                     [](const LiveDestination &d) { return d.phase == DestinationPhase::live; }),
                                 20000);
        QVERIFY(_connector->profilePublic());

        // Both places' viewers, added up, and each place's comments, named by place.
        const ViewerCount twelve{QStringLiteral("facebook_api"), 12, QStringLiteral("facebook")};
        QTRY_VERIFY_WITH_TIMEOUT(c.viewers().contains(twelve), 10000);
        _facebook->addComment(videos.at(0).id, QStringLiteral("Alex Rivers"), QStringLiteral("Wall cloud to your west!"));
        _facebook->addComment(videos.at(1).id, std::nullopt, QStringLiteral("  <b>Stay safe</b>  "));
        const QList<ChatMessage> expected{
            ChatMessage::comment(QStringLiteral("facebook"), QStringLiteral("Alex Rivers"),
                                 QStringLiteral("Wall cloud to your west!"), QStringLiteral("Dana Storm (profile)")),
            ChatMessage::comment(QStringLiteral("facebook"), QString(), QStringLiteral("<b>Stay safe</b>"),
                                 QStringLiteral("Plains Storm Chasers")),
        };
        QTRY_COMPARE_WITH_TIMEOUT(c.chat().size(), 2, 10000);
        for (const ChatMessage &message : expected)
            QVERIFY2(c.chat().contains(message), qPrintable(message.text));
        QVERIFY(ingest.receives(videos.at(1).streamKey, ingest.bytesReceived(videos.at(1).streamKey) + 100'000, 10000));

        // The end: both live videos ended on Facebook, the viewers gone, and nothing asks
        // Facebook any more.
        test::await(c.stop(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(c.status().phase, LivePhase::idle, 10000);
        for (const test::FacebookPeer::LiveVideo &video : videos)
            QVERIFY2(_facebook->video(video.id)->ended, qPrintable(video.target));
        QVERIFY(c.viewers().isEmpty());
        const qsizetype asked = _facebook->requests().size();
        QTest::qWait(3500);
        QCOMPARE(_facebook->requests().size(), asked);

        const QString log = Log::dump();
        QVERIFY(log.contains(QStringLiteral("[facebook] connected as Dana Storm")));
        for (const test::FacebookPeer::LiveVideo &video : videos) {
            QVERIFY2(!log.contains(video.streamKey), qPrintable(video.target));
            QVERIFY2(!log.contains(video.token), qPrintable(video.target));
        }
    }
};

QTEST_GUILESS_MAIN(TestFacebookRtmp)
#include "test_facebook_rtmp.moc"
