// A broadcast through the relay with real FFmpeg: the local relay service opens one session per
// picture shape, each session's upload reaches its own application of a real RTMP ingest, the
// destination states the relay reports become destination events, and every session is deleted
// when the broadcast ends and when a start fails.
#include "core/app_config.h"
#include "core/log.h"
#include "services/ffmpeg/live_engine.h"
#include "services/relay/relay_api.h"
#include "services/relay/relay_engine.h"

#include "real_engine.h"
#include "relay_peer.h"
#include "rtmp_ingest_peer.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

using namespace beamup;
using namespace std::chrono_literals;

namespace {

const QString kPassphrase = QStringLiteral("e2e-bonding-passphrase");

StreamTarget destination(const QString &name, bool upright)
{
    return StreamTarget(QStringLiteral("custom"), name,
                        QStringLiteral("rtmp://127.0.0.1:1/app/%1_stream_key_0123").arg(name.toLower()), upright);
}

// The size of each picture stream of the file: "1280x720".
QStringList videoOf(const QString &file)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v", "-show_entries",
                                            "stream=width,height", "-of", "csv=p=0:s=x", file});
    probe.waitForFinished(20000);
    return QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

class TestRelayBroadcast : public QObject {
    Q_OBJECT

    std::unique_ptr<test::RealEngine> _real;
    test::RtmpIngestPeer _ingest;
    std::unique_ptr<test::RelayPeer> _relayPeer;
    std::unique_ptr<HttpRelayApi> _relay;
    std::unique_ptr<RelayEngine> _engine;
    LiveEngine *_live = nullptr;
    bool _wantBonding = false;

    Result<void> start(QList<StreamTarget> targets)
    {
        // The smallest picture that shows each shape: a wide one 180 high, the upright one at its
        // own fixed size, at few frames a second.
        return test::RealEngine::started(_engine->start(3000, CaptureDevice::testPicture(), 10, 180,
                                                        CaptureDevice::silence(), std::nullopt, std::nullopt, targets));
    }

    void stop() { test::RealEngine::stopped(_engine->stop()); }

private slots:
    void initTestCase()
    {
        // No bonded receiver runs here: a bonded upload can't begin.
        _real = std::make_unique<test::RealEngine>(
            [](QString, int, PcBonder::LogLine) -> QCoro::Task<std::unique_ptr<PcBonder>> {
                co_return std::unique_ptr<PcBonder>();
            });
        _live = &_real->live();
        QVERIFY(_ingest.start());
        test::RelayPeer::Options options;
        options.publishBase = QStringLiteral("rtmp://127.0.0.1:%1/live").arg(_ingest.port());
        _relayPeer = std::make_unique<test::RelayPeer>(options);
        AppConfig config;
        config.relayUrl = _relayPeer->baseUrl();
        config.relaySecret = options.secret;
        _relay = HttpRelayApi::fromConfig(config, Clock::system());
        QVERIFY(_relay);
        _engine = std::make_unique<RelayEngine>(
            _real->release(), _relay.get(), RelayEngine::bondedUrl(kPassphrase), [this] { return _wantBonding; },
            [](bool) {}, [](bool) {});
    }

    void cleanup()
    {
        if (_live->status().phase != LivePhase::idle)
            stop();
    }

    void cleanupTestCase()
    {
        _engine.reset();
        _relay.reset();
        _real.reset();
        _ingest.stop();
    }

    void twoShapesThroughTwoSessions()
    {
        QSignalSpy failed(_engine.get(), &RelayEngine::targetFailed);
        QSignalSpy reconnecting(_engine.get(), &RelayEngine::targetReconnecting);
        QSignalSpy recovered(_engine.get(), &RelayEngine::targetRecovered);
        const QList<StreamTarget> targets{destination("Alpha", false), destination("Bravo", true),
                                          destination("Charlie", false)};

        QVERIFY(start(targets));
        QCOMPARE(_live->status().phase, LivePhase::live);

        // One session per shape, each with its destinations' own addresses in list order.
        const QList<test::RelayPeer::Session> sessions = _relayPeer->openSessions();
        QCOMPARE(sessions.size(), 2);
        QCOMPARE(sessions[0].id, QStringLiteral("s1"));
        QCOMPARE(sessions[0].destinations.size(), 2);
        QCOMPARE(sessions[0].destinations[0].url, targets[0].url);
        QCOMPARE(sessions[0].destinations[1].url, targets[2].url);
        QCOMPARE(sessions[1].destinations.size(), 1);
        QCOMPARE(sessions[1].destinations[0].url, targets[1].url);
        QVERIFY(!sessions[0].bonded && !sessions[1].bonded);

        // Each session's upload arrives at its own application of the ingest.
        QTRY_VERIFY_WITH_TIMEOUT(_ingest.bytesReceived(QStringLiteral("s1")) > 100'000
                                     && _ingest.bytesReceived(QStringLiteral("s2")) > 100'000,
                                 15000);

        // The relay's word on each destination becomes that destination's event.
        _relayPeer->setState(QStringLiteral("s1"), QStringLiteral("0"), QStringLiteral("live"));
        _relayPeer->setState(QStringLiteral("s1"), QStringLiteral("1"), QStringLiteral("reconnecting"));
        QTRY_COMPARE_WITH_TIMEOUT(reconnecting.count(), 1, 6000);
        QCOMPARE(reconnecting.at(0).at(0).toInt(), 2);
        _relayPeer->setState(QStringLiteral("s1"), QStringLiteral("1"), QStringLiteral("live"));
        QTRY_COMPARE_WITH_TIMEOUT(recovered.count(), 1, 6000);
        QCOMPARE(recovered.at(0).at(0).toInt(), 2);
        _relayPeer->setState(QStringLiteral("s2"), QStringLiteral("0"), QStringLiteral("failed"));
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 6000);
        QCOMPARE(failed.at(0).at(0).toInt(), 1);
        QCOMPARE(reconnecting.count() + recovered.count(), 2);

        stop();
        QCOMPARE(_live->status(), LiveStatus::idle());
        QTRY_COMPARE_WITH_TIMEOUT(_relayPeer->deletedSessions(), (QStringList{"s1", "s2"}), 5000);
        QVERIFY(_relayPeer->openSessions().isEmpty());

        // The landscape session got the wide picture, the upright one the tall picture.
        QCOMPARE(videoOf(_ingest.recordedFile(QStringLiteral("s1"))), QStringList{"320x180"});
        QCOMPARE(videoOf(_ingest.recordedFile(QStringLiteral("s2"))), QStringList{"720x1280"});
        const QString log = Log::dump();
        for (const StreamTarget &target : targets)
            QVERIFY(!log.contains(target.url.section(u'/', -1)));
        QVERIFY(!log.contains(_relayPeer->options().secret));
    }

    void failedStartDeletesItsSessions()
    {
        _wantBonding = true;
        const auto bondingOff = qScopeGuard([this] { _wantBonding = false; });
        const QStringList before = _relayPeer->deletedSessions();

        const Result<void> result = start({destination("Delta", false), destination("Echo", true)});
        QVERIFY(!result);
        QCOMPARE(result.error().message, QStringLiteral("Couldn't reach the Beamup relay."));
        QTRY_COMPARE_WITH_TIMEOUT(_relayPeer->deletedSessions().size(), before.size() + 2, 5000);
        QVERIFY(_relayPeer->openSessions().isEmpty());
        QVERIFY(!Log::dump().contains(kPassphrase));
    }
};

QTEST_GUILESS_MAIN(TestRelayBroadcast)
#include "test_relay_broadcast.moc"
