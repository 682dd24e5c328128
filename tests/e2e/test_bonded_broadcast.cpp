// A relayed and bonded broadcast through the application's controller and the real engine with
// real FFmpeg: the relay stand-in opens a bonded session, the bonding worker spreads the SRT
// upload over two links (127.0.0.2 and 127.0.0.3) to the SRTLA receiver stand-in, which hands it
// to srt-live-transmit. The receiver's answer to the first registration is lost, and the broadcast
// still goes live. The live panel lists both links with their rates; when the first link drops
// mid-broadcast the upload goes on over the second, the panel shows the first as lost, and what
// arrived plays.
#include "core/app_config.h"
#include "core/log.h"
#include "models/capture_device.h"
#include "models/destination_preset.h"
#include "platform/key_file_provider.h"
#include "services/bonding/bonding.h"
#include "services/bonding/srtla_packet.h"
#include "services/ffmpeg/live_engine.h"
#include "services/platforms/custom_rtmp_connector.h"
#include "services/relay/relay_api.h"
#include "services/relay/relay_engine.h"
#include "services/store/secure_store.h"
#include "services/store/settings_store.h"
#include "state/app_controller.h"
#include "ui/bonding/bonding_view.h"
#include "ui/home/controller_views.h"

#include "media_probe.h"
#include "no_camera_search.h"
#include "quick_test_main.h"
#include "real_engine.h"
#include "relay_peer.h"
#include "srt_receiver_peer.h"
#include "srtla_receiver_peer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <QCoroTask>

Q_IMPORT_QML_PLUGIN(BeamupPlugin)

using namespace beamup;

namespace {

const QHostAddress kWifi(QStringLiteral("127.0.0.2"));
const QHostAddress kPhone(QStringLiteral("127.0.0.3"));
const QString kPassphrase = QStringLiteral("e2e0bonded0passphrase0123456789a");
const QString kStreamKey = QStringLiteral("bonded_e2e_stream_key_0123456789");

// Threads of this process named "bonding".
int bondingThreads()
{
    int found = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "bonding")
            ++found;
    }
    return found;
}

// The texts of the shown items of this name under `item`, in order.
void collectTexts(QQuickItem *item, const QString &name, QStringList &texts)
{
    if (!item->isVisible())
        return;
    if (item->objectName() == name)
        texts << item->property("text").toString();
    for (QQuickItem *child : item->childItems())
        collectTexts(child, name, texts);
}

QStringList shownTexts(QQuickItem *item, const QString &name)
{
    QStringList texts;
    collectTexts(item, name, texts);
    return texts;
}

} // namespace

class TestBondedBroadcast : public QObject {
    Q_OBJECT

    std::unique_ptr<test::RealEngine> _real;
    test::SrtReceiverPeer _srt;
    test::SrtlaReceiverPeer _receiver;
    std::unique_ptr<test::RelayPeer> _relayPeer;
    std::unique_ptr<HttpRelayApi> _relay;
    std::unique_ptr<RelayEngine> _engine;
    std::unique_ptr<SecureStore> _secure;
    std::unique_ptr<SettingsStore> _settings;
    std::unique_ptr<AppController> _controller;
    std::unique_ptr<ControllerViews> _views;
    std::unique_ptr<BondingView> _bondingView;
    std::unique_ptr<QQmlEngine> _qml;
    std::unique_ptr<QQuickWindow> _window;
    QStringList _bondingLog;

