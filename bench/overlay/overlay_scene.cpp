#include "overlay_scene.h"

#include <QDateTime>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>

namespace beamup::bench {

OverlayStyle everythingOn(OverlayLayout layout)
{
    OverlayStyle style;
    style.enabled = true;
    style.layout = layout;
    style.name = QStringLiteral("Skyline Storm Chasers");
    style.location = LocationDetail::both;
    style.showSpeed = true;
    style.showDate = true;
    style.tickerMessage = QStringLiteral("Live from the road: stay weather aware");
    return style;
}

OverlayData onTheRoad(int second)
{
    OverlayData data{.now = QDateTime(QDate(2026, 5, 6), QTime(16, 7, second)),
                     .onAir = std::chrono::seconds(5025 + second),
                     .fix = GeoFix{.lat = 35.2226, .lon = -97.4395, .speed = 27.7, .heading = 45},
                     .place = QStringLiteral("Norman, OK")};
    for (const char *event : {"Tornado Warning", "Severe Thunderstorm Warning", "Flash Flood Warning"})
        data.alerts << WeatherAlert{.event = QString::fromLatin1(event),
                                    .ends = QDateTime(QDate(2026, 5, 6), QTime(21, 45), Qt::UTC),
                                    .areaDesc = QStringLiteral("Cleveland, OK; McClain, OK")};
    return data;
}

QImage logo()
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
