#include "services/ffmpeg/camera_modes.h"
#include "services/ffmpeg/ffmpeg_locator.h"
#include "services/ffmpeg/network_input.h"

#include "core/log.h"
#include "fake_ffmpeg.h"
#include "rtsp_camera_peer.h"

#include <QTest>

using namespace beamup;

namespace {

CaptureDevice camera(const QString &url)
{
    CaptureDevice d;
    d.name = "Porch";
    d.altName = "beamup:net:0123456789ab";
    d.kind = DeviceKind::video;
    d.url = url;
    return d;
}

// FFmpeg 5.1's own lines for each failure, as it prints them for a camera whose address holds
// "401" and "404" in its login and path.
const QString kAddress = "rtsp://admin:pw401@127.0.0.1:8554/Streaming/Channels/401";
const QString kUnauthorized = "[rtsp @ 0x55e85a047900] method DESCRIBE failed: 401 Unauthorized\n" + kAddress
    + ": Server returned 401 Unauthorized (authorization failed)";
const QString kNotFound = "[rtsp @ 0x5600e4d10900] method DESCRIBE failed: 404 Not Found\n" + kAddress
    + ": Server returned 404 Not Found";
const QString kRefused = "[tcp @ 0x5622bb2c37c0] Connection to tcp://127.0.0.1:8554?timeout=5000000 failed: Connection "
                         "refused\n" + kAddress + ": Connection refused";
const QString kSilent = kAddress + ": Invalid data found when processing input";
const QString kReset = "[rtsp @ 0x1] " + kAddress + ": Connection reset by peer";
const QString kNoRoute = "[in#0 @ 0x1] Error opening input: No route to host";

} // namespace

class TestNetworkInput : public QObject {
    Q_OBJECT

private slots:
    void init() { Log::resetForTests([] { return std::chrono::system_clock::now(); }, true); }
    void cleanup() { FfmpegLocator::resetForTests(); }

    void args()
    {
        QCOMPARE(NetworkInput::args(camera("rtsp://127.0.0.1:554/live")),
                 (QStringList{"-rtsp_transport", "tcp", "-timeout", "10000000", "-use_wallclock_as_timestamps", "1",
                              "-thread_queue_size", "1024", "-i", "rtsp://127.0.0.1:554/live"}));
    }