    // The live panel as the main screen shows it, over the controller's and bonding's views.
    QQuickItem *showLivePanel()
    {
        _qml = std::make_unique<QQmlEngine>();
        _qml->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(_qml.get());
        component.setData("import Beamup\nLivePanel { width: 520 }", QUrl());
        if (component.isError()) {
            qWarning() << component.errors();
            return nullptr;
        }
        QVariantMap properties{
            {QStringLiteral("broadcast"), QVariant::fromValue<QObject *>(&_views->broadcast)},
            {QStringLiteral("devices"), QVariant::fromValue<QObject *>(&_views->devices)},
            {QStringLiteral("choices"), QVariant::fromValue<QObject *>(&_views->choices)},
            {QStringLiteral("bonding"), QVariant::fromValue(static_cast<QObject *>(_bondingView.get()))}};
        QObject *made = component.createWithInitialProperties(properties);
        if (!made) {
            qWarning() << component.errors();
            return nullptr;
        }
        auto *panel = qobject_cast<QQuickItem *>(made);
        _window = std::make_unique<QQuickWindow>();
        _window->resize(520, 900);
        panel->setParentItem(_window->contentItem());
        panel->setParent(_window.get());
        _window->show();
        return panel;
    }

private slots:
    void initTestCase()
    {
        // The relay's bonded receiver is the stand-in on its own port; the SRT listener behind it
        // is srt-live-transmit with the bonded upload's passphrase and latency.
        QVERIFY(_srt.start(kPassphrase, RelayEngine::kBondedLatencyMs));
        QVERIFY(_receiver.start(_srt.port()));

        // The worker's links: a Wi-Fi and a phone, both on this PC's loopback.
        PcBonder::Options links;
        const QList<PcNetwork> networks{{QStringLiteral("Wi-Fi"), kWifi, false, QStringLiteral("lo")},
                                        {QStringLiteral("Phone (USB)"), kPhone, true, QStringLiteral("lo")}};
        links.networks = [networks]() -> QCoro::Task<Result<QList<PcNetwork>>> { co_return QList<PcNetwork>(networks); };
        const PcBonder::Starter starter = PcBonder::starter(links);
        _real = std::make_unique<test::RealEngine>([this, starter](QString host, int port, PcBonder::LogLine log) {
            return starter(std::move(host), port, [this, log](const QString &line) {
                _bondingLog << line;
                log(line);
            });
        });

        _relayPeer = std::make_unique<test::RelayPeer>();
        AppConfig config;
        config.relayUrl = _relayPeer->baseUrl();
        config.relaySecret = _relayPeer->options().secret;
        _relay = HttpRelayApi::fromConfig(config, Clock::system());
        QVERIFY(_relay);

        // As the program starts with bonding configured; the relay's receiver port is the
        // stand-in's.
        Bonding &bonding = _real->bonding();
        bonding.setSupported(true);
        const RelayEngine::BondedUrlMaker bondedUrl = RelayEngine::bondedUrl(kPassphrase);
        const QString fixedPort = QStringLiteral(":%1?").arg(RelayEngine::kBondedPort);
        const QString standInPort = QStringLiteral(":%1?").arg(_receiver.port());
        _engine = std::make_unique<RelayEngine>(
            _real->release(), _relay.get(),
            [bondedUrl, fixedPort, standInPort](const QString &publishUrl) {
                return bondedUrl(publishUrl).replace(fixedPort, standInPort);
            },
            [&bonding] { return bonding.bondingActive(); }, [&bonding](bool value) { bonding.setNotBonding(value); },
            [&bonding](bool value) { bonding.setSeparateUploads(value); });

        const QString stores = QDir(_real->home()).filePath(QStringLiteral("stores"));
        QVERIFY(QDir().mkpath(stores));
        std::vector<std::unique_ptr<SecretKeyProvider>> providers;
        providers.push_back(std::make_unique<KeyFileProvider>(QDir(stores).filePath(QStringLiteral("secrets.key"))));
        _secure = std::make_unique<SecureStore>(stores, std::move(providers));
        QCoro::Task<std::unique_ptr<SettingsStore>> opening = SettingsStore::open(stores);
        _settings = QCoro::waitFor(std::move(opening));
        QVERIFY(_settings);
        auto opener = [](QUrl) -> QCoro::Task<bool> { co_return false; };
        _controller = std::make_unique<AppController>(QList<PlatformConnector *>{}, *_engine, bonding, opener, *_secure,
                                                      *_settings, test::noCameraSearch());
        _views = std::make_unique<ControllerViews>(*_controller);
        AppController *controller = _controller.get();
        _bondingView = std::make_unique<BondingView>(bonding, [controller](bool on) {
            QCoro::connect(controller->setBondingEnabled(on), controller, [] {});
        });
    }

