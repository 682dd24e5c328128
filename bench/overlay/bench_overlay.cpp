// The cost of the broadcast graphics. For each layout with everything on (name, both place texts,
// speed, clock with seconds, date and zone, time on air, a 600 px logo, three alerts and a ticker
// message) at 1280 x 720, 1920 x 1080 and 720 x 1280: the paint, the PNG encode, the PNG's size,
// and FFmpeg's CPU to decode that PNG as often as the broadcast reads it (twice a second). Then
// the PNG settings side by side, the frame cache's hit, one second's tick (the wide 1080p and the
// tall picture painted, encoded and written through a temporary file and a rename) and the
// settings page's preview. Times are medians over the runs after a warm-up, on this thread.
//
// Usage: bench_overlay [runs, default 50]
//        bench_overlay --smoke (one run, the lower third alone, two PNG settings, fewer pictures
//                              decoded)

#include "overlay_scene.h"

#include "bench_verdict.h"

#include "services/ffmpeg/overlay_run.h"
#include "services/overlay/overlay_painter.h"
#include "services/overlay/overlay_png.h"
#include "services/overlay/overlay_renderer.h"

#include <QCoroTask>
#include <QDateTime>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <vector>

using namespace beamup;
using namespace beamup::bench;

namespace {

constexpr int kWarmUp = 5;

// Median of `runs` timings of `work` in milliseconds, after a warm-up.
double medianMs(int runs, const std::function<void()> &work)
{
    for (int i = 0; i < kWarmUp; ++i)
        work();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times.at(times.size() / 2);
}

double childrenCpu()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// FFmpeg's CPU per decoded picture (ms) for a looped PNG input, over `frames` pictures: a run of
// one picture of the same input (FFmpeg's start, the demuxer's and the first decode) is
// subtracted. Each run is the least of three, so a busy machine's noise doesn't swallow a small
// picture's decode.
double ffmpegDecodeMs(const QByteArray &png, int frames)
{
    QTemporaryDir work;
    QFile file(work.filePath(QStringLiteral("overlay.png")));
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size())
        return -1;
    file.close();
    const auto run = [&](int pictures) {
        double least = std::numeric_limits<double>::infinity();
        for (int attempt = 0; attempt < 3; ++attempt) {
            const double before = childrenCpu();
            QProcess ffmpeg;
            ffmpeg.start(QStringLiteral("ffmpeg"),
                         QStringList{"-hide_banner", "-loglevel", "error", "-threads", "1", "-f", "image2", "-loop",
                                     "1", "-framerate", "30", "-i", file.fileName(), "-frames:v",
                                     QString::number(pictures), "-f", "null", "-"});
            ffmpeg.waitForFinished(120000);
            least = std::min(least, childrenCpu() - before);
        }
        return least;
    };
    return std::max(0.0, run(frames) - run(1)) * 1000 / (frames - 1);
}

} // namespace

