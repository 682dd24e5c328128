#pragma once

#include "controller_fixture.h"
#include "prompt_connector.h"
#include "scripted_camera_services.h"
#include "ui/home/controller_views.h"
#include "ui/home/home_screen.h"

#include <QObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

namespace beamup {
class CustomRtmpConnector;
}

namespace beamup::test {

// The program's root view over a fixture's controller, with the account and graphics pages of the
// test rig and a storage state the test sets, in a window of its own. The add-camera dialog
// searches and checks through `cameras`. Set the fixture up, then `show` the window.
class AppStage {
public:
    AppStage() = default;
    AppStage(const AppStage &) = delete;
    AppStage &operator=(const AppStage &) = delete;

    // Makes the views over the controller (made ready first, unless made already) and shows them
    // in a window of `size`; a failure fails the test.
    void show(QSize size);

    [[nodiscard]] QQuickItem *app() const;
    [[nodiscard]] QQuickItem *stack() const;
    [[nodiscard]] QQuickItem *page() const;
    // What scrolls the page shown; null when it has nothing that scrolls.
    [[nodiscard]] QQuickItem *scroller() const;
    [[nodiscard]] QObject *storage() const;
    // The account rig's object (an AccountRig).
    [[nodiscard]] QObject *accountRig() const;
    // The visible item of this name in the window, on a page or in a popup.
    [[nodiscard]] QQuickItem *item(const QString &name) const;

    // Opens "account", "graphics", "cameraView" or "welcome" over the main screen.
    void open(const QString &name);
    void settle() const;

    // The dialogs, sheets and menus the program opens, by the names `prepare` and `openDialog` take.
    static const QStringList kDialogs;
    // Sets the fixture up for `dialog` (live with Twitch, or ready to go with it, and what else the
    // dialog needs); before `show`.
    void prepare(const QString &dialog);
    // Opens `dialog` as the user does; a failure fails the test.
    void openDialog(const QString &dialog);
    // Prepares `dialog`, shows the views in a window of `size` and opens it, until its opening
    // transition has ended; a failure fails the test.
    void showDialog(const QString &dialog, QSize size);
    // Goes live on these destinations of the fixture.
    static void goLive(ControllerFixture &f, const QList<FakeConnector *> &destinations);

    ControllerFixture f;
    ScriptedCameraServices cameras;
    std::unique_ptr<ControllerViews> views;
    std::unique_ptr<HomeScreen> screen;
    QQmlEngine engine;
    std::unique_ptr<QObject> root;
    QQuickWindow *window = nullptr;
    // The destination signing in, for the sign-in dialog.
    PromptConnector signingIn{QStringLiteral("youtube"), QStringLiteral("YouTube")};
    // The stream-key destination saved for the set-up dialog of a saved destination.
    CustomRtmpConnector *saved = nullptr;
};

} // namespace beamup::test
