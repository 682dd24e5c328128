// Writes the broadcast graphics of every layout in both picture shapes to PNG files for people to
// review: everything switched on (name, place, speed, clock, date, time on air, logo, three weather
// alerts and a ticker message), over a stormy sky, with the ticker text a few seconds in as the
// broadcast shows it.
//
//   beamup_graphics [output folder (default: graphics)]

#include "overlay_fixture.h"

#include "services/overlay/overlay_painter.h"

#include <QDir>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>

#include <cstdio>

using namespace beamup;

int main(int argc, char *argv[])
{
    qputenv("TZ", "America/Chicago");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QDir out(args.size() > 1 ? args.at(1) : QStringLiteral("graphics"));
    if (!QDir().mkpath(out.absolutePath())) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(out.absolutePath()));
        return 1;
    }
    const QImage logo = QImage(QStringLiteral(BEAMUP_LOGO_FILE)).scaledToHeight(600, Qt::SmoothTransformation);
    const OverlayData data = test::onTheRoad(3);

    int failures = 0;
    for (OverlayLayout layout : enumValues<OverlayLayout>()) {
        for (const auto &[shape, size] : {std::pair{"wide", QSize(1280, 720)}, std::pair{"tall", QSize(720, 1280)}}) {
            QImage picture(size, QImage::Format_RGB32);
            picture.setDotsPerMeterX(3780);
            picture.setDotsPerMeterY(3780);
            QPainter painter(&picture);
            QLinearGradient sky(0, 0, 0, size.height());
            sky.setColorAt(0, QColor(0x3a, 0x47, 0x5a));
            sky.setColorAt(0.6, QColor(0x7d, 0x86, 0x8f));
            sky.setColorAt(1, QColor(0x2b, 0x2f, 0x26));
            painter.fillRect(picture.rect(), sky);
            OverlayPainter(test::everythingOn(layout), data, logo).paint(painter, size, 4.0);
            painter.end();
            const QString path = out.filePath(QStringLiteral("graphics-%1-%2.png").arg(enumName(layout), shape));
            if (!picture.save(path)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                ++failures;
                continue;
            }
            std::printf("%s\n", qPrintable(path));
        }
    }
    return failures == 0 ? 0 : 1;
}
