// Twitch from sign-in to the end of a broadcast, through the application's controller with the
// real engine: the device login against a local stand-in of Twitch's OAuth and Helix API, the
// title set on the channel, the stream key the stand-in hands out pushed by real FFmpeg to a
// local RTMP ingest standing in for Twitch's, the stream confirmed live, its viewers shown, and
// the end. The key never reaches the log.
#include "core/app_config.h"
#include "core/log.h"
#include "services/platforms/twitch_connector.h"
#include "state/app_controller.h"

#include "controller_rig.h"
#include "twitch_peer.h"

#include <QTest>

#include <QCoroTask>

using namespace beamup;
using namespace std::chrono_literals;

namespace {

const QString kTitle = QStringLiteral("Supercell near Amarillo");

test::TwitchPeer::Options peerOptions()
{
    test::TwitchPeer::Options options;
    // The sign-in polls every second, so the test doesn't wait long in real time.
    options.deviceInterval = 1;
    options.streamKey = QStringLiteral("live_141981764_e2eKeyThatMustNeverBeLogged");
    return options;
}

} // namespace

class TestTwitchRtmp : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ControllerRig> _rig;
    test::TwitchPeer _twitch{peerOptions()};
    std::unique_ptr<TwitchConnector> _connector;

    template <typename T>
    T wait(QCoro::Task<T> task)
    {
        return QCoro::waitFor(std::move(task));
    }

private slots:
    void initTestCase()
    {
        _rig = std::make_unique<test::ControllerRig>();
        QVERIFY(_rig->start());
        AppConfig::load({.builtIns = {{QStringLiteral("TWITCH_CLIENT_ID"), _twitch.options().clientId}},
                         .candidatePaths = {}});
        _connector = std::make_unique<TwitchConnector>(_rig->secure(), Clock::system(),
                                                       TwitchEndpoints{.oauth = _twitch.oauthUrl(),
                                                                       .helix = _twitch.helixUrl(),
                                                                       .web = _twitch.webUrl(),
                                                                       .ingest = _rig->ingest().publishUrl(QString())});
        QVERIFY(_rig->build({_connector.get()}));
    }

    void cleanupTestCase()
    {
        if (_rig)
            _rig->finish();
        _connector.reset();
        _rig.reset();
        AppConfig::resetForTests();
    }

    void signInGoLiveAndEnd()
    {
        AppController &c = _rig->controller();
        test::RtmpIngestPeer &ingest = _rig->ingest();
        QCOMPARE(c.connectors(), QList<PlatformConnector *>{_connector.get()});
        QCOMPARE(_connector->status(), ConnectionStatus::disconnected);

        // Sign-in: the code is shown until the user agreed on Twitch's page (the second poll).
        _twitch.setPolls({test::TwitchPeer::Poll::pending, test::TwitchPeer::Poll::granted});
        bool codeShown = false;
        QObject::connect(_connector.get(), &PlatformConnector::authPromptChanged, this, [&] {
            const auto prompt = _connector->authPrompt();
            codeShown = codeShown || (prompt && std::get<DeviceCodePrompt>(*prompt).userCode == _twitch.options().userCode);
        });
        const Result<void> signedIn = wait(c.connect(_connector.get()));
        QVERIFY2(signedIn, qPrintable(signedIn ? QString() : signedIn.error().toString()));
        QVERIFY(codeShown);
        QCOMPARE(_connector->status(), ConnectionStatus::connected);
        QCOMPARE(_connector->accountLabel(), std::optional<QString>(QStringLiteral("StormChaser")));
        QCOMPARE(c.enabled(), QStringList{QStringLiteral("twitch_api")});

        _rig->prepare(kTitle);
        QVERIFY2(c.canBeamup(), qPrintable(c.blockedReason().value_or(QStringLiteral("?"))));

        // Going live: the title is set, the ingest receives the broadcast under the key Twitch
        // handed out, and Twitch shows the stream live once it arrives there.
        const QString key = _twitch.options().streamKey;
        QObject::connect(&_twitch, &test::TwitchPeer::requestReceived, this, [&](const QByteArray &path) {
            if (path == "/helix/streams" && ingest.bytesReceived(key) > 0)
                _twitch.setLive(true, 42);
        });
        wait(c.beamUp());
        QVERIFY2(!c.notice(), qPrintable(c.notice().value_or(QString())));
        QCOMPARE(_twitch.titles(), QStringList{kTitle});
        QCOMPARE(c.status().phase, LivePhase::live);
        QCOMPARE(c.liveDestinations().size(), 1);
        QVERIFY(ingest.receives(key, 200'000, 15000));

        // The destination is confirmed live and its viewers show.
        QTRY_COMPARE_WITH_TIMEOUT(c.liveDestinations().value(0).phase, DestinationPhase::live, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(c.viewers().size(), 1, 5000);
        QCOMPARE(c.viewers().first(), (ViewerCount{QStringLiteral("twitch_api"), 42, QStringLiteral("twitch")}));
        QVERIFY(ingest.receives(key, ingest.bytesReceived(key) + 100'000, 10000));

        // The end: the engine stops, the viewers go, and nothing asks Twitch any more.
        wait(c.stop());
        QTRY_COMPARE_WITH_TIMEOUT(c.status().phase, LivePhase::idle, 10000);
        QVERIFY(c.viewers().isEmpty());
        const qsizetype asked = _twitch.requestsFor("/helix/streams").size();
        QTest::qWait(500);
        QCOMPARE(_twitch.requestsFor("/helix/streams").size(), asked);

        const QString log = Log::dump();
        QVERIFY(log.contains(QStringLiteral("[twitch] connected as stormchaser")));
        QVERIFY(!log.contains(key));
    }
};

QTEST_GUILESS_MAIN(TestTwitchRtmp)
#include "test_twitch_rtmp.moc"
