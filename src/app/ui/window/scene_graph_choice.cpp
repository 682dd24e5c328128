#include "ui/window/scene_graph_choice.h"

#include "core/log.h"
#include "startup/app_services.h"

#include <QQuickWindow>

namespace beamup {

SceneGraphChoice SceneGraphChoice::of(const QProcessEnvironment &environment,
                                      const std::function<GraphicsDevice()> &device)
{
    for (const QString &variable : kUserVariables) {
        const QString value = environment.value(variable);
        if (!value.isEmpty())
            return {.software = false, .reason = QStringLiteral("drawing as %1=%2 asks").arg(variable, value)};
    }
    const GraphicsDevice found = device();
    if (!found.software)
        return {.software = false, .reason = QStringLiteral("drawing with %1: %2").arg(found.api, found.name)};
    return {.software = true,
            .reason = found.name.isEmpty()
                ? QStringLiteral("drawing with the software renderer: no %1 here").arg(found.api)
                : QStringLiteral("drawing with the software renderer: %1 here is %2").arg(found.api, found.name)};
}

SceneGraphChoice SceneGraphChoice::apply(const std::function<GraphicsDevice()> &device)
{
    const SceneGraphChoice choice = of(QProcessEnvironment::systemEnvironment(), device);
    if (choice.software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    Log::i(AppServices::kTag, choice.reason);
    return choice;
}

} // namespace beamup
