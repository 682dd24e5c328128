#pragma once

#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QString>

namespace beamup::test {

// Chooses what a drawing test draws through, before the application is made: Qt Quick's software
// renderer when BEAMUP_SCENE_GRAPH is "software" (each such test is registered once that way),
// else OpenGL. The API chosen.
inline QSGRendererInterface::GraphicsApi useDrawingApi()
{
    const QSGRendererInterface::GraphicsApi api = qEnvironmentVariable("BEAMUP_SCENE_GRAPH") == QStringLiteral("software")
                                                      ? QSGRendererInterface::Software
                                                      : QSGRendererInterface::OpenGL;
    QQuickWindow::setGraphicsApi(api);
    return api;
}

} // namespace beamup::test
