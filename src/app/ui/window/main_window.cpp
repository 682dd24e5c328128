#include "ui/window/main_window.h"

#include "platform/window_placement.h"

#include <QColor>
#include <QIcon>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

namespace beamup {

namespace {

// The page colour, so the window shows no other colour before its first frame.
constexpr QColor kPageColour{0x12, 0x14, 0x18};
// The logo at every icon size, made when the program was built: read from the resources rather
// than scaled from the large logo while the program starts.
const QString kIcon = QStringLiteral(":/Beamup/assets/icon/beamup.ico");

} // namespace

MainWindow::MainWindow() : _window(std::make_unique<QQuickView>())
{
    _window->setColor(kPageColour);
    _window->setResizeMode(QQuickView::SizeRootObjectToView);
    // The module's files live in the resources under its name.
    _window->engine()->addImportPath(QStringLiteral("qrc:/"));
    _window->setIcon(QIcon(kIcon));
    // Made hidden at its first size on its display; placed and shown with its first frame.
    _window->setGeometry(WindowPlacement::firstGeometry(WindowPlacement::firstScreen()));
    _window->create();
}

MainWindow::~MainWindow() = default;

Result<void> MainWindow::showRoot(const QVariantMap &properties)
{
    _window->setInitialProperties(properties);
    _window->setSource(QUrl(kRootView));
    if (_window->status() == QQuickView::Ready && _window->rootObject()) {
        // The whole root view is made, so the window's first frame draws it whole.
        WindowPlacement::setUp(*_window);
        return Ok();
    }
    QStringList errors;
    for (const QQmlError &error : _window->errors())
        errors.append(error.toString());
    return Err::of(QStringLiteral("The window could not be drawn."), {.detail = errors.join(u'\n')});
}

QQuickItem *MainWindow::root() const
{
    return _window->rootObject();
}

} // namespace beamup
