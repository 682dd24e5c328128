#pragma once

// What both overlay benchmarks draw: the tests' storm chaser on the road with everything on
// (overlay_fixture.h), at a given second, with a photo-like logo.

#include "overlay_fixture.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>

namespace beamup::bench {

using test::everythingOn;

// The moment on the road `second` seconds later, so the clock and the time on air differ.
inline OverlayData onTheRoadAt(int second)
{
    OverlayData data = test::onTheRoad();
    data.now = data.now.addSecs(second);
    data.onAir = *data.onAir + std::chrono::seconds(second);
    return data;
}

// A 600 × 300 logo with detail in it, as a decoded photo-like logo would be.
inline QImage photoLogo()
{
    QImage image(600, 300, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 600, 300);
    gradient.setColorAt(0, Qt::darkRed);
    gradient.setColorAt(1, Qt::yellow);
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    painter.setFont(QFont(QStringLiteral("Lato"), 60));
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("STORM"));
    return image;
}

} // namespace beamup::bench
