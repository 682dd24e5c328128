// The graphics changed while live, as a user does it in the program's window: live to two real
// RTMP ingests with the graphics burned in, the graphics page opened from the live screen, a
// hundred characters typed into its name and its scrolling-message fields. Every destination
// stays on air, and no keystroke lists the PC's serial ports (a listing holds the window for a
// good part of a second on some PCs): only the page's own refresh does, every few seconds.
#include "core/log.h"
#include "models/overlay_style.h"
#include "platform/qt_serial_port_access.h"
#include "services/store/settings_store.h"
#include "state/app_controller.h"
#include "ui/app_wiring.h"
#include "ui/window/main_window.h"

#include "counting_serial_ports.h"
#include "earlier_set_up.h"
#include "quick_test_main.h"
#include "rtmp_ingest_peer.h"
#include "task_await.h"
#include "test_folders.h"
#include "user_click.h"
#include "visible_item.h"

#include <QCoreApplication>
#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <QCoroTask>

Q_IMPORT_QML_PLUGIN(BeamupPlugin)

using namespace beamup;

namespace {

const QString kAlpha = QStringLiteral("graphics_alpha_key_0123456789");
const QString kBravo = QStringLiteral("graphics_bravo_key_0123456789");

} // namespace

class TestGraphicsWhileLive : public QObject {
    Q_OBJECT

    test::TestFolders _folders;
    test::RtmpIngestPeer _alpha;
    test::RtmpIngestPeer _bravo;
    std::shared_ptr<test::CountingSerialPorts> _ports;
    std::unique_ptr<AppWiring> _wiring;
    std::unique_ptr<MainWindow> _window;

    QQuickItem *shown(const QString &name)
    {
        QQuickItem *item = nullptr;
        if (!QTest::qWaitFor([&] { return (item = test::visibleItem(_window->window().contentItem(), name)); }, 20000))
            qWarning("%s never showed", qPrintable(name));
        return item;
    }

    // Bytes each ingest has received.
    [[nodiscard]] QList<qint64> received() const { return {_alpha.bytesReceived(kAlpha), _bravo.bytesReceived(kBravo)}; }

private slots:
    void initTestCase()
    {
        Log::resetForTests({}, true);
        const QString home = _folders.root();
        qputenv("HOME", home.toUtf8());
        qunsetenv("USERPROFILE");
        // No keyring, and no location service: the secrets' key stays in the test's folder.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        QVERIFY(_alpha.start());
        QVERIFY(_bravo.start());
        QVERIFY(test::storeEarlierSetUp({{&_alpha, kAlpha}, {&_bravo, kBravo}}, QStringLiteral("Graphics show"), false));
        // Graphics on, with the speed, so that the page shows where the position comes from.
        std::unique_ptr<SettingsStore> settings = test::await(SettingsStore::open());
        OverlayStyle style;
        style.enabled = true;
        style.showSpeed = true;
        test::await(settings->setOverlayJson(style.encode()));
        test::await(settings->setGpsSource(QStringLiteral("windows")));
    }

    void cleanupTestCase()
    {
        if (_wiring && _wiring->services().controller().status().phase != LivePhase::idle)
            test::await(_wiring->services().controller().stop());
        _window.reset();
        _wiring.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        _alpha.stop();
        _bravo.stop();
    }

    void typingKeepsEveryDestinationOnAir()
    {
        _window = std::make_unique<MainWindow>();
        AppWiring::Options options;
        options.config = {.builtIns = {}, .candidatePaths = {}};
        options.opener = UrlOpener([](const QUrl &) { return false; });
        // Nothing answers there: no place or alert is found.
        options.weatherBase = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(test::freeTcpPort()));
        _ports = std::make_shared<test::CountingSerialPorts>(std::make_shared<QtSerialPortAccess>());
        options.serialPorts = _ports;
        _wiring = test::await(AppWiring::build(std::move(options)));
        QVERIFY(_wiring);
        const Result<void> shown = _window->showRoot(_wiring->rootProperties());
        QVERIFY2(shown, shown ? "" : qPrintable(shown.error().toString()));
        bool initialised = false;
        QCoro::connect(_wiring->init(), QCoreApplication::instance(), [&] { initialised = true; });
        QTRY_VERIFY_WITH_TIMEOUT(initialised, 60000);
        AppController &controller = _wiring->services().controller();
        QTRY_VERIFY2_WITH_TIMEOUT(controller.canBeamup(), qPrintable(controller.blockedReason().value_or("?")), 30000);

        QQuickItem *beamUp = this->shown(QStringLiteral("beamUp"));
        QVERIFY(beamUp);
        QVERIFY(test::userClick(_window->window(), beamUp));
        QTRY_COMPARE_WITH_TIMEOUT(controller.status().phase, LivePhase::live, 30000);
        QVERIFY(_alpha.receives(kAlpha, 300'000, 30000));
        QVERIFY(_bravo.receives(kBravo, 300'000, 30000));

        QQuickItem *graphics = this->shown(QStringLiteral("graphics"));
        QVERIFY(graphics);
        QVERIFY(test::userClick(_window->window(), graphics));
        QQuickItem *page = this->shown(QStringLiteral("overlayPage"));
        QVERIFY(page);
        auto *listing = page->findChild<QObject *>(QStringLiteral("portListing"));
        QVERIFY(listing);
        QSignalSpy refreshes(listing, SIGNAL(triggered()));
        const int before = _ports->listings();

        for (const QString &name : {QStringLiteral("nameField"), QStringLiteral("messageField")}) {
            QQuickItem *field = this->shown(name);
            QVERIFY(field);
            field->forceActiveFocus();
            QTRY_VERIFY(field->hasActiveFocus());
            const QList<qint64> sent = received();
            for (int i = 0; i < 100; ++i)
                QTest::keyClick(&_window->window(), char('a' + i % 26));
            QCOMPARE(field->property("text").toString().size(), name == QStringLiteral("nameField") ? 40 : 100);
            // Both ingests still take the broadcast.
            QVERIFY(_alpha.receives(kAlpha, sent.at(0) + 300'000, 20000));
            QVERIFY(_bravo.receives(kBravo, sent.at(1) + 300'000, 20000));
        }

        QCOMPARE(controller.status().phase, LivePhase::live);
        const QList<LiveDestination> destinations = controller.liveDestinations();
        QCOMPARE(destinations.size(), 2);
        for (const LiveDestination &destination : destinations)
            QCOMPARE(destination.phase, DestinationPhase::live);
        // One listing may have begun before the refreshes were counted.
        QVERIFY2(_ports->listings() - before <= refreshes.count() + 1,
                 qPrintable(QStringLiteral("%1 listings, %2 refreshes").arg(_ports->listings() - before).arg(refreshes.count())));
        QVERIFY(!Log::dump().contains(QStringLiteral("Dropped")));
    }
};

int main(int argc, char *argv[])
{
    return test::quickTestMain<TestGraphicsWhileLive>(argc, argv);
}

#include "test_graphics_while_live.moc"