int main(int argc, char **argv)
{
    const bool smoke = smokeRun(argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = smoke ? 1 : argc > 1 ? std::max(1, atoi(argv[1])) : 50;
    const int decodedFrames = smoke ? 60 : 150;
    const QList<OverlayLayout> layouts = smoke ? QList{OverlayLayout::lowerThird} : enumValues<OverlayLayout>();
    BenchVerdict verdict;
    const QImage picture = photoLogo();
    const OverlayData data = onTheRoadAt(0);
    const QList<QSize> sizes{QSize(1280, 720), QSize(1920, 1080), QSize(720, 1280)};

    std::printf("graphics with everything on, medians over %d runs; ffmpeg: CPU to decode the PNG, one thread\n", runs);
    std::printf("%-12s %-10s %9s %10s %9s %14s %16s\n", "layout", "size", "paint ms", "encode ms", "PNG KB",
                "ffmpeg ms/read", "ffmpeg reads %");
    for (OverlayLayout layout : layouts) {
        for (const QSize &size : sizes) {
            const QString what = QStringLiteral("%1 at %2x%3").arg(enumName(layout)).arg(size.width()).arg(size.height());
            const OverlayPainter painter(everythingOn(layout), data, picture);
            QImage image;
            const double paint = verdict.figure(what + QStringLiteral(": paint"), medianMs(runs, [&] { image = painter.image(size); }));
            QByteArray png;
            const double encode = verdict.figure(what + QStringLiteral(": encode"), medianMs(runs, [&] { png = OverlayPng::encode(image); }));
            verdict.figure(what + QStringLiteral(": PNG size"), png.size());
            const double decode = verdict.figure(what + QStringLiteral(": FFmpeg's decode"), ffmpegDecodeMs(png, decodedFrames));
            std::printf("%-12s %-10s %9.2f %10.2f %9.1f %14.2f %16.1f\n", qPrintable(enumName(layout)),
                        qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())), paint, encode,
                        png.size() / 1024.0, decode, decode * BroadcastCommand::kGraphicsReadsPerSecond / 10);
        }
    }

    std::printf("\nPNG settings, lower third at 1920x1080 (cost per second: one encode + %d decodes)\n",
                BroadcastCommand::kGraphicsReadsPerSecond);
    std::printf("%-26s %10s %9s %14s %16s\n", "settings", "encode ms", "PNG KB", "ffmpeg ms/read", "ms per second");
    const QImage image = OverlayPainter(everythingOn(OverlayLayout::lowerThird), data, picture).image(QSize(1920, 1080));
    struct Candidate {
        const char *name;
        std::function<QByteArray()> encode;
    };
    const QList<Candidate> candidates{
        {"Qt's writer (libpng)", [&] {
             QByteArray bytes;
             QBuffer buffer(&bytes);
             buffer.open(QIODevice::WriteOnly);
             image.save(&buffer, "PNG");
             return bytes;
         }},
        {"no filter, level 1", [&] { return OverlayPng::encode(image, {.level = 1}); }},
        {"no filter, level 1, RLE", [&] { return OverlayPng::encode(image, {.level = 1, .runLength = true}); }},
        {"no filter, level 3", [&] { return OverlayPng::encode(image, {.level = 3}); }},
        {"no filter, level 6", [&] { return OverlayPng::encode(image, {.level = 6}); }},
    };
    for (const Candidate &candidate : smoke ? candidates.first(2) : candidates) {
        QByteArray png;
        const double encode = verdict.figure(candidate.name + QStringLiteral(": encode"), medianMs(runs, [&] { png = candidate.encode(); }));
        const double decode = verdict.figure(candidate.name + QStringLiteral(": FFmpeg's decode"), ffmpegDecodeMs(png, decodedFrames));
        std::printf("%-26s %10.2f %9.1f %14.2f %16.1f\n", candidate.name, encode, png.size() / 1024.0, decode,
                    encode + BroadcastCommand::kGraphicsReadsPerSecond * decode);
    }

    OverlayRenderer renderer;
    const OverlayStyle style = everythingOn(OverlayLayout::lowerThird);
    QCoro::Task<OverlayFramePtr> first = renderer.render(style, data, picture, 1, QSize(1920, 1080));
    QCoro::waitFor(first);
    const double hit = medianMs(runs, [&] {
        QCoro::Task<OverlayFramePtr> again = renderer.render(style, data, picture, 1, QSize(1920, 1080));
        QCoro::waitFor(again);
    });

    QTemporaryDir folder;
    int second = 0;
    const double tick = medianMs(runs, [&] {
        const OverlayData now = onTheRoadAt(++second);
        const OverlayFramePtr wide = OverlayRenderer::paint(style, now, picture, QSize(1920, 1080));
        const OverlayFramePtr tall = OverlayRenderer::paint(style, now, picture, QSize(720, 1280));
        QCoro::Task<Result<void>> writeWide = OverlayRun::replace(folder.path(), OverlayRun::kWideFile, wide->png);
        QCoro::waitFor(writeWide);
        QCoro::Task<Result<void>> writeTall = OverlayRun::replace(folder.path(), OverlayRun::kTallFile, tall->png);
        QCoro::waitFor(writeTall);
    });

    const OverlayPainter preview(style, data, picture);
    QImage box(640, 360, QImage::Format_ARGB32_Premultiplied);
    double seconds = 0;
    const double previewMs = medianMs(runs, [&] {
        box.fill(Qt::black);
        QPainter painter(&box);
        painter.scale(0.5, 0.5);
        preview.paint(painter, QSize(1280, 720), seconds += 1.0 / 60);
    });

    std::printf("\n%-60s %10.4f\n", "cache hit: content key and look-up (ms)", verdict.figure(QStringLiteral("cache hit"), hit));
    std::printf("%-60s %10.2f\n", "one second's tick: wide 1080p + tall, paint, encode, write (ms)",
                verdict.figure(QStringLiteral("one second's tick"), tick));
    std::printf("%-60s %10.2f\n", "settings preview: 1280x720 scaled into 640x360, one frame (ms)",
                verdict.figure(QStringLiteral("settings preview"), previewMs));
    return verdict.end();
}
