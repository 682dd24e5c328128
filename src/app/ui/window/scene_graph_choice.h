#pragma once

#include "platform/graphics_device.h"

#include <QProcessEnvironment>
#include <QString>

#include <functional>

namespace beamup {

// How the program's windows are drawn, chosen once when it starts, before the first window. When
// the platform's graphics are only a rasteriser on the CPU, by Qt Quick's software renderer: it
// repaints only what changed, where the default renderer would have the CPU paint the whole
// window again for every preview picture. Otherwise by Qt's default (OpenGL here, Direct3D on
// Windows). A user who names a renderer in the environment gets it: Qt is left to choose then.
struct SceneGraphChoice {
    // The variables through which a user asks Qt for a renderer (the last, for a graphics
    // adapter on Windows).
    static inline const QStringList kUserVariables{QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("QMLSCENE_DEVICE"),
                                                   QStringLiteral("QSG_RHI_BACKEND"),
                                                   QStringLiteral("QT_D3D_ADAPTER_INDEX")};

    bool software = false; // Qt Quick's software renderer is asked for
    QString reason;        // what was chosen and why, for the log

    // The choice in `environment`; `device` tells what draws by default, asked only when no
    // variable of the user's decides.
    [[nodiscard]] static SceneGraphChoice of(const QProcessEnvironment &environment,
                                             const std::function<GraphicsDevice()> &device);
    // Makes the choice for this process, hands it to Qt and logs it. Call once the application
    // object exists and before the first window.
    static SceneGraphChoice apply(const std::function<GraphicsDevice()> &device);
};

} // namespace beamup