    // Only FFmpeg's words decide, never the address it echoes.
    void explain_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("timedOut");
        QTest::addColumn<QString>("expected"); // empty: none
        QTest::newRow("unauthorised") << kUnauthorized << false << NetworkInput::kLoginRefused;
        QTest::newRow("unauthorised wins over a time-out") << kUnauthorized << true << NetworkInput::kLoginRefused;
        QTest::newRow("not found") << kNotFound << false << NetworkInput::kWrongAddress;
        QTest::newRow("refused, 401 in the address") << kRefused << false << NetworkInput::kRtspOff;
        QTest::newRow("reset, while live") << kReset << false << NetworkInput::kLost;
        QTest::newRow("no route, newer wording") << kNoRoute << false << NetworkInput::kLost;
        QTest::newRow("timed out, nothing useful") << QString("something else") << true << NetworkInput::kLost;
        QTest::newRow("silent camera") << kSilent << false << QString();
        QTest::newRow("no line about the camera") << QString("Server returned 401 Unauthorized") << false << QString();
    }
    void explain()
    {
        QFETCH(QString, text);
        QFETCH(bool, timedOut);
        QFETCH(QString, expected);
        QCOMPARE(NetworkInput::explain(text.split('\n'), timedOut).value_or(QString()), expected);
    }

    void interpret_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("timedOut");
        QTest::addColumn<QString>("mode"); // empty: none
        QTest::addColumn<bool>("hasAudio");
        QTest::addColumn<QString>("problem");
        QTest::newRow("picture and sound")
            << "Input #0, rtsp, from 'rtsp://127.0.0.1/av':\n"
               "  Stream #0:0: Video: h264 (Constrained Baseline), yuv420p(tv, smpte170m, progressive), 1920x1080 [SAR 1:1 DAR 16:9], 25 fps, 25 tbr, 90k tbn\n"
               "  Stream #0:1: Audio: aac (LC), 48000 Hz, mono, fltp"
            << false << "1920x1080@25 h264" << true << "";
        QTest::newRow("rate from tbr") << "  Stream #0:0: Video: hevc (Main), yuv420p(tv), 2560x1440, 50 tbr, 90k tbn" << false
                                       << "2560x1440@50 hevc" << false << "";
        QTest::newRow("no rate at all") << "  Stream #0:0: Video: mjpeg, yuvj420p(pc), 640x480" << false << "640x480@30 mjpeg"
                                        << false << "";
        QTest::newRow("overran: unreachable, never lost") << QString() << true << "" << false << NetworkInput::kUnreachable;
        QTest::newRow("reset: unreachable") << kReset << false << "" << false << NetworkInput::kUnreachable;
        QTest::newRow("login refused") << kUnauthorized << true << "" << false << NetworkInput::kLoginRefused;
        QTest::newRow("sound only") << "Input #0, rtsp, from 'rtsp://127.0.0.1/sound':\n  Stream #0:0: Audio: aac (LC), 48000 Hz"
                                    << false << "" << false << NetworkInput::kNoPicture;
        QTest::newRow("ffmpeg missing") << "could not start ffmpeg: No such file or directory" << false << "" << false
                                        << NetworkInput::kNoPicture;
    }
    void interpret()
    {
        QFETCH(QString, text);
        QFETCH(bool, timedOut);
        QFETCH(QString, mode);
        QFETCH(bool, hasAudio);
        QFETCH(QString, problem);
        const CameraProbe probe = NetworkInput::interpret(text, timedOut);
        QCOMPARE(probe.modes.isEmpty() ? QString() : probe.modes.first().toString(), mode);
        QCOMPARE(probe.noVideo, mode.isEmpty());
        QCOMPARE(probe.hasAudio, hasAudio);
        QCOMPARE(probe.problem.value_or(QString()), problem);
        if (!probe.modes.isEmpty()) {
            QCOMPARE(probe.modes.first().minFps, probe.modes.first().maxFps);
            QCOMPARE(probe.modes.first().pixelFormat, std::nullopt);
        }
    }

    // Against a real RTSP camera, through the camera probe as the controller calls it.
    void probeRealCamera_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("video") << "video" << "INFO  [netcam] Porch: 640x360@25 h264";
        QTest::newRow("video with sound") << "av" << "INFO  [netcam] Porch: 640x360@25 h264, with sound";
        QTest::newRow("sound only") << "sound" << "INFO  [netcam] Porch: " + NetworkInput::kNoPicture;
        QTest::newRow("login needed, none given") << "secure-anonymous" << "INFO  [netcam] Porch: " + NetworkInput::kLoginRefused;
        QTest::newRow("wrong password") << "secure-wrong" << "INFO  [netcam] Porch: " + NetworkInput::kLoginRefused;
        QTest::newRow("right login") << "secure" << "INFO  [netcam] Porch: 640x360@25 h264";
        QTest::newRow("not found") << "missing" << "INFO  [netcam] Porch: " + NetworkInput::kWrongAddress;
        QTest::newRow("refused") << "refused" << "INFO  [netcam] Porch: " + NetworkInput::kRtspOff;
        QTest::newRow("accepts and never answers") << "silent" << "INFO  [netcam] Porch: " + NetworkInput::kNoPicture;
    }
    void probeRealCamera()
    {
        QFETCH(QString, which);
        QFETCH(QString, logLine);
        static test::RtspCameraPeer peer;
        static const bool started = peer.start();
        QVERIFY(started);
        FfmpegLocator::useForTests("ffmpeg");
        const QHash<QString, QString> urls{
            {"video", peer.videoUrl()},
            {"av", peer.avUrl()},
            {"sound", peer.soundUrl()},
            {"secure-anonymous", peer.secureUrl({}, {})},
            {"secure-wrong", peer.secureUrl(peer.user(), "wrong4012")},
            {"secure", peer.secureUrl(peer.user(), peer.password())},
            {"missing", peer.missingUrl()},
            {"refused", peer.refusedUrl()},
            {"silent", peer.silentUrl()},
        };
        const qint64 logStart = Log::total();
        const CameraProbe probe = QCoro::waitFor(CameraModes::probe(camera(urls.value(which))));
        const QString log = test::logSince(logStart);
        QVERIFY2(log.contains(logLine), qPrintable(log));
        QCOMPARE(probe.noVideo, probe.modes.isEmpty());
        // The camera's password never reaches the log, in its own address or FFmpeg's echoes.
        QVERIFY(!log.contains(peer.password()));
        QVERIFY(!log.contains("wrong4012"));
    }
};

QTEST_GUILESS_MAIN(TestNetworkInput)
#include "test_network_input.moc"
