#include "services/overlay/overlay_source.h"

#include <QBuffer>
#include <QImage>

namespace beamup {

QByteArray blankPng(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace beamup
