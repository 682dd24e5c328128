#pragma once

#include <QString>
#include <QStringView>

namespace beamup {

// What draws the platform's graphics for a window by default: a graphics card, or only a
// rasteriser running on the CPU (Mesa's llvmpipe on a machine without a card or under a virtual
// display, Microsoft's WARP on Windows).
struct GraphicsDevice {
    QString api;      // "OpenGL", "Direct3D"
    QString name;     // the renderer's or adapter's own name; empty when there is none
    bool software = true; // drawn by the CPU, or nothing at all to draw with

    // The OpenGL renderer of this display, read from a context made for the purpose and dropped
    // again. No context at all counts as software. Needs the application object.
    [[nodiscard]] static GraphicsDevice openGl();

    // Whether an OpenGL renderer's name (GL_RENDERER) is one of the rasterisers that draw with
    // the CPU: Mesa's llvmpipe, softpipe, swrast and lavapipe, Windows' own "GDI Generic", and
    // Microsoft's WARP under OpenGL on Direct3D 12.
    [[nodiscard]] static bool isSoftwareRenderer(QStringView renderer);
};

} // namespace beamup
