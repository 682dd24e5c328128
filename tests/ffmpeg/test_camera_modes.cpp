/*
 * Checks how camera modes are read from FFmpeg's device listings, how one mode is picked for a
 * wanted height and rate, and which capture arguments and output size a mode gives. Probing tests
 * hand the locator a fake FFmpeg script that records whether it ran, insists on one command line
 * or hangs, and compare the probe's result and the log lines written since a recorded
 * Log::total(). init resets the log before each test and cleanup puts the locator back after it,
 * so no script leaks into the next test.
 */
#include "services/ffmpeg/camera_modes.h"
#include "services/ffmpeg/ffmpeg_locator.h"

#include "core/log.h"
#include "fake_ffmpeg.h"
#include "fixture.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace beamup;

namespace {

// Builds a mode from one format name: yuyv422 and nv12 become the pixel format and anything else
// the codec, so rows write mode("h264", …) and mode("yuyv422", …) alike; the lowest rate is 5
// unless given.
CameraMode mode(const QString &format, int width, int height, double maxFps, double minFps = 5)
{
    CameraMode m{.codec = std::nullopt, .pixelFormat = std::nullopt, .width = width, .height = height, .maxFps = maxFps, .minFps = minFps};
    if (format == "yuyv422" || format == "nv12")
        m.pixelFormat = format;
    else
        m.codec = format;
    return m;
}

QStringList texts(const QList<CameraMode> &modes)
{
    QStringList out;
    for (const CameraMode &m : modes)
        out << m.toString();
    return out;
}

} // namespace

class TestCameraModes : public QObject {
    Q_OBJECT

private slots:
    void init() { Log::resetForTests([] { return std::chrono::system_clock::now(); }, true); }
    void cleanup() { FfmpegLocator::resetForTests(); }

    void parseAndInterpret()
    {
        const CameraProbe probe = CameraModes::interpret(test::fixture("dshow_options.txt"));
        // Two lines that differ only in their lowest rate: the first one is kept.
        QCOMPARE(texts(probe.modes), (QStringList{"1280x720@30 mjpeg", "640x480@29.970 yuyv422", "1920x1080@30 h264"}));
        QCOMPARE(probe.modes[0].minFps, 30.0);
        QCOMPARE(probe.modes[1].pixelFormat, std::optional<QString>("yuyv422"));
        QCOMPARE(probe.modes[1].codec, std::nullopt);
        QVERIFY(!probe.noVideo);
        QVERIFY(!probe.hasAudio);
        QCOMPARE(probe.problem, std::nullopt);

        const CameraProbe broken = CameraModes::interpret(test::fixture("dshow_no_pin.txt"));
        QVERIFY(broken.modes.isEmpty());
        QVERIFY(broken.noVideo);
        // A plain I/O error on the device is not taken for a camera sending no video.
        QVERIFY(!CameraModes::interpret("video=Cam: I/O error\n").noVideo);
    }

    void pick_data()
    {
        QTest::addColumn<QList<CameraMode>>("modes");
        QTest::addColumn<int>("maxHeight");
        QTest::addColumn<int>("fps");
        QTest::addColumn<QString>("expected"); // empty: none

        // An empty list picks nothing, shown as an empty string.
        QTest::newRow("empty") << QList<CameraMode>{} << 720 << 30 << "";
        // When every mode is taller than maxHeight the lowest wins, and of two equally tall ones
        // the first listed.
        QTest::newRow("every mode too tall: the lowest, first of equals")
            << QList<CameraMode>{mode("mjpeg", 3840, 2160, 30), mode("mjpeg", 1920, 1080, 30), mode("h264", 1920, 1080, 30)}
            << 720 << 30 << "1920x1080@30 mjpeg";
        // A 1080p mode at 15 fps loses to a 720p one at 30: reaching the rate comes before size.
        QTest::newRow("smooth rate before size")
            << QList<CameraMode>{mode("mjpeg", 1920, 1080, 15), mode("mjpeg", 1280, 720, 30)} << 1080 << 30
            << "1280x720@30 mjpeg";
        // 29.97 fps counts as reaching 30, so the larger raw mode beats 640x480@30.
        QTest::newRow("29.97 counts as 30, then size")
            << QList<CameraMode>{mode("mjpeg", 640, 480, 30), mode("yuyv422", 1280, 720, 29.97)} << 720 << 30
            << "1280x720@29.970 yuyv422";
        QTest::newRow("raw before mjpeg before other codecs")
            << QList<CameraMode>{mode("h264", 1280, 720, 30), mode("mjpeg", 1280, 720, 30), mode("yuyv422", 1280, 720, 30)}
            << 720 << 30 << "1280x720@30 yuyv422";
        QTest::newRow("mjpeg before h264") << QList<CameraMode>{mode("h264", 1280, 720, 30), mode("mjpeg", 1280, 720, 30)}
                                           << 720 << 30 << "1280x720@30 mjpeg";
        // At equal size, with 60 asked for, the 60 fps mode beats the 30 fps one.
        QTest::newRow("higher rate among equal sizes")
            << QList<CameraMode>{mode("mjpeg", 1280, 720, 30), mode("mjpeg", 1280, 720, 60)} << 720 << 60
            << "1280x720@60 mjpeg";
        // When no mode reaches the rate, size decides: 1280x720 at 5 fps beats 640x480 at 10.
        QTest::newRow("nothing smooth: the largest")
            << QList<CameraMode>{mode("mjpeg", 640, 480, 10), mode("mjpeg", 1280, 720, 5)} << 720 << 30
            << "1280x720@5 mjpeg";
    }
    void pick()
    {
        QFETCH(QList<CameraMode>, modes);
        QFETCH(int, maxHeight);
        QFETCH(int, fps);
        QFETCH(QString, expected);
        const std::optional<CameraMode> chosen = CameraModes::pick(modes, maxHeight, fps);
        QCOMPARE(chosen ? chosen->toString() : QString(), expected);
    }

