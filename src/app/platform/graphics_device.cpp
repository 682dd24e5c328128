#include "platform/graphics_device.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <array>

namespace beamup {

GraphicsDevice GraphicsDevice::openGl()
{
    GraphicsDevice device{.api = QStringLiteral("OpenGL"), .name = {}};
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface))
        return device;
    const auto *renderer = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    device.name = QString::fromUtf8(renderer).trimmed();
    device.software = device.name.isEmpty() || isSoftwareRenderer(device.name);
    context.doneCurrent();
    return device;
}

bool GraphicsDevice::isSoftwareRenderer(QStringView renderer)
{
    // Found anywhere in the name, which carries versions and options around them:
    // "llvmpipe (LLVM 15.0.6, 256 bits)", "D3D12 (Microsoft Basic Render Driver)".
    static constexpr std::array kSoftware{u"llvmpipe", u"softpipe", u"swrast", u"lavapipe", u"software rasterizer",
                                          u"gdi generic", u"microsoft basic render driver"};
    return std::ranges::any_of(kSoftware,
                               [&](const char16_t *name) { return renderer.contains(name, Qt::CaseInsensitive); });
}

} // namespace beamup
