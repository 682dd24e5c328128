// The transparent graphics picture.
#include "services/overlay/overlay_source.h"

#include <QImage>
#include <QTest>

using namespace beamup;

class TestOverlaySource : public QObject {
    Q_OBJECT

private slots:
    void blankPngIsTransparent()
    {
        // Decoding the bytes as PNG checks what blankPng produces at the tall size, not just its
        // length.
        const QImage image = QImage::fromData(blankPng(720, 1280), "PNG");
        QCOMPARE(image.size(), QSize(720, 1280));
        QVERIFY(image.hasAlphaChannel());
        // Every 37th row and 13th column are sampled, and each sampled pixel must have zero alpha.
        for (int y = 0; y < image.height(); y += 37) {
            for (int x = 0; x < image.width(); x += 13)
                QCOMPARE(qAlpha(image.pixel(x, y)), 0);
        }
    }
};

QTEST_GUILESS_MAIN(TestOverlaySource)
#include "test_overlay_source.moc"
