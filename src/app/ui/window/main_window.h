#pragma once

#include "core/app_error.h"

#include <QVariantMap>

#include <memory>

class QQuickItem;
class QQuickView;

namespace beamup {

// The program's one window: made, placed and shown first, then given the root view with what
// the screens need. Closing it is up to the main screen, which refuses a close while a broadcast
// runs and asks the user.
class MainWindow {
public:
    static inline const QString kRootView = QStringLiteral("qrc:/Beamup/window/BeamupApp.qml");

    // Makes the window hidden at its first size with the program's icon and the page colour.
    MainWindow();
    ~MainWindow();
    MainWindow(const MainWindow &) = delete;
    MainWindow &operator=(const MainWindow &) = delete;

    // Loads the root view with these properties, then sizes, centres, titles and shows the
    // window: it is never shown before the view it draws. The error holds the QML errors when the
    // view can't be loaded; the window stays hidden then.
    [[nodiscard]] Result<void> showRoot(const QVariantMap &properties);

    [[nodiscard]] QQuickView &window() const { return *_window; }
    // The root view, or none before `showRoot` succeeded.
    [[nodiscard]] QQuickItem *root() const;

private:
    std::unique_ptr<QQuickView> _window;
};

} // namespace beamup
