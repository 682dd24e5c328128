// The graphics files as the broadcast's FFmpeg reads them: each read opens the file again, so a
// replacement shows within a second of the broadcast's time, whole, in its place and with its
// transparency, and FFmpeg never opens half a file.
#include "services/ffmpeg/overlay_run.h"
#include "services/overlay/overlay_png.h"

#include "fake_clock.h"
#include "test_folders.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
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

// A transparent picture of the broadcast's size with one rectangle of `colour` (alpha included),
// written as the graphics are.
QByteArray sticker(QRect rect, QColor colour)
{
    QImage image(kWidth, kHeight, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect, colour);
    painter.end();
    return OverlayPng::encode(image);
}

QRgb pixel(const QByteArray &frame, QPoint at)
{
    const auto *p = reinterpret_cast<const uchar *>(frame.constData()) + 3 * (at.y() * kWidth + at.x());
    return qRgb(p[0], p[1], p[2]);
}

bool near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 12 && std::abs(qGreen(a) - qGreen(b)) <= 12 && std::abs(qBlue(a) - qBlue(b)) <= 12;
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
        // Read at every frame here, to give half-written files every chance to be seen.
        const QString graph = BroadcastCommand::graphicsSource(name, QStringLiteral("g"), 100) + QLatin1Char(';')
                            + BroadcastCommand::burnIn(QStringLiteral("0:v"), QStringLiteral("g"), QStringLiteral("out"),
                                                       std::nullopt);
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "color=black:size=320x180:rate=100",
                      "-filter_complex", graph, "-map", "[out]", "-frames:v", QString::number(kFrames), "-f", "rawvideo",
                      "-pix_fmt", "rgb24", "pipe:1"});
        QVERIFY(ffmpeg.waitForStarted());

        // The picture is replaced by the next colour over and over while FFmpeg reads it.
        const qsizetype frameSize = qsizetype(kWidth) * kHeight * 3;
        QByteArray pending;
        QList<QRgb> seen;
        int next = 1;
        // FFmpeg may have ended with frames the test has yet to read: they are read all the same.
        while (seen.size() < kFrames && (ffmpeg.state() == QProcess::Running || ffmpeg.bytesAvailable() > 0)) {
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
        // Replacements reach the picture: every colour shows, and it changes many times.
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

    // Two pictures in turn over a grey broadcast, each replaced every 37 frames (so at every
    // point between two reads): each frame shows one of them whole, in its place, blended by its
    // alpha, and a replacement shows within a second (30 frames) of the broadcast's time, counted
    // from the frames FFmpeg had put out when the file was replaced.
    void replacementShowsWithinASecondInPlace()
    {
        test::TestFolders folders;
        test::FakeClock clock;
        constexpr int kChanges = 6;
        constexpr int kEvery = 37;
        constexpr int kFramesPerSecond = 30;
        const QRgb grey = qRgb(128, 128, 128);
        struct Picture {
            QRect rect;
            QRgb shown;
            QByteArray png;
        };
        const QList<Picture> pictures{
            // Half see-through red over grey.
            {QRect(40, 30, 80, 60), qRgb(191, 64, 64), sticker(QRect(40, 30, 80, 60), QColor(255, 0, 0, 128))},
            {QRect(200, 100, 80, 60), qRgb(0, 0, 255), sticker(QRect(200, 100, 80, 60), QColor(0, 0, 255))},
        };
        const auto shows = [&](const QByteArray &frame, int which) {
            const Picture &picture = pictures[which];
            const Picture &other = pictures[1 - which];
            const QRect inner = picture.rect.adjusted(3, 3, -3, -3);
            const QRect outer = picture.rect.adjusted(-3, -3, 3, 3);
            return near(pixel(frame, picture.rect.center()), picture.shown)
                && near(pixel(frame, inner.topLeft()), picture.shown)
                && near(pixel(frame, inner.bottomRight()), picture.shown)
                && near(pixel(frame, outer.topLeft()), grey) && near(pixel(frame, outer.bottomRight()), grey)
                && near(pixel(frame, other.rect.center()), grey);
        };

        // Each replacement begins once the one before has shown and `kEvery` frames have passed since
        // it began, so that a late one is never taken for the next: the frames to read are those
        // of replacements that each show as late as they may.
        constexpr int kLatest = kFramesPerSecond + 4;
        constexpr int kFrames = kChanges * (kEvery + kLatest) + kEvery + kLatest;
        const QString name = OverlayRun::kWideFile;
        QVERIFY(QDir().mkpath(OverlayRun::folder()));
        QVERIFY(QCoro::waitFor(OverlayRun::replace(OverlayRun::folder(), name, pictures[0].png, clock)));
        const QString graph = BroadcastCommand::graphicsSource(name, QStringLiteral("g")) + QLatin1Char(';')
                            + BroadcastCommand::burnIn(QStringLiteral("0:v"), QStringLiteral("g"), QStringLiteral("out"),
                                                       std::nullopt);
        QProcess ffmpeg;
        ffmpeg.setWorkingDirectory(OverlayRun::folder());
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                      QStringLiteral("color=0x808080:size=%1x%2:rate=%3").arg(kWidth).arg(kHeight).arg(kFramesPerSecond),
                      "-filter_complex", graph, "-map", "[out]", "-frames:v", QString::number(kFrames), "-f", "rawvideo",
                      "-pix_fmt", "rgb24",
                      "pipe:1"});
        QVERIFY(ffmpeg.waitForStarted());

        const qsizetype frameSize = qsizetype(kWidth) * kHeight * 3;
        QByteArray pending;
        QList<int> seen;
        // The frames FFmpeg had put out when each replacement began, and once the new file was
        // in place.
        struct Replacement {
            qsizetype began;
            qsizetype inPlace;
        };
        QList<Replacement> replaced;
        bool quitAsked = false;
        while (ffmpeg.state() == QProcess::Running || ffmpeg.bytesAvailable() > 0) {
            ffmpeg.waitForReadyRead(100);
            pending += ffmpeg.readAllStandardOutput();
            while (pending.size() >= frameSize) {
                const QByteArray frame = pending.first(frameSize);
                pending.remove(0, frameSize);
                const int which = shows(frame, 0) ? 0 : shows(frame, 1) ? 1 : -1;
                QVERIFY2(which >= 0, qPrintable(QStringLiteral("frame %1 shows neither picture whole").arg(seen.size())));
                seen << which;
            }
            const bool lastShown = replaced.isEmpty() || seen.indexOf(replaced.size() % 2, replaced.back().began) >= 0;
            const qsizetype nextAt = replaced.isEmpty() ? kEvery : replaced.back().began + kEvery;
            // The last has shown and lasted: FFmpeg is asked to end.
            if (replaced.size() == kChanges && lastShown && seen.size() >= nextAt && !quitAsked)
                quitAsked = ffmpeg.write("q") == 1;
            if (replaced.size() < kChanges && lastShown && seen.size() >= nextAt) {
                const auto framesOut = [&] {
                    pending += ffmpeg.readAllStandardOutput();
                    return seen.size() + (pending.size() + frameSize - 1) / frameSize;
                };
                const qsizetype began = framesOut();
                const QByteArray &next = pictures[(replaced.size() + 1) % 2].png;
                QVERIFY(QCoro::waitFor(OverlayRun::replace(OverlayRun::folder(), name, next, clock)));
                // FFmpeg went on while the file was written, which takes long on a busy disk.
                replaced << Replacement{.began = began, .inPlace = framesOut()};
            }
        }
        QCOMPARE(ffmpeg.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(ffmpeg.readAllStandardError()), QString());
        QCOMPARE(replaced.size(), kChanges);
        for (int i = 0; i < kChanges; ++i) {
            const int which = (i + 1) % 2;
            const qsizetype shown = seen.indexOf(which, replaced[i].began);
            QVERIFY2(shown >= 0, qPrintable(QStringLiteral("replacement %1 never showed").arg(i)));
            // A read's time falls on the frame after it, the pictures' times are whole 25ths of a
            // second, and a frame or two may have been on their way out of FFmpeg.
            const qsizetype late = shown - replaced[i].inPlace;
            QVERIFY2(late <= kLatest,
                     qPrintable(QStringLiteral("replacement %1 showed %2 frames late").arg(i).arg(late)));
            // Until the next replacement, nothing else shows.
            const qsizetype until = i + 1 < kChanges ? replaced[i + 1].began : seen.size();
            QVERIFY(!seen.mid(shown, until - shown).contains(1 - which));
        }
    }
};

QTEST_GUILESS_MAIN(TestOverlayFfmpeg)
#include "test_overlay_ffmpeg.moc"
