// The ticker as the broadcast's FFmpeg draws it: the painter's picture laid over a video picture
// with the engine's own filter, the ticker text drawn from the painter's ticker layout with the
// built-in font file. Its text must stand where the painter puts it in its preview.
#include "overlay_fixture.h"

#include "services/ffmpeg/broadcast_command.h"
#include "services/overlay/overlay_fonts.h"
#include "services/overlay/overlay_painter.h"
#include "services/overlay/overlay_renderer.h"

#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace beamup;
using namespace beamup::test;

namespace {

// The rows and columns inside `band` where a pixel is bright: the ticker's white text on the
// dark band, over a black picture.
struct Ink {
    int top = -1;
    int bottom = -1;
    int left = -1;
};

Ink inkIn(const QImage &image, const QRect &band)
{
    Ink ink;
    for (int y = band.top() + 4; y <= band.bottom(); ++y) { // below the stripe
        for (int x = band.left(); x <= band.right(); ++x) {
            if (qGray(image.pixel(x, y)) < 160)
                continue;
            if (ink.top < 0)
                ink.top = y;
            ink.bottom = y;
            if (ink.left < 0 || x < ink.left)
                ink.left = x;
        }
    }
    return ink;
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestOverlayPainterFfmpeg : public QObject {
    Q_OBJECT

private slots:
    void tickerInFrame_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<OverlayFont>("font");
        QTest::newRow("wide, clean") << QSize(1280, 720) << OverlayFont::clean;
        QTest::newRow("wide, tall letters") << QSize(1280, 720) << OverlayFont::tall;
        QTest::newRow("upright, news") << QSize(720, 1280) << OverlayFont::news;
        QTest::newRow("1080p, radar") << QSize(1920, 1080) << OverlayFont::radar;
    }
    void tickerInFrame()
    {
        QFETCH(QSize, size);
        QFETCH(OverlayFont, font);
        OverlayStyle style = everythingOn(OverlayLayout::lowerThird);
        style.font = font;
        const OverlayData data = onTheRoad();
        const OverlayFramePtr frame = OverlayRenderer::paint(style, data, QImage(), size);
        QVERIFY(frame && frame->ticker && frame->ticker->active());
        const TickerLayout &ticker = *frame->ticker;

        // Five seconds in: the text has come in from the right and not yet wrapped.
        const double seconds = 5.0;
        QTemporaryDir work;
        QVERIFY(write(work.filePath("overlay.png"), frame->png));
        QVERIFY(write(work.filePath("ticker.ttf"), OverlayFonts::bytes(font)));
        QVERIFY(write(work.filePath("ticker.txt"), ticker.text.toUtf8()));
        QProcess ffmpeg;
        ffmpeg.setWorkingDirectory(work.path());
        ffmpeg.start("ffmpeg",
                     {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                      QStringLiteral("color=black:size=%1x%2:rate=10").arg(size.width()).arg(size.height()),
                      "-filter_complex",
                      BroadcastCommand::graphicsSource("overlay.png", "g") + ";"
                          + BroadcastCommand::burnIn("0:v", "g", "out", ticker),
                      "-map", "[out]", "-frames:v", "51", "-update", "1", "-y", "frame.png"});
        QVERIFY(ffmpeg.waitForFinished(30000));
        QVERIFY2(ffmpeg.exitCode() == 0, ffmpeg.readAllStandardError().constData());
        const QImage drawn = QImage(work.filePath("frame.png")).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(drawn.size(), size);

        // The painter's own picture of the same moment, with the ticker text, over black.
        QImage expected(size, QImage::Format_RGB32);
        expected.fill(Qt::black);
        QPainter painter(&expected);
        OverlayPainter(style, data).paint(painter, size, seconds);
        painter.end();

        // The band as the picture holds it, blended over black.
        const QRgb band = drawn.pixel(3, ticker.band.bottom() - 1);
        QVERIFY2(std::abs(qBlue(band) - qBlue(expected.pixel(3, ticker.band.bottom() - 1))) <= 3,
                 qPrintable(QString::number(band, 16)));

        const Ink ffmpegInk = inkIn(drawn, ticker.band);
        const Ink painterInk = inkIn(expected, ticker.band);
        const QString where = QStringLiteral("FFmpeg rows %1-%2 from x %3, painter rows %4-%5 from x %6")
                                  .arg(ffmpegInk.top).arg(ffmpegInk.bottom).arg(ffmpegInk.left)
                                  .arg(painterInk.top).arg(painterInk.bottom).arg(painterInk.left);
        QVERIFY2(ffmpegInk.top > ticker.band.top() && painterInk.top > ticker.band.top(), qPrintable(where));
        QVERIFY2(std::abs(ffmpegInk.top - painterInk.top) <= 1, qPrintable(where));
        QVERIFY2(std::abs(ffmpegInk.bottom - painterInk.bottom) <= 1, qPrintable(where));
        // Scrolled in from the right edge at the layout's speed.
        const int x = int(std::lround(size.width() - seconds * ticker.pxPerSecond));
        QVERIFY2(std::abs(ffmpegInk.left - painterInk.left) <= 3, qPrintable(where));
        QVERIFY2(ffmpegInk.left >= x && ffmpegInk.left <= x + ticker.fontSize / 2, qPrintable(where));
    }
};

QTEST_MAIN(TestOverlayPainterFfmpeg)
#include "test_overlay_painter_ffmpeg.moc"
