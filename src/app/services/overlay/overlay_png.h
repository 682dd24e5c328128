#pragma once

#include <QByteArray>
#include <QImage>

namespace beamup {

// PNG of the graphics pictures. A picture is written here about once a second and read again by
// the encoder twice a second, so the settings are chosen for the cost of writing here plus
// reading there, not for the smallest file: no row filter (nothing to undo when reading) and fast
// deflate (see bench/overlay for the figures).
class OverlayPng {
public:
    OverlayPng() = delete;

    struct Settings {
        // zlib's compression level, 1 (fastest) to 9.
        int level = 1;
        // zlib's run-length strategy instead of the default matching: faster on mostly
        // transparent pictures.
        bool runLength = false;
    };

    // The image as an 8-bit RGBA PNG, alpha straight (not premultiplied); empty for a null image.
    [[nodiscard]] static QByteArray encode(const QImage &image);
    [[nodiscard]] static QByteArray encode(const QImage &image, Settings settings);
};

} // namespace beamup
