// The graphics files as FFmpeg reads them: a looped picture input laid over a live picture rereads
// its file for every frame (once the frames it read ahead at the start are used up), so each
// replacement shows in the picture, and FFmpeg never opens half a file.
#include "services/ffmpeg/overlay_run.h"

#include "fake_clock.h"
#include "test_folders.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <QCoroTask>

using namespace beamup;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr int kFrames = 250;

// A picture whose top half is one colour and whose bottom half is noise, so that its PNG is
// large enough (about 100 KB) to be caught half written.
QByteArray picture(QRgb colour)
{
    QImage image(kWidth, kHeight, QImage::Format_ARGB32);
    image.fill(colour);
    auto *random = QRandomGenerator::global();
    for (int y = kHeight / 2; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            image.setPixel(x, y, qRgba(random->bounded(256), random->bounded(256), random->bounded(256), 255));
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// The one of `colours` that the top half of an RGB frame shows, or none when it shows none of them
// or is not one colour (a picture read half written). The colours pass through the encoder's
// colour space, so they are compared with a tolerance.
std::optional<QRgb> topColour(const QByteArray &frame, const QList<QRgb> &colours)
{
    const auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) <= 24;
    };
    const auto *pixels = reinterpret_cast<const uchar *>(frame.constData());
    const QRgb first = qRgb(pixels[0], pixels[1], pixels[2]);
    const auto found = std::ranges::find_if(colours, [&](QRgb colour) { return near(first, colour); });
    if (found == colours.end())
        return std::nullopt;
    // The rows above the noise, leaving out the last two, whose colour the noise may tint.
    for (int i = 0; i < kWidth * (kHeight / 2 - 2); ++i) {
        if (!near(qRgb(pixels[3 * i], pixels[3 * i + 1], pixels[3 * i + 2]), *found))
            return std::nullopt;
    }
    return *found;
}

} // namespace

class TestOverlayFfmpeg : public QObject {
    Q_OBJECT

private slots:
    void everyReplacementShowsWhole()
    {
        test::TestFolders folders;
        test::FakeClock clock;
        const QString name = OverlayRun::kWideFile;
        const QList<QRgb> colours{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
        QList<QByteArray> pngs;
        for (const QRgb colour : colours)
            pngs << picture(colour);
        QVERIFY(QDir().mkpath(OverlayRun::folder()));
        QVERIFY(QCoro::waitFor(OverlayRun::replace(OverlayRun::folder(), name, pngs[0], clock)));

        QProcess ffmpeg;
        ffmpeg.setWorkingDirectory(OverlayRun::folder());
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "color=black:size=320x180:rate=100",
                      "-f", "image2", "-loop", "1", "-framerate", "100", "-i", name, "-filter_complex",
                      "[0:v][1:v]overlay=0:0", "-frames:v", QString::number(kFrames), "-f", "rawvideo", "-pix_fmt",
                      "rgb24", "pipe:1"});
        QVERIFY(ffmpeg.waitForStarted());

        // The picture is replaced by the next colour over and over while FFmpeg reads it.
        const qsizetype frameSize = qsizetype(kWidth) * kHeight * 3;
        QByteArray pending;
        QList<QRgb> seen;
        int next = 1;
        while (seen.size() < kFrames && ffmpeg.state() == QProcess::Running) {
            QVERIFY(QCoro::waitFor(OverlayRun::replace(OverlayRun::folder(), name, pngs[next], clock)));
            next = (next + 1) % colours.size();
            ffmpeg.waitForReadyRead(1);
            pending += ffmpeg.readAllStandardOutput();
            while (pending.size() >= frameSize) {
                const std::optional<QRgb> colour = topColour(pending.first(frameSize), colours);
                pending.remove(0, frameSize);
                QVERIFY2(colour, qPrintable(QStringLiteral("frame %1 shows a mixed picture").arg(seen.size())));
                seen << *colour;
            }
        }
        if (ffmpeg.state() != QProcess::NotRunning)
            QVERIFY(ffmpeg.waitForFinished(10000));
        QCOMPARE(ffmpeg.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(ffmpeg.readAllStandardError()), QString());
        QCOMPARE(seen.size(), kFrames);
        // Replacements reach the picture: every colour shows, and it changes many times. FFmpeg
        // reads the picture ahead while it starts (about 127 frames), the rest as it shows them.
        const auto firstChange = std::ranges::find_if(seen, [&](QRgb colour) { return colour != seen.first(); });
        QVERIFY(firstChange != seen.end());
        const QList<QRgb> live(firstChange, seen.end());
        for (const QRgb colour : colours)
            QVERIFY(live.contains(colour));
        int changes = 0;
        for (qsizetype i = 1; i < live.size(); ++i)
            changes += live[i] != live[i - 1] ? 1 : 0;
        QVERIFY2(changes >= 10, qPrintable(QStringLiteral("%1 changes").arg(changes)));
    }
};

QTEST_GUILESS_MAIN(TestOverlayFfmpeg)
#include "test_overlay_ffmpeg.moc"
