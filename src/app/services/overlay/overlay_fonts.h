#pragma once

#include "models/overlay_style.h"

#include <QByteArray>
#include <QFont>
#include <QString>

namespace beamup {

// The six typefaces of the graphics, built into the application (":/assets/fonts/<file>") and
// registered with the font database the first time one is asked for, so the graphics never
// depend on the fonts of the system. The painter draws with `font`, and the encoder draws the
// ticker from `bytes` of the same file. Safe to call from any thread once a QGuiApplication exists.
class OverlayFonts {
public:
    OverlayFonts() = delete;

    // The family name the font database gives the face ("Bebas Neue"); empty when the face could
    // not be registered.
    [[nodiscard]] static QString family(OverlayFont font);
    // The face at `pixelSize` pixels (fractions kept) for a device of `dpi` dots per inch: its
    // family and the weight of the registered face, so a system face of the same family but
    // another weight is not taken instead.
    [[nodiscard]] static QFont font(OverlayFont font, double pixelSize, int dpi = 96);
    // The bytes of the face's font file.
    [[nodiscard]] static QByteArray bytes(OverlayFont font);
    // Where the file stands among the resources.
    [[nodiscard]] static QString resourcePath(OverlayFont font);
};

} // namespace beamup
