// The main window as the program first makes it: its first rectangle on displays of several DPIs
// and device pixel ratios, and the program's icon at every size, in the icon file and on the
// window.
#include "platform/app_icon.h"
#include "platform/window_placement.h"
#include "ui/window/main_window.h"

#include <QBuffer>
#include <QImageReader>
#include <QQuickView>
#include <QTest>

using namespace beamup;

namespace {

const QString kLogo = QStringLiteral(":/Beamup/assets/icon/beamup-1024.png");

QList<int> iconSizes()
{
    return {AppIcon::kSizes.begin(), AppIcon::kSizes.end()};
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void firstGeometry_data()
    {
        QTest::addColumn<double>("dpi");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QRect>("expected");

        QTest::newRow("96 DPI") << 96.0 << 1.0 << QRect(10, 10, 1280, 720);
        // Qt scaling nothing itself: the display's pixels.
        QTest::newRow("144 DPI, no scaling by Qt") << 144.0 << 1.0 << QRect(15, 15, 1920, 1080);
        QTest::newRow("120 DPI, no scaling by Qt") << 120.0 << 1.0 << QRect(12, 12, 1600, 900);
        // Qt scaling by the display's DPI: the same logical rectangle, drawn in more pixels.
        QTest::newRow("144 DPI, Qt scaling 1.5") << 144.0 << 1.5 << QRect(10, 10, 1280, 720);
        QTest::newRow("192 DPI, Qt scaling 2") << 192.0 << 2.0 << QRect(10, 10, 1280, 720);
        QTest::newRow("120 DPI, Qt scaling 1.25") << 120.0 << 1.25 << QRect(10, 10, 1280, 720);
        // Qt scaling by a whole factor while the display asks for a fraction.
        QTest::newRow("144 DPI, Qt scaling 2") << 144.0 << 2.0 << QRect(8, 8, 960, 540);
        QTest::newRow("no ratio given") << 96.0 << 0.0 << QRect(10, 10, 1280, 720);
    }

    void firstGeometry()
    {
        QFETCH(double, dpi);
        QFETCH(double, ratio);
        QFETCH(QRect, expected);
        QCOMPARE(WindowPlacement::firstGeometry(dpi, ratio), expected);
    }

    void firstGeometryWithoutAScreen() { QCOMPARE(WindowPlacement::firstGeometry(nullptr), QRect(10, 10, 1280, 720)); }

    // Every size, square, with the logo's transparent corners and its opaque middle.
    void iconImages()
    {
        const QList<QImage> images = AppIcon::images(QImage(kLogo));
        QCOMPARE(images.size(), iconSizes().size());
        for (int i = 0; i < images.size(); ++i) {
            const QImage &image = images[i];
            const int size = iconSizes()[i];
            QCOMPARE(image.size(), QSize(size, size));
            QVERIFY(image.hasAlphaChannel());
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
            QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
        }
        QVERIFY(AppIcon::images(QImage()).isEmpty());
    }

    // The window carries the icon file built into the program: every size, each the logo scaled
    // to it.
    void windowHasTheIcon()
    {
        const MainWindow window;
        const QIcon icon = window.window().icon();
        QList<int> sizes;
        for (const QSize &size : icon.availableSizes())
            sizes.append(size.width());
        std::ranges::sort(sizes);
        QCOMPARE(sizes, iconSizes());
        const QList<QImage> expected = AppIcon::images(QImage(kLogo));
        for (int i = 0; i < expected.size(); ++i) {
            const QSize size = expected[i].size();
            QCOMPARE(icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32), expected[i]);
        }
    }

    // The icon file read back by Qt's own reader: every image at its size, in order.
    void iconFileHoldsEverySize()
    {
        QByteArray bytes = AppIcon::icoFile(AppIcon::images(QImage(kLogo)));
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "ico");
        QCOMPARE(reader.imageCount(), iconSizes().size());
        for (const int size : iconSizes()) {
            const QImage image = reader.read();
            QCOMPARE(image.size(), QSize(size, size));
            QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
            reader.jumpToNextImage();
        }
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
