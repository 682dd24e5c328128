// A whole broadcast driven through the application's controller with the real engine: a saved
// stream-key destination pointing at a real RTMP ingest, the built-in test picture and silence, a
// recording, and a stream key that never reaches the log; then one whose only destination the
// ingest drops, and one whose only ingest is down from the start.
#include "core/log.h"
#include "models/capture_device.h"
#include "models/destination_preset.h"
#include "platform/key_file_provider.h"
#include "services/ffmpeg/live_engine.h"
#include "services/platforms/custom_rtmp_connector.h"
#include "services/relay/relay_engine.h"
#include "services/store/secure_store.h"
#include "services/store/settings_store.h"
#include "state/app_controller.h"

#include "media_probe.h"
#include "no_camera_search.h"
#include "real_engine.h"
#include "rtmp_ingest_peer.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <QCoroTask>

using namespace beamup;
using namespace std::chrono_literals;

namespace {

// The test later searches the whole log for this exact string, so a long, distinctive value keeps
// a match from meaning anything but the key itself.
const QString kStreamKey = QStringLiteral("controller_e2e_stream_key_0123456789");
const QString kTitle = QStringLiteral("Controller Show");
// A second key, different from the first, so that bytes the ingest counts under it in
// onlyDestinationGoesAway come from that broadcast alone and not from the one before.
const QString kSecondKey = QStringLiteral("controller_e2e_second_key_9876543210");

} // namespace

// QtTest runs the private slots in declaration order, and they share one controller, one ingest
// and one set of stores: onlyDestinationGoesAway reuses the destination saved by
// broadcastToStreamKeyDestination, and onlyDestinationUnreachable relies on the ingest it left
// stopped.
class TestControllerRtmp : public QObject {
    Q_OBJECT

    std::unique_ptr<test::RealEngine> _real;
    // One ingest serves all three tests; it is stopped partway through onlyDestinationGoesAway and
    // never started again.
    test::RtmpIngestPeer _ingest;
    std::unique_ptr<RelayEngine> _engine;
    std::unique_ptr<SecureStore> _secure;
    std::unique_ptr<SettingsStore> _settings;
    std::unique_ptr<AppController> _controller;
    // Every URL the controller asks to open; it is checked to stay empty, since no step here needs
    // a browser.
    QList<QUrl> _opened;

private slots:
    // Built in dependency order: the engine, then the stores, then the controller, which takes
    // references to all of them.
    void initTestCase()
    {
        _real = std::make_unique<test::RealEngine>();
        // The RelayEngine below takes over the live engine that _real releases, and _real stays
        // alive for its home directory and bonding.
        QVERIFY(_ingest.start());

        // No relay: every destination gets its own direct upload.
        _engine = std::make_unique<RelayEngine>(
            _real->release(), nullptr, RelayEngine::BondedUrlMaker{}, [] { return false; }, [](bool) {},
            [](bool) {});

        // The stores live under the engine's home directory, the same root the recordings
        // directory is later checked to lie under.
        const QString stores = QDir(_real->home()).filePath(QStringLiteral("stores"));
        QVERIFY(QDir().mkpath(stores));
        std::vector<std::unique_ptr<SecretKeyProvider>> providers;
        providers.push_back(std::make_unique<KeyFileProvider>(QDir(stores).filePath(QStringLiteral("secrets.key"))));
        _secure = std::make_unique<SecureStore>(stores, std::move(providers));
        QCoro::Task<std::unique_ptr<SettingsStore>> opening = SettingsStore::open(stores);
        // waitFor runs the event loop until the store has opened; a null result means opening
        // failed, which the next line catches.
        _settings = QCoro::waitFor(std::move(opening));
        QVERIFY(_settings);

        // Records each URL and reports success without opening anything.
        auto opener = [this](QUrl url) -> QCoro::Task<bool> {
            _opened.append(url);
            co_return true;
        };
        // No platform connectors are passed, so the only destinations are stream-key ones made
        // through draftDestination.
        _controller = std::make_unique<AppController>(QList<PlatformConnector *>{}, *_engine, _real->bonding(), opener, *_secure,
                                                      *_settings, test::noCameraSearch());
    }

    // Stops a broadcast that a failed test left running, then tears down in reverse dependency
    // order.
    void cleanupTestCase()
    {
        if (_controller && _controller->status().phase != LivePhase::idle) {
            QCoro::Task<> stopping = _controller->stop();
            QCoro::waitFor(std::move(stopping));
        }
        _controller.reset();
        // Objects queued with deleteLater are destroyed here, while the engine they may refer to
        // still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        _engine.reset();
        _settings.reset();
        _secure.reset();
        _real.reset();
        // The ingest may already be stopped by onlyDestinationGoesAway.
        _ingest.stop();
    }

