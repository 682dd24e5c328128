#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

#include <array>

namespace beamup {

// The program's icon: the application's logo at the sizes desktops and Windows ask for, as an icon
// file (the build makes it once; the window and the Windows program carry it).
class AppIcon {
public:
    static constexpr std::array kSizes{16, 32, 48, 64, 128, 256};

    // The logo scaled smoothly to each of `kSizes` (square, 32-bit colour with alpha); empty when
    // the logo is.
    [[nodiscard]] static QList<QImage> images(const QImage &logo);
    // A Windows icon file (.ico) holding `images`, each stored as PNG.
    [[nodiscard]] static QByteArray icoFile(const QList<QImage> &images);
};

} // namespace beamup
