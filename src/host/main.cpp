// The Beamup program: starts Qt, loads the configuration, creates the window and runs the
// event loop until the window closes.

#include "core/app_config.h"

#include <QGuiApplication>
#include <QQuickStyle>
#include <QQuickView>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(BeamupPlugin)

int main(int argc, char *argv[])
{
    QGuiApplication::setOrganizationName(QStringLiteral("com.skelbrook"));
    QGuiApplication::setApplicationName(QStringLiteral("Beamup"));
    qputenv("QT_QUICK_CONTROLS_MATERIAL_THEME", "Dark");
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));

    beamup::AppConfig::load();

    QQuickView window;
    window.setTitle(QStringLiteral("Beamup"));
    window.setResizeMode(QQuickView::SizeRootObjectToView);
    window.resize(620, 900);
    window.setSource(QUrl(QStringLiteral("qrc:/Beamup/qml/BeamupApp.qml")));
    if (window.status() != QQuickView::Ready)
        return 1;
    window.show();
    return app.exec();
}