    void cleanupTestCase()
    {
        if (_controller && _controller->status().phase != LivePhase::idle) {
            QCoro::Task<> stopping = _controller->stop();
            QCoro::waitFor(std::move(stopping));
        }
        _window.reset();
        _qml.reset();
        _bondingView.reset();
        _views.reset();
        _controller.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        _engine.reset();
        _relay.reset();
        _settings.reset();
        _secure.reset();
        _real.reset();
        _srt.stop();
    }

    void bondedOverTwoLinksGoesOnWhenOneDrops()
    {
        AppController &c = *_controller;
        QCoro::Task<> initializing = c.init();
        QCoro::waitFor(std::move(initializing));
        QVERIFY(!c.fatalError());
        QVERIFY(c.bondingEnabled());
        QCoro::Task<> choosingCamera = c.setCamera(CaptureDevice::testPicture());
        QCoro::waitFor(std::move(choosingCamera));
        QCoro::Task<> choosingMic = c.setMicrophone(CaptureDevice::silence());
        QCoro::waitFor(std::move(choosingMic));
        const QString title = QStringLiteral("Bonded Show");
        QCoro::Task<> naming = c.setTitle(title);
        QCoro::waitFor(std::move(naming));

        // A stream-key destination; the relay takes the upload for it.
        std::unique_ptr<CustomRtmpConnector> draft = c.draftDestination(DestinationPreset::other());
        QVERIFY(draft);
        const QString id = draft->id();
        const QString key = kStreamKey;
        const std::optional<QString> label = QStringLiteral("Storm channel");
        const std::optional<QString> server = QStringLiteral("rtmp://127.0.0.1:1/live");
        QCoro::Task<Result<void>> saving = draft->save(key, label, server);
        const Result<void> saved = QCoro::waitFor(std::move(saving));
        QVERIFY2(saved, saved ? "" : qPrintable(saved.error().toString()));
        QCoro::Task<Result<void>> committing = c.commitDestination(draft.release());
        QVERIFY(QCoro::waitFor(std::move(committing)));
        const bool on = true;
        QCoro::Task<Result<void>> enabling = c.toggleDestination(id, on);
        QCoro::waitFor(std::move(enabling));
        QVERIFY2(c.canBeamup(), qPrintable(c.blockedReason().value_or(QStringLiteral("?"))));

        QQuickItem *panel = showLivePanel();
        QVERIFY(panel);

        // Going live: one bonded session at the relay, the upload arriving at the SRT listener
        // over both links. The receiver's answer to the first registration is lost on its way.
        _receiver.loseReg2Answers(1);
        const QSet<QString> leftOut;
        QCoro::Task<> going = c.beamUp(leftOut);
        QCoro::waitFor(std::move(going));
        QVERIFY2(!c.notice(), qPrintable(c.notice().value_or(QString())));
        QCOMPARE(c.status().phase, LivePhase::live);
        const QList<test::RelayPeer::Session> sessions = _relayPeer->openSessions();
        QCOMPARE(sessions.size(), 1);
        QVERIFY(sessions[0].bonded);
        QCOMPARE(bondingThreads(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(_srt.bytesReceived() > 300'000, 30000);
        // The sender asked again over the other link.
        QCOMPARE(_receiver.heard(SrtlaPacket::kReg1, kWifi), 1);
        QCOMPARE(_receiver.heard(SrtlaPacket::kReg1, kPhone), 1);
        QVERIFY(_receiver.dataFrom(kWifi) > 0);
        QVERIFY(!_real->bonding().notBonding());

        // The live panel lists both links, each with what it sent in the last second.
        const QRegularExpression rate(QStringLiteral("^(Wi-Fi|Phone \\(USB\\))  [0-9.]+ [kM]bps$"));
        QTRY_VERIFY_WITH_TIMEOUT(shownTexts(panel, QStringLiteral("linkText")).size() == 2
                                     && shownTexts(panel, QStringLiteral("linkText")).filter(rate).size() == 2
                                     && !shownTexts(panel, QStringLiteral("linkText")).contains(QStringLiteral("Wi-Fi  0 kbps")),
                                 10000);
        QStringList rows = shownTexts(panel, QStringLiteral("linkText"));
        QVERIFY2(rows.at(0).startsWith(QStringLiteral("Wi-Fi  ")), qPrintable(rows.join(", ")));
        QVERIFY2(rows.at(1).startsWith(QStringLiteral("Phone (USB)  ")), qPrintable(rows.join(", ")));
        QVERIFY(_bondingView->upload().endsWith(QStringLiteral("bps")));
        QTRY_VERIFY_WITH_TIMEOUT(Log::dump().contains(QStringLiteral("bonded over Wi-Fi + Phone (USB)")), 5000);
        // Both links in the one group whose upload reaches the listener.
        QCOMPARE(_receiver.memberships(), (QList<QSet<QHostAddress>>{{kWifi, kPhone}}));
        const QString shot = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bonded_live_panel.png"));
        QVERIFY(_window->grabWindow().save(shot));
        qInfo("live panel: %s", qPrintable(shot));

        // The Wi-Fi drops: the upload goes on over the phone, and the panel shows the Wi-Fi lost.
        const qint64 phoneBefore = _receiver.dataFrom(kPhone);
        _receiver.impair(kWifi, {.blackhole = true});
        const qint64 bytesAtDrop = _srt.bytesReceived();
        QTRY_VERIFY_WITH_TIMEOUT(shownTexts(panel, QStringLiteral("linkText")).contains(QStringLiteral("Wi-Fi lost")),
                                 15000);
        QTRY_VERIFY_WITH_TIMEOUT(Log::dump().contains(QStringLiteral("bonded over Phone (USB)")), 5000);
        rows = shownTexts(panel, QStringLiteral("linkText"));
        QVERIFY2(rows.size() == 2 && rows.at(1).contains(rate), qPrintable(rows.join(", ")));
        const qint64 bytesWhenLost = _srt.bytesReceived();
        QVERIFY(bytesWhenLost > bytesAtDrop);
        QTRY_VERIFY_WITH_TIMEOUT(_srt.bytesReceived() > bytesWhenLost + 500'000, 20000);
        QVERIFY(_receiver.dataFrom(kPhone) > phoneBefore + 300);
        QCOMPARE(c.status().phase, LivePhase::live);
        QVERIFY(_window->grabWindow().save(
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bonded_live_panel_lost.png"))));

        // Ending: the worker stops, the links leave the panel, the session is deleted.
        QCoro::Task<> stopping = c.stop();
        QCoro::waitFor(std::move(stopping));
        QTRY_COMPARE_WITH_TIMEOUT(c.status().phase, LivePhase::idle, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(bondingThreads(), 0, 5000);
        QVERIFY(_bondingLog.contains(QStringLiteral("bonding: stopped")));
        QVERIFY(!_real->bonding().links());
        QTRY_COMPARE_WITH_TIMEOUT(_relayPeer->deletedSessions(), QStringList{QStringLiteral("s1")}, 5000);
        // What was still inside the listener's latency is written out before it is read.
        QTest::qWait(RelayEngine::kBondedLatencyMs + 500);
        _srt.stop();

        // What arrived plays: the picture and the sound, for about as long as the broadcast ran.
        QCOMPARE(test::MediaProbe::streamTypes(_srt.receivedFile()), (QStringList{"video", "audio"}));
        const double received = test::MediaProbe::duration(_srt.receivedFile());
        // The last seconds inside the listener's 3 s latency are cut when the caller closes.
        QVERIFY2(received > 4, qPrintable(QString::number(received)));
        QProcess decode;
        decode.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-v", "error", "-i", _srt.receivedFile(), "-t",
                                                QString::number(received - 1, 'f', 2), "-f", "null", "-"});
        QVERIFY(decode.waitForFinished(60000));
        QCOMPARE(decode.exitCode(), 0);
        qInfo("received %.1f s; listener lost %lld, dropped %lld of %lld; continuity errors %d; decoder: %s", received,
              _srt.stats().lost, _srt.stats().dropped, _srt.stats().packets,
              test::MediaProbe::continuityErrors(_srt.receivedFile()),
              qPrintable(QString::fromUtf8(decode.readAllStandardError()).left(400)));

        const QString log = Log::dump();
        QVERIFY(!log.contains(kStreamKey));
        QVERIFY(!log.contains(kPassphrase));
    }
};

int main(int argc, char *argv[])
{
    return test::quickTestMain<TestBondedBroadcast>(argc, argv);
}

#include "test_bonded_broadcast.moc"
