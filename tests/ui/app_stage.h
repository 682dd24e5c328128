#pragma once

#include "controller_fixture.h"
#include "scripted_camera_services.h"
#include "ui/home/controller_views.h"
#include "ui/home/home_screen.h"

#include <QObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QString>

#include <memory>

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

    ControllerFixture f;
    ScriptedCameraServices cameras;
    std::unique_ptr<ControllerViews> views;
    std::unique_ptr<HomeScreen> screen;
    QQmlEngine engine;
    std::unique_ptr<QObject> root;
    QQuickWindow *window = nullptr;
};

} // namespace beamup::test
