// Broadcast after broadcast in one run of the program, as a user who goes live again and again
// without restarting it: the controller and the engine as the program builds them (its own
// encoder choice included), real FFmpeg, a saved stream-key destination pointing at a real RTMP
// ingest. Every broadcast reaches the ingest and ends cleanly.
#include "core/log.h"
#include "state/app_controller.h"
#include "ui/app_wiring.h"

#include "earlier_set_up.h"
#include "media_probe.h"
#include "rtmp_ingest_peer.h"
#include "task_await.h"
#include "test_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <QCoroTask>

using namespace beamup;

namespace {

const QString kStreamKey = QStringLiteral("repeat_stream_key_0123456789");
constexpr int kBroadcasts = 5;

} // namespace

class TestRepeatBroadcasts : public QObject {
    Q_OBJECT

    test::TestFolders _folders;
    test::RtmpIngestPeer _ingest;
    std::unique_ptr<AppWiring> _wiring;

private slots:
    void initTestCase()
    {
        Log::resetForTests({}, true);
        qputenv("HOME", _folders.root().toUtf8());
        qunsetenv("USERPROFILE");
        // No keyring: the secrets' key stays in the test's folder.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        QVERIFY(_ingest.start());
        QVERIFY(test::storeEarlierSetUp(_ingest, kStreamKey, QStringLiteral("Again and again"), false));
    }

    void cleanupTestCase()
    {
        if (_wiring && _wiring->services().controller().status().phase != LivePhase::idle)
            test::await(_wiring->services().controller().stop());
        _wiring.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        _ingest.stop();
    }

    void fiveBroadcastsInOneRun()
    {
        AppWiring::Options options;
        options.config = {.builtIns = {}, .candidatePaths = {}};
        options.opener = UrlOpener([](const QUrl &) { return false; });
        _wiring = test::await(AppWiring::build(std::move(options)));
        QVERIFY(_wiring);
        bool initialised = false;
        QCoro::connect(_wiring->init(), QCoreApplication::instance(), [&] { initialised = true; });
        QTRY_VERIFY_WITH_TIMEOUT(initialised, 60000);
        AppController &controller = _wiring->services().controller();
        QVERIFY(!controller.fatalError());

        for (int broadcast = 1; broadcast <= kBroadcasts; ++broadcast) {
            const QByteArray which = QByteArray::number(broadcast);
            QTRY_VERIFY2_WITH_TIMEOUT(controller.canBeamup(), qPrintable(controller.blockedReason().value_or("?")),
                                      30000);
            // The ingest writes each publish afresh; the previous one's file is gone.
            QFile::remove(_ingest.recordedFile(kStreamKey));

            bool started = false;
            QCoro::connect(controller.beamUp({}), QCoreApplication::instance(), [&] { started = true; });
            QTRY_VERIFY_WITH_TIMEOUT(started, 60000);
            QVERIFY2(!controller.notice(), qPrintable(which + ": " + controller.notice().value_or(QString())));
            QCOMPARE(controller.status().phase, LivePhase::live);
            QVERIFY2(_ingest.receives(kStreamKey, 100'000, 20000), which.constData());
            QCOMPARE(controller.status().phase, LivePhase::live);

            bool stopped = false;
            QCoro::connect(controller.stop(), QCoreApplication::instance(), [&] { stopped = true; });
            QTRY_VERIFY_WITH_TIMEOUT(stopped, 20000);
            QCOMPARE(controller.status().phase, LivePhase::idle);
            QVERIFY2(!controller.notice(), qPrintable(which + ": " + controller.notice().value_or(QString())));
            QCOMPARE(test::MediaProbe::streamTypes(_ingest.recordedFile(kStreamKey)), (QStringList{"video", "audio"}));
        }
        QVERIFY(!Log::dump().contains(QStringLiteral("Unknown encoder")));
        QVERIFY(!Log::dump().contains(kStreamKey));
    }
};

QTEST_MAIN(TestRepeatBroadcasts)
#include "test_repeat_broadcasts.moc"