    void inputArgs_data()
    {
        QTest::addColumn<CameraMode>("mode");
        QTest::addColumn<int>("fps");
        QTest::addColumn<QStringList>("expected");
        // Asked for 60, the highest rate, 30, is used; a compressed format goes in -vcodec, a raw
        // one in -pixel_format.
        QTest::newRow("rate capped at the highest") << mode("mjpeg", 1280, 720, 30) << 60
                                                    << QStringList{"-video_size", "1280x720", "-framerate", "30", "-vcodec", "mjpeg"};
        // A fractional rate is written with three decimals.
        QTest::newRow("fractional highest rate") << mode("yuyv422", 640, 480, 29.97) << 30
                                                 << QStringList{"-video_size", "640x480", "-framerate", "29.970",
                                                                "-pixel_format", "yuyv422"};
        // Asked for 10, the rate is raised to the lowest, 15.
        QTest::newRow("rate raised to the lowest") << mode("mjpeg", 640, 480, 30, 15) << 10
                                                   << QStringList{"-video_size", "640x480", "-framerate", "15", "-vcodec", "mjpeg"};
        // With the lowest, 20, above the highest, 10, the highest wins even when 30 is asked.
        QTest::newRow("range upside down: the highest") << mode("mjpeg", 640, 480, 10, 20) << 30
                                                        << QStringList{"-video_size", "640x480", "-framerate", "10", "-vcodec", "mjpeg"};
    }
    void inputArgs()
    {
        QFETCH(CameraMode, mode);
        QFETCH(int, fps);
        QFETCH(QStringList, expected);
        QCOMPARE(mode.inputArgs(fps), expected);
    }

