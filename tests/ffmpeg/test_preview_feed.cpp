#include "services/ffmpeg/preview_feed.h"

#include "core/log.h"
#include "fake_clock.h"
#include "fake_ffmpeg.h"
#include "frame_pipe.h"
#include "platform/child_pipe.h"
#include "services/ffmpeg/ffmpeg_locator.h"
#include "rtsp_camera_peer.h"
#include "test_folders.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <csignal>

#include <unistd.h>

using namespace std::chrono_literals;

namespace beamup {

class TestPreviewFeed : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;

    // The raw RGBA output of the preview for any lavfi source.
    static QStringList lavfiArgs(const QString &source, int width, int height)
    {
        return {"-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-f", "lavfi", "-i", source,
                "-an", "-vf", PreviewFeed::fitTo(width, height), "-f", "rawvideo", "pipe:1"};
    }

    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
    }

    static int liveProcesses(const PreviewFeed &feed)
    {
        int running = 0;
        for (const QProcess *process : feed.findChildren<QProcess *>())
            running += process->state() != QProcess::NotRunning;
        return running;
    }

    void useScript(const QString &body) { FfmpegLocator::useForTests(test::writeFakeFfmpeg(_dir.path(), body)); }

private slots:
    void init()
    {
        Log::resetForTests([] { return std::chrono::system_clock::now(); }, true);
        FfmpegLocator::useForTests("ffmpeg");
    }
    void cleanup() { FfmpegLocator::resetForTests(); }

    void sizeFor_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("preview");
        QTest::newRow("landscape") << QSize(1920, 1080) << QSize(640, 360);
        QTest::newRow("upright") << QSize(720, 1280) << QSize(640, 1138);
        QTest::newRow("odd height rounds to even") << QSize(640, 361) << QSize(640, 362);
        QTest::newRow("no width") << QSize(0, 720) << QSize(640, 360);
        QTest::newRow("negative height") << QSize(1280, -1) << QSize(640, 360);
        QTest::newRow("very tall is capped") << QSize(1, 10000) << QSize(640, 2000);
        QTest::newRow("very wide keeps two rows") << QSize(10000, 1) << QSize(640, 2);
        QTest::newRow("huge numbers") << QSize(1, 2'000'000'000) << QSize(640, 2000);
    }
    void sizeFor()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, preview);
        QCOMPARE(PreviewFeed::sizeFor(source.width(), source.height()), preview);
    }

    // A red picture fitted into 640 x 360: exact pixels, black bars centred around it.
    void fitsPictureOnBlackBars_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QRect>("red");
        QTest::newRow("narrow: bars left and right") << "320x240" << QRect(80, 0, 480, 360);
        QTest::newRow("wide: bars above and below") << "1280x240" << QRect(0, 120, 640, 120);
        QTest::newRow("same shape: no bars") << "1280x720" << QRect(0, 0, 640, 360);
    }
    void fitsPictureOnBlackBars()
    {
        QFETCH(QString, source);
        QFETCH(QRect, red);
        test::TestFolders folders;
        test::FakeClock clock;
        PreviewFeed feed(clock);
        QSignalSpy infoChanges(&feed, &PreviewFeed::infoChanged);

        // Red straight as RGBA, so that no colour conversion blurs the exact values.
        feed._run(lavfiArgs("color=c=red:size=" + source + ":rate=15,format=rgba", 640, 360), 640, 360);
        QTRY_VERIFY_WITH_TIMEOUT(feed.info().has_value(), 5000);

        QCOMPARE(*feed.info(), (PreviewInfo{-1, 640, 360, feed.frames()}));
        QCOMPARE(readFile(PreviewFeed::pidFile()), QByteArray::number(feed._process->processId()));
        QVERIFY(Log::dump().contains("[preview] from the camera, 640x360"));
        const QImage image = feed.frames()->image();
        QCOMPARE(image.size(), QSize(640, 360));
        const QColor redPixel(255, 0, 0, 255);
        const QColor black(0, 0, 0, 255);
        QCOMPARE(image.pixelColor(red.center()), redPixel);
        QCOMPARE(image.pixelColor(red.topLeft()), redPixel);
        QCOMPARE(image.pixelColor(red.bottomRight()), redPixel);
        if (red.left() > 0) {
            QCOMPARE(image.pixelColor(red.left() - 1, red.center().y()), black);
            QCOMPARE(image.pixelColor(red.right() + 1, red.center().y()), black);
            QCOMPARE(image.pixelColor(10, 180), black);
        }
        if (red.top() > 0) {
            QCOMPARE(image.pixelColor(red.center().x(), red.top() - 1), black);
            QCOMPARE(image.pixelColor(red.center().x(), red.bottom() + 1), black);
        }

        // Later frames replace the picture without touching `info`.
        QSignalSpy pictures(feed.frames(), &PreviewFrames::imageChanged);
        QTRY_VERIFY_WITH_TIMEOUT(pictures.count() >= 2, 5000);
        QCOMPARE(infoChanges.count(), 1);

        QCoro::waitFor(feed.stop());
        QCOMPARE(feed.info(), std::nullopt);
        QVERIFY(feed.frames()->image().isNull());
        QCOMPARE(liveProcesses(feed), 0);
        QVERIFY(!QFile::exists(PreviewFeed::pidFile()));
    }

    // The built-in test picture shows whole frames at the preview's 15 a second.
    void testPictureGivesWholeFramesAtItsRate()
    {
        test::TestFolders folders;
        test::FakeClock clock;
        PreviewFeed feed(clock);
        QList<QImage> images;
        connect(feed.frames(), &PreviewFrames::imageChanged, this,
                [&] { images << feed.frames()->image(); });

        feed.fromCamera(CaptureDevice::testPicture(), CameraProbe::testPicture().modes.first(), 30);
        QTRY_VERIFY_WITH_TIMEOUT(!images.isEmpty(), 5000);
        QCOMPARE(*feed.info(), (PreviewInfo{-1, 640, 360, feed.frames()}));
        QElapsedTimer since;
        since.start();
        const qsizetype first = images.size();
        QTest::qWait(2000);
        const double rate = (images.size() - first) * 1000.0 / since.elapsed();
        // Never faster than asked; on a loaded machine FFmpeg may fall behind, so only ask that
        // frames keep coming.
        QVERIFY2(rate > 5 && rate < 17, qPrintable(QString::number(rate)));
        for (const QImage &image : images) {
            QCOMPARE(image.size(), QSize(640, 360));
            QCOMPARE(image.sizeInBytes(), qsizetype(640 * 360 * 4));
        }
        // Consecutive frames of the moving test picture differ; a torn or repeated frame would not.
        QVERIFY(images.last() != images[images.size() - 2]);
        QCoro::waitFor(feed.stop());
    }

    // A feed that goes while its camera's preview runs (with the application) takes its FFmpeg
    // with it at once and quietly: the program is gone, no complaint reaches standard error, the
    // pid file goes.
    void goneWhileShowing()
    {
        test::TestFolders folders;
        test::FakeClock clock;
        auto feed = std::make_unique<PreviewFeed>(clock);
        feed->fromCamera(CaptureDevice::testPicture(), CameraProbe::testPicture().modes.first(), 30);
        QTRY_VERIFY_WITH_TIMEOUT(!feed->frames()->image().isNull(), 5000);
        const qint64 pid = feed->findChildren<QProcess *>().first()->processId();

        QTest::failOnWarning(QRegularExpression("QProcess"));
        feed.reset();
        QVERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(pid)));
        QVERIFY(!QFile::exists(PreviewFeed::pidFile()));
    }

    void endsByItself()
    {
        test::TestFolders folders;
        test::FakeClock clock;
        PreviewFeed feed(clock);
        feed._run(lavfiArgs("testsrc2=size=320x240:rate=15:duration=1", 640, 360), 640, 360);
        QTRY_VERIFY_WITH_TIMEOUT(feed.info().has_value(), 5000);
        QVERIFY(QFile::exists(PreviewFeed::pidFile()));

        QTRY_VERIFY_WITH_TIMEOUT(Log::dump().contains("[preview] ended (0)"), 5000);
        QCOMPARE(feed.info(), std::nullopt);
        QVERIFY(!QFile::exists(PreviewFeed::pidFile()));
        // The last picture stays until the next stop.
        QVERIFY(!feed.frames()->image().isNull());
    }

    // The broadcast's frames, as its encoder writes them into the pipe, shown at the preview size
    // with no process of the feed's own; a frame larger than the pipe holds comes in pieces. The
    // end of the frames ends the preview; a stop closes the pipe, so the encoder's next write fails.
    void showsBroadcastFrames_data()
    {
        QTest::addColumn<QSize>("broadcast");
        QTest::addColumn<QSize>("preview");
        QTest::addColumn<bool>("stopped");
        QTest::newRow("landscape, frames end") << QSize(1280, 720) << QSize(640, 360) << false;
        QTest::newRow("upright, stopped") << QSize(720, 1280) << QSize(640, 1138) << true;
    }
    void showsBroadcastFrames()
    {
        QFETCH(QSize, broadcast);
        QFETCH(QSize, preview);
        QFETCH(bool, stopped);
        test::TestFolders folders;
        test::FakeClock clock;
        PreviewFeed feed(clock);
        ChildPipe pipe;
        QVERIFY(pipe.isOpen());

        feed.fromBroadcast(pipe.takeReadEnd(), broadcast.width(), broadcast.height());
        QVERIFY(Log::dump().contains(QString("[preview] from the broadcast, %1x%2").arg(preview.width()).arg(preview.height())));
        QVERIFY(feed.findChildren<QProcess *>().isEmpty());
        QVERIFY(!QFile::exists(PreviewFeed::pidFile()));
        for (const QRgb colour : {qRgb(220, 10, 20), qRgb(10, 220, 20)}) {
            QVERIFY(test::writeBeside(pipe.writeEnd(), test::solidFrame(preview, colour), [&] {
                const QImage image = feed.frames()->image();
                return !image.isNull() && image.pixel(preview.width() / 2, preview.height() / 2) == (colour | 0xff000000);
            }));
        }
        QCOMPARE(*feed.info(), (PreviewInfo{-1, preview.width(), preview.height(), feed.frames()}));

        if (stopped) {
            QCoro::waitFor(feed.stop());
            QCOMPARE(feed.info(), std::nullopt);
            QTest::qWait(0);
            QCoreApplication::processEvents();
            const ::sighandler_t before = std::signal(SIGPIPE, SIG_IGN);
            QCOMPARE(::write(pipe.writeEnd(), "x", 1), -1);
            QCOMPARE(errno, EPIPE);
            std::signal(SIGPIPE, before);
        } else {
            pipe.close();
            QTRY_COMPARE(feed.info(), std::nullopt);
            QVERIFY(Log::dump().contains("[preview] the broadcast's pictures ended"));
        }
    }

    // A network camera behind a login, at the size of the mode its probe gave.
    void showsNetworkCamera()
    {
        test::TestFolders folders;
        test::FakeClock clock;
        test::RtspCameraPeer camera;
        QVERIFY(camera.start());
        const CaptureDevice porch{.name = "Porch",
                                  .altName = "beamup:net:0a1b2c3d4e5f",
                                  .kind = DeviceKind::video,
                                  .url = camera.secureUrl(camera.user(), camera.password())};
        const CameraMode mode{.codec = "h264", .width = 640, .height = 360, .maxFps = 25, .minFps = 25};
        PreviewFeed feed(clock);

        feed.fromCamera(porch, mode, 25);
        QTRY_VERIFY_WITH_TIMEOUT(feed.info().has_value(), 10000);
        QCOMPARE(feed.frames()->image().size(), QSize(640, 360));
        QVERIFY(!Log::dump().contains(camera.password()));
        QCoro::waitFor(feed.stop());
        QCOMPARE(liveProcesses(feed), 0);
    }

    // Bytes arrive in chunks that don't match frames: the newest whole frame of a chunk is shown,
    // older ones in the same chunk are dropped, and a partial frame waits for its rest.
    void cutsFramesFromChunks()
    {
        test::TestFolders folders;
        test::FakeClock clock;
        // Frames of 4 x 2 pixels are 32 bytes; frame n is filled with the byte n.
        const auto bytes = [](int value, int count) { return QString("\\%1").arg(value, 3, 8, QChar('0')).repeated(count); };
        useScript("printf '" + bytes(1, 32) + bytes(2, 32) + bytes(3, 16) + "'\nsleep 0.5\nprintf '"
                  + bytes(3, 16) + "'\nexec sleep 30");
        PreviewFeed feed(clock);
        QList<int> shown;
        connect(feed.frames(), &PreviewFrames::imageChanged, this, [&] {
            const QImage image = feed.frames()->image();
            if (image.isNull())
                return;
            QCOMPARE(image.size(), QSize(4, 2));
            const QByteArray pixels(reinterpret_cast<const char *>(image.constBits()), 32);
            QCOMPARE(pixels, QByteArray(32, pixels[0]));
            shown << pixels[0];
        });

        feed._run({}, 4, 2);
        QTRY_COMPARE_WITH_TIMEOUT(shown, (QList<int>{2, 3}), 5000);
        QCoro::waitFor(feed.stop());
        QCOMPARE(liveProcesses(feed), 0);
    }

    // FFmpeg writes a line in pieces, its "[h264 @ 0x…] " prefix first: each line is logged whole,
    // once, whatever pieces it came in.
    void errorLinesWhole_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("logged");
        QTest::newRow("prefix first, then the rest")
            << "printf '[h264 @ 0x1] ' >&2; sleep 0.3; printf 'concealing 12 DC errors\\n' >&2"
            << QStringList{"[h264 @ 0x1] concealing 12 DC errors"};
        QTest::newRow("two lines at once") << "printf 'first\\nsecond\\n' >&2" << QStringList{"first", "second"};
        QTest::newRow("blank lines between") << "printf 'first\\n\\n  \\r\\nsecond\\r\\n' >&2"
                                            << QStringList{"first", "second"};
    }

    void errorLinesWhole()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, logged);
        test::TestFolders folders;
        test::FakeClock clock;
        useScript(script + "\nprintf 'the end\\n' >&2\nexec sleep 30");
        PreviewFeed feed(clock);
        feed._run({}, 4, 2);
        QTRY_VERIFY_WITH_TIMEOUT(Log::dump().contains("[preview] ffmpeg: the end"), 5000);
        QStringList seen;
        for (const QString &line : Log::dump().split('\n')) {
            const qsizetype at = line.indexOf("[preview] ffmpeg: ");
            if (at >= 0)
                seen << line.mid(at + 18);
        }
        QCOMPARE(seen, logged + QStringList{"the end"});
        QCoro::waitFor(feed.stop());
    }

    // Frames are read into the memory of pictures shown before once nobody holds them; a picture
    // someone keeps is never written over.
    void reusesPicturesNobodyHolds_data()
    {
        QTest::addColumn<int>("keepEvery");
        QTest::addColumn<bool>("reused");
        QTest::newRow("nobody keeps one") << 0 << true;
        QTest::newRow("every one kept") << 1 << false;
        QTest::newRow("every other one kept") << 2 << true;
    }
    void reusesPicturesNobodyHolds()
    {
        QFETCH(int, keepEvery);
        QFETCH(bool, reused);
        test::TestFolders folders;
        test::FakeClock clock;
        // Frames of 4 x 2 pixels are 32 bytes; frame n is filled with the byte n.
        QString script;
        for (int n = 1; n <= 12; ++n)
            script += QString("printf '%1'\nsleep 0.05\n").arg(QString("\\%1").arg(n, 3, 8, QChar('0')).repeated(32));
        useScript(script + "exec sleep 30");
        PreviewFeed feed(clock);
        QList<int> shown;
        QList<QImage> kept;
        QSet<qint64> pictures;
        connect(feed.frames(), &PreviewFrames::imageChanged, this, [&] {
            const QImage image = feed.frames()->image();
            if (image.isNull())
                return;
            const QByteArray pixels(reinterpret_cast<const char *>(image.constBits()), 32);
            QCOMPARE(pixels, QByteArray(32, pixels[0]));
            shown << pixels[0];
            // The key's upper half names the picture, whatever is written into it.
            pictures << (image.cacheKey() >> 32);
            if (keepEvery && shown.size() % keepEvery == 0)
                kept << image;
        });

        feed._run({}, 4, 2);
        QTRY_COMPARE_WITH_TIMEOUT(shown.value(shown.size() - 1), 12, 10000);
        QVERIFY(std::ranges::is_sorted(shown));
        for (const QImage &image : std::as_const(kept)) {
            const QByteArray pixels(reinterpret_cast<const char *>(image.constBits()), 32);
            QCOMPARE(pixels, QByteArray(32, pixels[0]));
        }
        // Two pictures are enough when nobody keeps one: the one shown, and the one being read.
        if (reused)
            QVERIFY2(pictures.size() <= kept.size() + 2, qPrintable(QString::number(pictures.size())));
        else
            QCOMPARE(pictures.size(), shown.size());
        QCoro::waitFor(feed.stop());
    }

    // A stop while the process is still starting: the process is killed once it runs, nothing is
    // logged or published and no pid file is left.
    void stopWhileStarting()
    {
        test::TestFolders folders;
        test::FakeClock clock;
        PreviewFeed feed(clock);
        QSignalSpy infoChanges(&feed, &PreviewFeed::infoChanged);
        const qint64 logStart = Log::total();

        feed._run(lavfiArgs("testsrc2=size=320x240:rate=15", 640, 360), 640, 360);
        QCOMPARE(feed.findChildren<QProcess *>().size(), 1);
        feed.stop();
        QTRY_COMPARE_WITH_TIMEOUT(feed.findChildren<QProcess *>().size(), 0, 5000);

        QCOMPARE(infoChanges.count(), 0);
        QCOMPARE(test::logSince(logStart), QString());
        QVERIFY(!QFile::exists(PreviewFeed::pidFile()));
    }

    // Starts in a row: the last one wins; nothing of the ones before shows or stays.
    void laterStartWins()
    {
        test::TestFolders folders;
        test::FakeClock clock;
        PreviewFeed feed(clock);
        ChildPipe first;
        ChildPipe second;
        feed.fromBroadcast(first.takeReadEnd(), 1280, 720);
        feed.fromCamera(CaptureDevice::testPicture(), std::nullopt, 15);
        feed.fromBroadcast(second.takeReadEnd(), 720, 1280);
        QCOMPARE(feed._height, 1138);
        // The camera's process, ended before it showed anything, and nothing of the first pipe.
        QVERIFY(test::writeBeside(second.writeEnd(), test::solidFrame({640, 1138}, qRgb(0, 0, 200)), [&] { return feed.info().has_value(); }));
        QCOMPARE(feed.info()->height, 1138);
        QTRY_COMPARE_WITH_TIMEOUT(liveProcesses(feed), 0, 5000);
        QVERIFY(!Log::dump().contains("from the camera"));
        QCoro::waitFor(feed.stop());
    }

    // A process that ignores the request to end is killed after 3 s; only then is its pid file
    // removed, unless a newer preview has written its own meanwhile.
    void killsAfterGracePeriod_data()
    {
        QTest::addColumn<bool>("newerStarts");
        QTest::newRow("alone") << false;
        QTest::newRow("a newer preview starts meanwhile") << true;
    }
    void killsAfterGracePeriod()
    {
        QFETCH(bool, newerStarts);
        test::TestFolders folders;
        test::FakeClock clock;
        useScript("trap '' TERM\ntouch '" + _dir.filePath("deaf") + "'\nexec sleep 30");
        QFile::remove(_dir.filePath("deaf"));
        PreviewFeed feed(clock);
        feed._run({}, 640, 360);
        QTRY_VERIFY_WITH_TIMEOUT(feed._process && QFile::exists(_dir.filePath("deaf")), 5000);
        QPointer<QProcess> stubborn = feed._process;

        QCoro::Task<> stopping = feed.stop();
        QTest::qWait(300);
        QCOMPARE(stubborn->state(), QProcess::Running);

        QByteArray newerPid;
        if (newerStarts) {
            FfmpegLocator::useForTests("ffmpeg");
            feed._run(lavfiArgs("testsrc2=size=320x240:rate=15", 640, 360), 640, 360);
            QTRY_VERIFY_WITH_TIMEOUT(feed._process, 5000);
            newerPid = QByteArray::number(feed._process->processId());
            QCOMPARE(readFile(PreviewFeed::pidFile()), newerPid);
        }

        clock.advance(2900ms);
        QVERIFY(!stopping.isReady());
        QCOMPARE(stubborn->state(), QProcess::Running);
        clock.advance(100ms);
        QTRY_VERIFY_WITH_TIMEOUT(stopping.isReady(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!stubborn || stubborn->state() == QProcess::NotRunning, 5000);
        if (newerStarts) {
            QCOMPARE(readFile(PreviewFeed::pidFile()), newerPid);
            QCoro::waitFor(feed.stop());
        } else {
            QVERIFY(!QFile::exists(PreviewFeed::pidFile()));
        }
    }

    // A stop on an idle feed only clears its values; a pid file there is someone else's.
    void stopWhenIdle()
    {
        test::TestFolders folders;
        test::FakeClock clock;
        PreviewFeed feed(clock);
        QFile file(PreviewFeed::pidFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("4242");
        file.close();
        QSignalSpy infoChanges(&feed, &PreviewFeed::infoChanged);
        feed.stop();
        QCOMPARE(infoChanges.count(), 0);
        QCOMPARE(readFile(PreviewFeed::pidFile()), QByteArray("4242"));
    }

    void couldNotStart()
    {
        test::TestFolders folders;
        test::FakeClock clock;
        FfmpegLocator::useForTests(_dir.filePath("missing/ffmpeg"));
        PreviewFeed feed(clock);
        feed._run({}, 640, 360);
        QTRY_VERIFY2_WITH_TIMEOUT(Log::dump().contains("[preview] could not start: "), qPrintable(Log::dump()), 5000);
        QCOMPARE(feed.info(), std::nullopt);
        QVERIFY(!QFile::exists(PreviewFeed::pidFile()));
    }
};

} // namespace beamup

QTEST_GUILESS_MAIN(beamup::TestPreviewFeed)
#include "test_preview_feed.moc"