    void broadcastToStreamKeyDestination()
    {
        AppController &c = *_controller;
        // init must finish before the setters below; afterwards the controller is neither loading
        // nor in a fatal error.
        QCoro::Task<> initializing = c.init();
        QCoro::waitFor(std::move(initializing));
        QVERIFY(!c.loading());
        QVERIFY(!c.fatalError());

        const CaptureDevice camera = CaptureDevice::testPicture();
        QCoro::Task<> choosingCamera = c.setCamera(camera);
        QCoro::waitFor(std::move(choosingCamera));
        const CaptureDevice mic = CaptureDevice::silence();
        QCoro::Task<> choosingMic = c.setMicrophone(mic);
        QCoro::waitFor(std::move(choosingMic));
        const QString title = kTitle;
        QCoro::Task<> naming = c.setTitle(title);
        QCoro::waitFor(std::move(naming));
        const bool record = true;
        // With recording on, an mp4 is kept in the recordings directory, checked after stopping.
        QCoro::Task<> recording = c.setRecordEnabled(record);
        QCoro::waitFor(std::move(recording));

        // A stream-key destination for any other service, saved with the ingest's server address.
        std::unique_ptr<CustomRtmpConnector> draft = c.draftDestination(DestinationPreset::other());
        // The draft is not known to the controller until commitDestination.
        QVERIFY(draft);
        const QString id = draft->id();
        const QString key = kStreamKey;
        const std::optional<QString> label = QStringLiteral("Local ingest");
        const std::optional<QString> server = QStringLiteral("rtmp://127.0.0.1:%1/live").arg(_ingest.port());
        QCoro::Task<Result<void>> saving = draft->save(key, label, server);
        const Result<void> saved = QCoro::waitFor(std::move(saving));
        QVERIFY2(saved, saved ? "" : qPrintable(saved.error().toString()));
        QCOMPARE(CustomRtmpConnector::joinUrl(draft->url().value_or(QString()), kStreamKey),
                 _ingest.publishUrl(kStreamKey));
        // The raw pointer goes to the controller through commitDestination; this test no longer
        // deletes it.
        CustomRtmpConnector *destination = draft.release();
        QCoro::Task<Result<void>> committing = c.commitDestination(destination);
        QVERIFY(QCoro::waitFor(std::move(committing)));
        const bool on = true;
        QCoro::Task<Result<void>> enabling = c.toggleDestination(id, on);
        QCoro::waitFor(std::move(enabling));
        QCOMPARE(c.enabled(), QStringList{id});
        QCOMPARE(c.readyCount(), 1);
        QVERIFY2(c.canBeamup(), qPrintable(c.blockedReason().value_or(QStringLiteral("?"))));

        // Going live: the ingest receives the broadcast under the saved key.
        const QSet<QString> leftOut;
        // An empty set leaves no enabled destination out of the broadcast.
        QCoro::Task<> going = c.beamUp(leftOut);
        QCoro::waitFor(std::move(going));
        QVERIFY2(!c.notice(), qPrintable(c.notice().value_or(QString())));
        QCOMPARE(c.status().phase, LivePhase::live);
        QCOMPARE(c.liveDestinations().size(), 1);
        QVERIFY(_ingest.receives(kStreamKey, 200'000, 15000));
        // After a first 200,000 bytes, a further 100,000 beyond the current count shows the stream
        // keeps flowing.
        QVERIFY(_ingest.receives(kStreamKey, _ingest.bytesReceived(kStreamKey) + 100'000, 10000));
        QTRY_VERIFY_WITH_TIMEOUT(test::MediaProbe::duration(_ingest.recordedFile(kStreamKey)) > 5, 15000);

        // Ending: the engine stops and the recording is kept.
        QCoro::Task<> stopping = c.stop();
        QCoro::waitFor(std::move(stopping));
        QTRY_COMPARE_WITH_TIMEOUT(c.status().phase, LivePhase::idle, 10000);
        QVERIFY(!c.starting());

        // The ingest's copy has an audio stream even though the microphone is silence.
        QCOMPARE(test::MediaProbe::streamTypes(_ingest.recordedFile(kStreamKey)), (QStringList{"video", "audio"}));
        const QDir recordings(LiveEngine::recordingsDir());
        QVERIFY(recordings.absolutePath().startsWith(QDir(_real->home()).absolutePath()));
        // Retried, since the recording file may appear only after stop has returned.
        QTRY_COMPARE_WITH_TIMEOUT(recordings.entryList({QStringLiteral("*.mp4")}, QDir::Files).size(), 1, 10000);
        const QString file = recordings.filePath(recordings.entryList({QStringLiteral("*.mp4")}, QDir::Files).first());
        QVERIFY2(QFileInfo(file).fileName().startsWith(kTitle), qPrintable(file));
        QCOMPARE(test::MediaProbe::streamTypes(file), (QStringList{"video", "audio"}));
        QVERIFY(test::MediaProbe::duration(file) > 3);

        // The key was never written to the log, alone or as part of the push address.
        const QString log = Log::dump();
        // A non-empty log keeps the absence checks below from passing vacuously.
        QVERIFY(!log.isEmpty());
        // The push address contains the key, so this check covers the address too.
        QVERIFY(!log.contains(kStreamKey));
        QVERIFY(_opened.isEmpty());
    }

    // The only destination's ingest goes away while live: the destination says that nothing gets
    // through and that it carries on by itself once the connection is back, while the broadcast
    // runs on, recording, until the user ends it.
    void onlyDestinationGoesAway()
    {
        AppController &c = *_controller;
        // The destination saved in the previous test is still there.
        QCOMPARE(c.customConnectors().size(), 1);
        CustomRtmpConnector *destination = c.customConnectors().first();
        const QString key = kSecondKey;
        const std::optional<QString> label = QStringLiteral("Local ingest");
        const std::optional<QString> server = QStringLiteral("rtmp://127.0.0.1:%1/live").arg(_ingest.port());
        // Re-saving the same destination with the second key; the bytes checked below are counted
        // under it.
        QCoro::Task<Result<void>> saving = destination->save(key, label, server);
        QVERIFY(QCoro::waitFor(std::move(saving)));
        QVERIFY2(c.canBeamup(), qPrintable(c.blockedReason().value_or(QStringLiteral("?"))));
        const QDir recordings(LiveEngine::recordingsDir());
        // Recordings already present, so the one this broadcast makes can be found by difference.
        const QStringList kept = recordings.entryList({QStringLiteral("*.mp4")}, QDir::Files);

        const QSet<QString> leftOut;
        QCoro::Task<> going = c.beamUp(leftOut);
        QCoro::waitFor(std::move(going));
        QCOMPARE(c.status().phase, LivePhase::live);
        QVERIFY(_ingest.receives(kSecondKey, 200'000, 15000));
        QVERIFY(!c.reachesNobody());

        // The ingest stops mid-broadcast and stays down, which is also the starting state of
        // onlyDestinationUnreachable.
        _ingest.stop();
        // Within five seconds the destination is held up rather than removed; the list still has
        // one entry.
        QTRY_COMPARE_WITH_TIMEOUT(c.liveDestinations().first().phase, DestinationPhase::heldUp, 5000);
        QCOMPARE(c.liveDestinations().size(), 1);
        QCOMPARE(c.liveDestinations().first().message,
                 std::optional<QString>("Nothing is getting through to Local ingest right now. It carries on by itself once the "
                                        "connection is back; after a minute without it, Local ingest is dropped."));

        // The encoder goes on for the recording.
        QStringList recording = recordings.entryList({QStringLiteral("*.mp4")}, QDir::Files);
        for (const QString &file : kept)
            recording.removeAll(file);
        QCOMPARE(recording.size(), 1);
        const QString file = recordings.filePath(recording.first());
        const qint64 size = QFileInfo(file).size();
        // The file growing by over 100,000 bytes with no ingest shows the encoder still writes the
        // recording.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(file).size() > size + 100'000, 10000);
        QCOMPARE(c.status().phase, LivePhase::live);

        QCoro::Task<> stopping = c.stop();
        QCoro::waitFor(std::move(stopping));
        QTRY_COMPARE_WITH_TIMEOUT(c.status().phase, LivePhase::idle, 10000);
        // Exactly one recording more than before this broadcast.
        QTRY_COMPARE_WITH_TIMEOUT(recordings.entryList({QStringLiteral("*.mp4")}, QDir::Files).size(), kept.size() + 1,
                                  10000);
        QCOMPARE(test::MediaProbe::streamTypes(file), (QStringList{"video", "audio"}));
        QVERIFY2(test::MediaProbe::duration(file) > 1, qPrintable(QString::number(test::MediaProbe::duration(file))));
    }

    // The only destination's ingest is down before the broadcast starts: the same, from the start.
    void onlyDestinationUnreachable()
    {
        AppController &c = *_controller;
        // Going live is still allowed with the ingest down, so reachability is only found out
        // after starting.
        QVERIFY2(c.canBeamup(), qPrintable(c.blockedReason().value_or(QStringLiteral("?"))));

        const QSet<QString> leftOut;
        QCoro::Task<> going = c.beamUp(leftOut);
        QCoro::waitFor(std::move(going));
        // The broadcast stays live even though it reaches nobody, which can take up to twenty
        // seconds to show.
        QTRY_VERIFY_WITH_TIMEOUT(c.reachesNobody(), 20000);
        QCOMPARE(c.status().phase, LivePhase::live);
        // Told why: the send queue never reached it.
        QTRY_COMPARE_WITH_TIMEOUT(c.liveDestinations().first().message,
                                  std::optional<QString>("Beamup couldn't reach the server of Local ingest, or it didn't answer as a "
                                                         "streaming server does. Check its server address. It stays off until "
                                                         "your next broadcast."),
                                  5000);
        // The failure is reported on the destination only, with no notice from the controller.
        QVERIFY(!c.notice());

        QCoro::Task<> stopping = c.stop();
        QCoro::waitFor(std::move(stopping));
        QTRY_COMPARE_WITH_TIMEOUT(c.status().phase, LivePhase::idle, 10000);
    }
};

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestControllerRtmp)
#include "test_controller_rtmp.moc"
