// The program as it starts, with its real window and screens drawn off screen: the window
// shown only once its screens are made, its size and title, the first-run welcome page once, and
// a missing FFmpeg that leaves only its sentence on the screen, also on a first run.
#include "services/ffmpeg/live_engine.h"
#include "services/store/settings_store.h"
#include "state/app_controller.h"
#include "ui/app_wiring.h"
#include "ui/window/main_window.h"

#include "quick_test_main.h"
#include "task_await.h"
#include "test_folders.h"
#include "visible_item.h"

#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <QCoroTask>

#include <optional>

Q_IMPORT_QML_PLUGIN(BeamupPlugin)

using namespace beamup;

namespace {

// One run of the program: its window, its objects and the controller started.
struct Run {
    std::unique_ptr<AppWiring> wiring;
    std::unique_ptr<MainWindow> window;
    bool initialised = false;
    // Whether the window was hidden while the program's objects were being made.
    bool hiddenWhileBuilding = false;
    // Whether the root view was made and ready when the window was first shown.
    std::optional<bool> rootReadyWhenShown;

    Run()
    {
        window = std::make_unique<MainWindow>();
        QQuickView &view = window->window();
        QObject::connect(&view, &QWindow::visibleChanged, &view, [this, &view](bool visible) {
            if (visible && !rootReadyWhenShown)
                rootReadyWhenShown = view.status() == QQuickView::Ready && view.rootObject() != nullptr;
        });
        AppWiring::Options options;
        options.config = {.builtIns = {}, .candidatePaths = {}};
        options.opener = UrlOpener([](const QUrl &) { return false; });
        wiring = test::await(AppWiring::build(std::move(options)));
        hiddenWhileBuilding = !view.isVisible();
        const Result<void> shown = window->showRoot(wiring->rootProperties());
        if (!shown)
            qWarning("%s", qPrintable(shown.error().toString()));
        QCoro::connect(wiring->init(), QCoreApplication::instance(), [this] { initialised = true; });
    }

    ~Run()
    {
        window.reset();
        wiring.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    [[nodiscard]] QQuickItem *shown(const QString &name) const { return test::visibleItem(window->window().contentItem(), name); }
    [[nodiscard]] int pages() const { return window->root()->property("stack").value<QObject *>()->property("depth").toInt(); }
};

} // namespace

class TestStartup : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestFolders> _folders;
    QByteArray _path;

private slots:
    void init()
    {
        _folders = std::make_unique<test::TestFolders>();
        qputenv("HOME", _folders->root().toUtf8());
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        _path = qgetenv("PATH");
        // No FFmpeg anywhere: the controller stops at its check, before any device or preview.
        qputenv("PATH", QDir(_folders->root()).filePath(QStringLiteral("nothing")).toUtf8());
    }

    void cleanup()
    {
        qputenv("PATH", _path);
        _folders.reset();
    }

    void windowAndMissingFfmpeg()
    {
        Run run;
        QQuickView &window = run.window->window();
        QVERIFY(run.window->root());
        QVERIFY(run.hiddenWhileBuilding);
        QCOMPARE(run.rootReadyWhenShown, std::optional<bool>(true));
        QVERIFY(window.isVisible());
        QCOMPARE(window.title(), QStringLiteral("Beamup"));
        QCOMPARE(window.size(), QSize(620, 900));
        QCOMPARE(window.minimumSize(), QSize(480, 640));

        // A first run: the welcome is due, and must not cover the sentence.
        QVERIFY(run.wiring->services().welcomeDue());
        QTRY_VERIFY_WITH_TIMEOUT(run.initialised, 20000);
        QVERIFY(run.wiring->services().controller().fatalError());
        QQuickItem *sentence = nullptr;
        QTRY_VERIFY((sentence = run.shown(QStringLiteral("fatalText"))));
        QCOMPARE(sentence->property("text").toString(), LiveEngine::kFfmpegMissing);
        QVERIFY(!run.shown(QStringLiteral("header")));
        QVERIFY(!run.shown(QStringLiteral("preview")));
        QVERIFY(!run.shown(QStringLiteral("panel")));
        // A welcome page shown while FFmpeg was checked has gone again: the sentence is the
        // only page, also while frames go on being drawn.
        QTRY_COMPARE(run.pages(), 1);
        QTest::qWait(300);
        QCOMPARE(run.pages(), 1);
        QVERIFY(run.shown(QStringLiteral("fatalText")));
    }

    // The welcome page opens over the main screen on the first run only.
    void welcomeOnTheFirstRunOnly()
    {
        qputenv("PATH", _path);
        {
            Run first;
            QVERIFY(first.wiring->services().welcomeDue());
            QTRY_COMPARE_WITH_TIMEOUT(first.pages(), 2, 10000);
            QTRY_VERIFY(first.shown(QStringLiteral("logo")));
            QVERIFY(!first.wiring->services().settings().welcomeDue());
            QTRY_VERIFY_WITH_TIMEOUT(first.initialised, 20000);
        }
        Run second;
        QVERIFY(!second.wiring->services().welcomeDue());
        QTRY_VERIFY_WITH_TIMEOUT(second.initialised, 20000);
        QTRY_VERIFY(second.shown(QStringLiteral("header")));
        QTest::qWait(300);
        QCOMPARE(second.pages(), 1);
    }
};

int main(int argc, char *argv[])
{
    return test::quickTestMain<TestStartup>(argc, argv);
}

#include "test_startup.moc"
