/*
 * Makes an empty frame: a fully transparent ARGB image of the given size, encoded as PNG.
 */
#include "services/overlay/overlay_source.h"

#include "services/overlay/overlay_png.h"

#include <QImage>

namespace beamup {

QByteArray blankPng(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return OverlayPng::encode(image);
}

} // namespace beamup
