// The main job as a user does it, in the program as it starts: a saved stream-key destination
// pointing at a real RTMP ingest, the built-in test picture and silence, a recording; the main
// button pressed with the mouse, the broadcast received by the ingest, the end confirmed in the
// window, and the recording kept in the user's Videos folder.
#include "core/log.h"
#include "services/ffmpeg/live_engine.h"
#include "state/app_controller.h"
#include "ui/app_wiring.h"
#include "ui/home/controller_views.h"
#include "ui/window/main_window.h"

#include "earlier_set_up.h"
#include "media_probe.h"
#include "quick_test_main.h"
#include "rtmp_ingest_peer.h"
#include "task_await.h"
#include "test_folders.h"
#include "user_click.h"
#include "visible_item.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <QCoroTask>

// Imports the statically linked QML plugin, so the module's types can be found when the main
// window loads its QML.
Q_IMPORT_QML_PLUGIN(BeamupPlugin)

using namespace beamup;

namespace {

// The ingest files what it receives under this key, and the log is later checked never to contain
// it.
const QString kStreamKey = QStringLiteral("main_job_stream_key_0123456789");
// The saved destination's title; the kept recording's file name must begin with it.
const QString kTitle = QStringLiteral("Main Job Show");

} // namespace

class TestMainJob : public QObject {
    Q_OBJECT

    test::TestFolders _folders;
    // Started before the set-up is stored, because the stored destination points at its publish
    // URL; stopped last, after the program is torn down.
    test::RtmpIngestPeer _ingest;
    std::unique_ptr<AppWiring> _wiring;
    std::unique_ptr<MainWindow> _window;
    // Every URL the program asks to open; the opener records it instead of opening it, and the
    // test ends by requiring this list to be empty.
    QList<QUrl> _opened;


    // Waits up to 20 s for a visible, enabled item with this name, then clicks it as a user would,
    // scrolling it into view first.
    void click(const QString &name)
    {
        QQuickItem *item = nullptr;
        // The assignment sits inside the retried condition, so `item` holds the item found on the
        // last try.
        QTRY_VERIFY_WITH_TIMEOUT((item = test::visibleItem(_window->window().contentItem(), name)) && item->isEnabled(),
                                 20000);
        QVERIFY2(test::userClick(_window->window(), item), "the item can't be scrolled into the window");
    }

private slots:
    void initTestCase()
    {
        Log::resetForTests({}, true);
        const QString home = _folders.root();
        // HOME and the XDG folders all point into the test's root, so config, data, cache and the
        // Videos folder are the test's own; USERPROFILE is removed so it can't supply the home
        // instead.
        qputenv("HOME", home.toUtf8());
        qunsetenv("USERPROFILE");
        qputenv("XDG_CONFIG_HOME", QDir(home).filePath(QStringLiteral(".config")).toUtf8());
        qputenv("XDG_DATA_HOME", QDir(home).filePath(QStringLiteral(".local/share")).toUtf8());
        qputenv("XDG_CACHE_HOME", QDir(home).filePath(QStringLiteral(".cache")).toUtf8());
        // No keyring: the secrets' key stays in the test's folder.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        QVERIFY(_ingest.start());
        QVERIFY(test::storeEarlierSetUp(_ingest, kStreamKey, kTitle, true));
    }

    void cleanupTestCase()
    {
        // Ends a broadcast that a failed check left running, before anything is destroyed.
        if (_wiring && _wiring->services().controller().status().phase != LivePhase::idle)
            test::await(_wiring->services().controller().stop());
        // The window goes before the wiring, and objects queued for deferred deletion are
        // destroyed before the ingest stops.
        _window.reset();
        _wiring.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        _ingest.stop();
    }