    void outputSize_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("maxHeight");
        QTest::addColumn<int>("outWidth");
        QTest::addColumn<int>("outHeight");
        // Height comes down to maxHeight and width shrinks by the same factor: 1920 × 720/1080 =
        // 1280, and 1440 becomes 960.
        QTest::newRow("1080 to 720") << 1920 << 1080 << 720 << 1280 << 720;
        QTest::newRow("4:3 to 720") << 1440 << 1080 << 720 << 960 << 720;
        // A mode already lower than maxHeight keeps its size.
        QTest::newRow("never enlarged") << 1280 << 720 << 1080 << 1280 << 720;
        // 1282 × 720/1440 = 641, yet 642 is expected: that width taken in pairs is 320.5, rounded
        // away from zero to 321 and doubled, so the width comes out even.
        QTest::newRow("half rounds away from zero") << 1282 << 1440 << 720 << 642 << 720;
    }
    void outputSize()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, maxHeight);
        QFETCH(int, outWidth);
        QFETCH(int, outHeight);
        QCOMPARE(mode("mjpeg", width, height, 30).outputSize(maxHeight), std::make_pair(outWidth, outHeight));
    }

    void toStringWithoutFormat()
    {
        // 7.5 fps prints as 7.500, and with neither codec nor pixel format the format shows as ?.
        CameraMode m = mode("mjpeg", 320, 240, 7.5);
        m.codec.reset();
        QCOMPARE(m.toString(), "320x240@7.500 ?");
    }

    // The test picture's probe is fixed: nothing is run or logged.
    void probeOfTheTestPicture()
    {
        QTemporaryDir dir;
        // The script only leaves a file named ran behind, so its existence shows whether the probe
        // ran FFmpeg.
        FfmpegLocator::useForTests(test::writeFakeFfmpeg(dir.path(), QString("touch '%1/ran'").arg(dir.path())));
        const qint64 logStart = Log::total();
        const CameraProbe probe = QCoro::waitFor(CameraModes::probe(CaptureDevice::testPicture()));
        QCOMPARE(probe, CameraProbe::testPicture());
        QCOMPARE(texts(probe.modes), (QStringList{"1280x720@60 yuv420p"}));
        // The fixed probe's lowest rate is 1, against the default of 5 that the mode helper uses.
        QCOMPARE(probe.modes[0].minFps, 1.0);
        QVERIFY(!QFile::exists(dir.filePath("ran")));
        QCOMPARE(test::logSince(logStart), QString());
    }

    // A camera of the PC is probed through the capture layer of this build, and the result logged.
    void probeOfACamera_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("modes") << "v4l2_formats.txt" << "INFO  [camera] Cam: 6 modes e.g. 1280x720@30 mjpeg";
        QTest::newRow("no picture") << "v4l2_no_formats.txt" << "INFO  [camera] Cam: 0 modes (not producing video)";
    }
    void probeOfACamera()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, logLine);
        QTemporaryDir dir;
        // The script exits with 9 unless it gets exactly the v4l2 listing command for /dev/video4,
        // the path after v4l2: in altName; otherwise it writes the fixture to stderr and exits
        // with 1.
        FfmpegLocator::useForTests(test::writeFakeFfmpeg(
            dir.path(), QString("[ \"$*\" = '-hide_banner -f v4l2 -list_formats all -i /dev/video4' ] || exit 9; cat '%1' >&2; exit 1")
                            .arg(test::fixturePath(fixture))));
        CaptureDevice cam;
        cam.name = "Cam";
        cam.altName = "v4l2:/dev/video4";
        cam.kind = DeviceKind::video;
        const qint64 logStart = Log::total();
        QCoro::waitFor(CameraModes::probe(cam));
        // The log since the start must hold the mode count and first mode, or the not-producing
        // note when none.
        QVERIFY2(test::logSince(logStart).contains(logLine), qPrintable(test::logSince(logStart)));
    }

    // A probe whose owner goes while FFmpeg still works on it ends at once, inside that
    // destruction, empty and unlogged: when the program ends then, no event loop turns again.
    void probeEndsWithItsOwner_data()
    {
        QTest::addColumn<bool>("network");
        QTest::newRow("camera of the PC") << false;
        QTest::newRow("network camera that never answers") << true;
    }
    void probeEndsWithItsOwner()
    {
        QFETCH(bool, network);
        QTemporaryDir dir;
        // The camera of the PC hangs; the network camera's RTSP port takes the connection and
        // says nothing, for longer than the test waits.
        FfmpegLocator::useForTests(network ? QStringLiteral("ffmpeg")
                                           : test::writeFakeFfmpeg(dir.path(), QString("touch '%1/ran'; exec sleep 30").arg(dir.path())));
        // Accepts a connection on a local port and never replies, so a network probe keeps waiting
        // on it.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        CaptureDevice cam;
        cam.name = "Cam";
        cam.kind = DeviceKind::video;
        if (network) {
            // A beamup:net: altName with an RTSP URL to the silent port makes this a network
            // camera.
            cam.altName = "beamup:net:0123456789ab";
            cam.url = QString("rtsp://127.0.0.1:%1/live").arg(silent.serverPort());
        } else {
            cam.altName = "v4l2:/dev/video4";
        }
        // The owner is made on the heap so it can be deleted while the probe still runs.
        auto *owner = new QObject;
        const qint64 logStart = Log::total();
        QCoro::Task<CameraProbe> probing = CameraModes::probe(cam, Clock::system(), owner);
        // Waits until FFmpeg has actually connected or started, so the deletion below hits a probe
        // in progress.
        if (network)
            QTRY_VERIFY(silent.hasPendingConnections());
        else
            QTRY_VERIFY(QFile::exists(dir.filePath("ran")));
        // Still running here, so the readiness right after the delete is caused by it alone.
        QVERIFY(!probing.isReady());

        delete owner;
        QVERIFY(probing.isReady());
        // The result equals a default CameraProbe: no modes and no problem recorded.
        QCOMPARE(QCoro::waitFor(std::move(probing)), CameraProbe{});
        // Nothing said of the camera, which was never looked at.
        const QString log = test::logSince(logStart);
        QVERIFY2(!log.contains("[camera]") && !log.contains("[netcam]"), qPrintable(log));
    }
};

QTEST_GUILESS_MAIN(TestCameraModes)
#include "test_camera_modes.moc"
