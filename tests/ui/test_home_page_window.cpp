// The main screen in a real window over a real controller and its flows: closing the window while
// live asks on the page, and the answer given on the page decides whether the window goes.

#include "controller_fixture.h"
#include "ordinary_user.h"
#include "user_click.h"
#include "visible_item.h"

#include "core/log.h"
#include "ui/home/controller_views.h"
#include "ui/home/home_screen.h"
#include "ui_test_rig.h"

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <cmath>
#include <memory>

Q_IMPORT_QML_PLUGIN(BeamupPlugin)

using namespace beamup;
using namespace beamup::test;

namespace {

// The page as the program shows it: the first page of a stack filling a window.
const QByteArray kScene = R"(
import QtQuick
import QtQuick.Controls
import Beamup

Window {
    id: window

    property var homeViews
    property var homeScreen

    width: 620
    height: 900

    StackView {
        objectName: "stack"
        anchors.fill: parent
        initialItem: HomePage {
            objectName: "home"
            home: window.homeViews.home
            devices: window.homeViews.devices
            preview: window.homeViews.preview
            choices: window.homeViews.choices
            destinations: window.homeViews.destinations
            broadcast: window.homeViews.broadcast
            screen: window.homeScreen
        }
    }
}
)";

// The main page of a fixture's controller in a window of `size`.
struct Shown {
    Shown(ControllerFixture &f, QSize size, bool welcomeDue = false)
        : views(*f.controller)
        , screen(*f.controller, *f.settings, welcomeDue)
    {
        UiTestRig::registerWith(&engine);
        QQmlComponent component(&engine);
        component.setData(kScene, QUrl::fromLocalFile(f.folder.filePath(QStringLiteral("home_window.qml"))));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        root.reset(component.createWithInitialProperties(
            {{QStringLiteral("homeViews"), views.properties()},
             {QStringLiteral("homeScreen"), QVariant::fromValue<QObject *>(&screen)}}));
        QVERIFY2(root, qPrintable(component.errorString()));
        window = qobject_cast<QQuickWindow *>(root.get());
        QVERIFY(window);
        window->resize(size);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        page = window->findChild<QQuickItem *>(QStringLiteral("home"));
        QVERIFY(page);
        settle();
    }

    // The visible item of this name: on the page or in a dialog over it.
    [[nodiscard]] QQuickItem *item(const QString &name) const { return visibleItem(window->contentItem(), name); }

    static void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QTest::qWait(30);
            QCoreApplication::processEvents();
        }
    }

    ControllerViews views;
    HomeScreen screen;
    QQmlEngine engine;
    std::unique_ptr<QObject> root;
    QQuickWindow *window = nullptr;
    QQuickItem *page = nullptr;
};

// Where an item's middle is in the window.
QPoint middleOf(const QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// The visible item of this name in a dialog.
QQuickItem *inside(QObject *dialog, const QString &name)
{
    auto *content = dialog->property("contentItem").value<QQuickItem *>();
    return content ? visibleItem(content->parentItem(), name) : nullptr;
}

bool contains(const QQuickItem *item, QPoint point)
{
    return item->contains(item->mapFromScene(point));
}

} // namespace

class TestHomePageWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { UiTestRig::prepareApplication(); }

    void closing_data()
    {
        QTest::addColumn<bool>("live");
        // The button pressed in the question; empty when none is asked.
        QTest::addColumn<QString>("press");
        QTest::addColumn<bool>("closes");

        QTest::newRow("idle closes at once") << false << "" << true;
        QTest::newRow("live, keep streaming") << true << "no" << false;
        QTest::newRow("live, end and close") << true << "yes" << true;
    }

    void closing()
    {
        QFETCH(bool, live);
        QFETCH(QString, press);
        QFETCH(bool, closes);

        ControllerFixture f;
        if (live) {
            AppController &c = f.readyToGo({&f.builtIn(QStringLiteral("tw"), QStringLiteral("twitch"),
                                                        QStringLiteral("Twitch"))});
            ControllerFixture::wait(c.beamUp());
            ControllerFixture::settle();
            QCOMPARE(c.status().phase, LivePhase::live);
        } else {
            f.ready();
        }
        ControllerViews views(*f.controller);
        HomeScreen screen(*f.controller, *f.settings, false);

        QQmlEngine engine;
        UiTestRig::registerWith(&engine);
        QQmlComponent component(&engine);
        component.setData(kScene, QUrl::fromLocalFile(f.folder.filePath(QStringLiteral("home_window.qml"))));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        std::unique_ptr<QObject> root(component.createWithInitialProperties(
            {{QStringLiteral("homeViews"), views.properties()},
             {QStringLiteral("homeScreen"), QVariant::fromValue<QObject *>(&screen)}}));
        QVERIFY2(root, qPrintable(component.errorString()));
        auto *window = qobject_cast<QQuickWindow *>(root.get());
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QObject *page = window->findChild<QObject *>(QStringLiteral("home"));
        QVERIFY(page);

        window->close();
        ControllerFixture::settle();
        QObject *dialog = page->findChild<QObject *>(QStringLiteral("questionDialog"));
        QCOMPARE(dialog != nullptr, !press.isEmpty());
        if (dialog) {
            QVERIFY(window->isVisible());
            QTRY_VERIFY(dialog->property("opened").toBool());
            QCOMPARE(dialog->property("title").toString(), QStringLiteral("You're live"));
            auto *content = dialog->property("contentItem").value<QQuickItem *>();
            QVERIFY(content);
            auto *button = content->findChild<QQuickItem *>(press);
            QVERIFY(button);
            const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
            QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
            QTRY_VERIFY(!page->findChild<QObject *>(QStringLiteral("questionDialog")));
        }

        QTRY_COMPARE(window->isVisible(), !closes);
        QCOMPARE(screen.closeAllowed(), closes);
        if (live)
            QCOMPARE(f.controller->status().phase, closes ? LivePhase::idle : LivePhase::live);
    }

    // A page costs what it shows: while the welcome page covers the main screen, no camera
    // preview runs behind it; back on the main screen, it runs again.
    void noPreviewBehindTheWelcome()
    {
        ControllerFixture f;
        f.ready();
        Shown shown(f, QSize(620, 900), true);
        if (QTest::currentTestFailed())
            return;
        const auto watching = [&] {
            const QStringList said = f.engine.callsStartingWith(QStringLiteral("preview "));
            const QStringList told = said.filter(QStringLiteral("watched"));
            return told.isEmpty() ? QString() : told.last();
        };
        QTRY_VERIFY(shown.item(QStringLiteral("getStarted")));
        QTRY_COMPARE(watching(), QStringLiteral("preview unwatched"));
        auto *stack = shown.window->findChild<QQuickItem *>(QStringLiteral("stack"));
        QTRY_VERIFY(!stack->property("busy").toBool());
        QVERIFY(userClick(*shown.window, shown.item(QStringLiteral("getStarted"))));
        QTRY_VERIFY(!shown.item(QStringLiteral("getStarted")));
        QTRY_COMPARE(watching(), QStringLiteral("preview watched"));
    }

    // The preset picker that "Add … place" opens stands over the middle of the window, as tall as
    // it needs, wherever the button was: all five entries show whole, "Other" among them, also at
    // the smallest size with the button low on the page; what doesn't fit (the TikTok note) is cut
    // only between two parts, with the scroll bar in view. The second click of a double click on
    // the button lands on the picker, or on the window it dims, and chooses nothing, closes nothing.
    void presetPickerUsesTheWindow_data()
    {
        QTest::addColumn<QSize>("size");
        // Where the add button is to stand in the window, as near as the page scrolls: 0 at its
        // top, 1 at its bottom.
        QTest::addColumn<double>("at");
        for (const QSize size : {QSize(620, 900), QSize(480, 640), QSize(1600, 1000)}) {
            for (const double at : {0.1, 0.3, 0.5, 0.7, 0.9})
                QTest::addRow("%dx%d, button near %g of the height", size.width(), size.height(), at) << size << at;
        }
    }
    void presetPickerUsesTheWindow()
    {
        QFETCH(QSize, size);
        QFETCH(double, at);
        ControllerFixture f;
        f.ready();
        Shown shown(f, size);
        if (QTest::currentTestFailed())
            return;
        QQuickItem *add = shown.item(QStringLiteral("addDestination"));
        QVERIFY(add);
        auto *scroller = shown.page->property("scroller").value<QQuickItem *>();
        QVERIFY(scroller);
        const qreal wanted = at * size.height() - add->height() / 2;
        const qreal now = add->mapToScene(QPointF(0, 0)).y();
        const qreal end = std::max<qreal>(0, scroller->property("contentHeight").toReal() - scroller->height());
        scroller->setProperty("contentY", std::clamp(scroller->property("contentY").toReal() + now - wanted, 0.0, end));
        Shown::settle();
        const QPoint spot = middleOf(add);
        QVERIFY(spot.y() > 0 && spot.y() < size.height());

        // A double click.
        QTest::mouseClick(shown.window, Qt::LeftButton, {}, spot);
        QTest::mouseClick(shown.window, Qt::LeftButton, {}, spot);
        QObject *picker = nullptr;
        QTRY_VERIFY((picker = shown.page->findChild<QObject *>(QStringLiteral("presetPicker"))) != nullptr);
        QTRY_VERIFY(picker->property("opened").toBool());
        Shown::settle();
        QVERIFY(picker->property("opened").toBool());
        QCOMPARE(shown.page->findChildren<QObject *>(QStringLiteral("presetPicker")).size(), 1);
        QVERIFY(!shown.page->findChild<QObject *>(QStringLiteral("destinationSetup")));

        auto *frame = picker->property("background").value<QQuickItem *>();
        const QRectF framed = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()));
        auto *entries = picker->property("contentItem").value<QQuickItem *>();
        const QRectF entriesShown = entries->mapRectToScene(QRectF(0, 0, entries->width(), entries->height()));
        for (const QString kind : {"facebook", "twitch", "kick", "instagram", "custom"}) {
            auto *entry = inside(picker, QStringLiteral("preset_") + kind);
            if (!entry)
                continue;
            const QRectF whole = entry->mapRectToScene(QRectF(0, 0, entry->width(), entry->height()));
            QVERIFY2(entriesShown.contains(whole.adjusted(0.5, 0.5, -0.5, -0.5)), qPrintable(kind + QStringLiteral(" shows whole")));
        }
        QVERIFY(std::abs(framed.center().y() - size.height() / 2.0) <= 1);
        // What scrolls says so, and shows whole parts only.
        const bool scrolls = entries->property("contentHeight").toReal() > entries->height() + 0.5;
        QObject *scrollBar = entries->findChild<QObject *>(QStringLiteral("scrollBar"));
        QVERIFY(scrollBar);
        const int alwaysOn = 2;
        QCOMPARE(scrollBar->property("policy").toInt() == alwaysOn, scrolls);
        auto *note = inside(picker, QStringLiteral("tiktokNote"));
        QVERIFY(note);
        const QRectF noteWhole = note->mapRectToScene(QRectF(0, 0, note->width(), note->height()));
        const QRectF noteShown = noteWhole.intersected(entriesShown);
        QVERIFY2(noteShown.isEmpty() || noteShown.height() >= noteWhole.height() - 0.5, "the note shows whole or not at all");
    }

    // A stream-key destination whose save the stores refuse, as they refuse an ordinary user (the
    // secrets' file, the settings' file, or their folder, which both share, read-only): the dialog
    // stays open with the sentence that names the cause, the fields keep what the user typed,
    // the list stays as it was, no secret is left behind, and the log has one warning or error
    // for it all, which names the destination and the cause. Cancel then leaves nothing of it.
    void streamKeySaveRefused_data()
    {
        QTest::addColumn<QString>("readOnly"); // "secrets", "settings", "folder"
        QTest::addColumn<QString>("because");
        QTest::addColumn<QString>("where");
        // How the log names the destination after its id: by the name it is shown by (the
        // preset's until a save keeps the user's) and its kind.
        QTest::addColumn<QString>("named");
        QTest::newRow("secrets refused")
            << "secrets" << "Beamup can't save your stream keys and sign-ins, because you don't have permission to change "
                            "their file: "
            << "secrets.bin" << R"( "Other" (custom) not saved: )";
        QTest::newRow("settings refused")
            << "settings" << "Beamup can't save your settings or destinations, because you don't have permission to "
                             "change their file: "
            << "settings.json" << R"( "Chase cam" (custom) not added: )";
        QTest::newRow("both refused")
            << "folder" << "Beamup can't save your stream keys and sign-ins, because you don't have permission to change "
                           "their folder: "
            << "" << R"( "Other" (custom) not saved: )";
    }
    void streamKeySaveRefused()
    {
        QFETCH(QString, readOnly);
        QFETCH(QString, because);
        QFETCH(QString, where);
        QFETCH(QString, named);
        ControllerFixture f;
        // Both stores have saved before.
        QVERIFY(QCoro::waitFor(f.secure->write(QStringLiteral("youtube.channel"), QStringLiteral("storm"))));
        QVERIFY(QCoro::waitFor(f.settings->setLastTitle(QStringLiteral("Hail core"))));
        AppController &c = f.ready();
        Shown shown(f, QSize(620, 900));
        if (QTest::currentTestFailed())
            return;

        QVERIFY(userClick(*shown.window, shown.item(QStringLiteral("addDestination"))));
        QObject *picker = nullptr;
        QTRY_VERIFY((picker = shown.page->findChild<QObject *>(QStringLiteral("presetPicker"))) != nullptr);
        // The entries take clicks once the click that opened the picker can't be a double-click.
        QTRY_VERIFY(picker->property("pastOpeningClick").toBool());
        Shown::settle();
        QVERIFY(userClick(*shown.window, inside(picker, QStringLiteral("preset_custom"))));
        QObject *dialog = nullptr;
        QTRY_VERIFY((dialog = shown.page->findChild<QObject *>(QStringLiteral("destinationSetup"))) != nullptr);
        QTRY_VERIFY(dialog->property("opened").toBool());
        Shown::settle();
        const QStringList typed{QStringLiteral("Chase cam"), QStringLiteral("rtmp://127.0.0.1:1935/live"),
                                QStringLiteral("sk_live_1234567890")};
        const QStringList fields{QStringLiteral("nameField"), QStringLiteral("serverField"), QStringLiteral("keyField")};
        for (int i = 0; i < fields.size(); ++i) {
            QVERIFY(userClick(*shown.window, inside(dialog, fields[i])));
            for (const QChar character : typed[i])
                QTest::keyClick(shown.window, character.toLatin1());
        }
        auto *save = inside(dialog, QStringLiteral("save"));
        const QPoint saveAt = middleOf(save);

        const QString folder = f.folder.path();
        const QString refusing = readOnly == u"folder" ? folder : QDir(folder).filePath(where);
        const qint64 mark = Log::total();
        {
            OrdinaryUser user({folder});
            QVERIFY(QFile::setPermissions(refusing, readOnly == u"folder" ? QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                                                          : QFileDevice::ReadOwner));
            QTest::mouseClick(shown.window, Qt::LeftButton, {}, saveAt);
            QQuickItem *error = nullptr;
            QTRY_VERIFY((error = inside(dialog, QStringLiteral("error"))) != nullptr);
            QCOMPARE(error->property("text").toString(), because + refusing);
            QTRY_VERIFY(save->isEnabled());
            QVERIFY(QFile::setPermissions(refusing, readOnly == u"folder"
                                                        ? QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                        : QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
        Shown::settle();
        QVERIFY(dialog->property("opened").toBool());
        // The dialog, and Save with it, did not move.
        QCOMPARE(middleOf(save), saveAt);
        for (int i = 0; i < fields.size(); ++i)
            QCOMPARE(inside(dialog, fields[i])->property("text").toString(), typed[i]);
        QCOMPARE(c.customConnectors().size(), 0);
        // A destination that wasn't added was never configured.
        QVERIFY(Log::since(mark).filter(QStringLiteral("configured for")).isEmpty());
        // The warnings and errors.
        const QRegularExpression told(QStringLiteral("^\\S+ (WARN |ERROR) "));
        const QStringList refused = Log::since(mark).filter(told);
        QCOMPARE(refused.size(), 1);
        QVERIFY2(refused.first().contains(named + because + refusing + QStringLiteral("  <<")), qPrintable(refused.first()));
        QVERIFY(!Log::dump().contains(typed[2]));
        const QString id = refused.first().section(QStringLiteral("] "), 1).section(u' ', 0, 0);
        QVERIFY2(id.startsWith(QStringLiteral("rtmp_")), qPrintable(refused.first()));
        for (const char *key : {".url", ".key", ".label", ".savedAt"})
            QCOMPARE(QCoro::waitFor(f.secure->read(id + QLatin1String(key))), std::nullopt);

        QVERIFY(userClick(*shown.window, inside(dialog, QStringLiteral("cancel"))));
        QTRY_VERIFY(!shown.page->findChild<QObject *>(QStringLiteral("destinationSetup")));
        QCOMPARE(c.customConnectors().size(), 0);
        QVERIFY(f.settings->customDestinations().isEmpty());
        QCOMPARE(QCoro::waitFor(f.secure->read(QStringLiteral("youtube.channel"))), QStringLiteral("storm"));
        // Letting go of it told the log nothing more.
        QCOMPARE(Log::since(mark).filter(told), refused);
    }
};

QTEST_MAIN(TestHomePageWindow)

#include "test_home_page_window.moc"