    void broadcastFromTheMainScreen()
    {
        _window = std::make_unique<MainWindow>();
        AppWiring::Options options;
        options.config = {.builtIns = {}, .candidatePaths = {}};
        options.opener = UrlOpener([this](const QUrl &url) {
            _opened.append(url);
            return true;
        });
        _wiring = test::await(AppWiring::build(std::move(options)));
        QVERIFY(_wiring);
        // The stored set-up must leave no welcome due, so the root shows the main screen straight
        // away.
        QVERIFY(!_wiring->services().welcomeDue());
        const Result<void> shown = _window->showRoot(_wiring->rootProperties());
        // The error text is built only when showing failed.
        QVERIFY2(shown, shown ? "" : qPrintable(shown.error().toString()));

        bool initialised = false;
        // init() is a coroutine task; the flag is set when it finishes, and QTRY keeps the event
        // loop running until then.
        QCoro::connect(_wiring->init(), QCoreApplication::instance(), [&] { initialised = true; });
        QTRY_VERIFY_WITH_TIMEOUT(initialised, 60000);
        AppController &controller = _wiring->services().controller();
        QVERIFY(!controller.fatalError());
        // On timeout the message gives the controller's reason for blocking, or "?".
        QTRY_VERIFY2_WITH_TIMEOUT(controller.canBeamup(), qPrintable(controller.blockedReason().value_or("?")), 30000);

        // Going live with the main button.
        click(QStringLiteral("beamUp"));
        QTRY_COMPARE_WITH_TIMEOUT(controller.status().phase, LivePhase::live, 30000);
        QVERIFY2(!controller.notice(), qPrintable(controller.notice().value_or(QString())));
        // At least 200,000 bytes must reach the ingest within 20 s.
        QVERIFY(_ingest.receives(kStreamKey, 200'000, 20000));
        // The ingest's own recording must grow past 4 s and hold both a video and an audio stream.
        QTRY_VERIFY_WITH_TIMEOUT(test::MediaProbe::duration(_ingest.recordedFile(kStreamKey)) > 4, 20000);
        QCOMPARE(test::MediaProbe::streamTypes(_ingest.recordedFile(kStreamKey)), (QStringList{"video", "audio"}));

        // The live screen with the broadcast's own picture, kept for people to look at.
        QVERIFY(test::visibleItem(_window->window().contentItem(), QStringLiteral("endButton")));
        // The live screen must have a non-null preview frame before the preview item is checked
        // and the window is grabbed.
        QTRY_VERIFY_WITH_TIMEOUT(!_wiring->views().preview.previewFrame().isNull(), 15000);
        QTRY_VERIFY(test::visibleItem(_window->window().contentItem(), QStringLiteral("preview")));
        // Saved beside the test executable, so it stays after the temporary folders are gone.
        const QString shot = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("main_job_live.png"));
        QVERIFY(_window->window().grabWindow().save(shot));
        qInfo("live screen: %s", qPrintable(shot));

        // Ending: the end button, then the question answered "End broadcast".
        click(QStringLiteral("endButton"));
        QQuickItem *yes = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((yes = test::visibleItem(_window->window().contentItem(), QStringLiteral("yes"))), 10000);
        QCOMPARE(yes->property("text").toString(), QStringLiteral("End broadcast"));
        click(QStringLiteral("yes"));
        QTRY_COMPARE_WITH_TIMEOUT(controller.status().phase, LivePhase::idle, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!controller.starting(), 10000);

        // The recording is in the Videos folder of this user.
        const QDir recordings(QDir(_folders.root()).filePath(QStringLiteral("Videos/Beamup")));
        // The engine's recordings folder has to resolve under the HOME set in initTestCase.
        QCOMPARE(QDir(LiveEngine::recordingsDir()).absolutePath(), recordings.absolutePath());
        QTRY_COMPARE_WITH_TIMEOUT(recordings.entryList({QStringLiteral("*.mp4")}, QDir::Files).size(), 1, 10000);
        const QString file = recordings.filePath(recordings.entryList({QStringLiteral("*.mp4")}, QDir::Files).first());
        QVERIFY2(QFileInfo(file).fileName().startsWith(kTitle), qPrintable(file));
        QCOMPARE(test::MediaProbe::streamTypes(file), (QStringList{"video", "audio"}));
        QVERIFY(test::MediaProbe::duration(file) > 3);

        // The stream key must never reach the log.
        QVERIFY(!Log::dump().contains(kStreamKey));
        QVERIFY(_opened.isEmpty());
    }
};

int main(int argc, char *argv[])
{
    return test::quickTestMain<TestMainJob>(argc, argv);
}

#include "test_main_job.moc"
