// While live, the preview shows the frames the broadcast's encoder writes into its pipe, and
// nothing else: no process of the preview's own reads the broadcast. Each encoder that takes over
// is followed; the preview ends with the encoder's frames. The encoder starts before the camera's
// own preview has ended, unless it needs the camera that preview holds. A scripted broadcast in
// virtual time, whose frames the test writes.
#include "fake_ffmpeg.h"
#include "frame_pipe.h"
#include "live_engine_fixture.h"

#include <QDir>
#include <QProcess>


using namespace beamup;
using namespace std::chrono_literals;
using test::EngineRig;

namespace {

enum class Next {
    modeRetry,    // the camera refused its mode: a new encoder at once
    droppedUpload // the relay upload dropped: the encoder is replaced after a wait
};

const CameraMode kMode{.codec = QStringLiteral("mjpeg"), .pixelFormat = std::nullopt, .width = 1280, .height = 720, .maxFps = 30, .minFps = 5};

// Writes one frame of `size`, all of `colour`, into the encoder's preview pipe, until the preview
// shows it.
bool writeFrame(EngineRig &rig, QSize size, QRgb colour)
{
    return test::writeBeside(rig.trace()->preview.writeEnd(), test::solidFrame(size, colour), [&] {
        const QImage image = rig.feed.frames()->image();
        return image.size() == size && image.pixel(size.width() / 2, size.height() / 2) == (colour | 0xff000000);
    });
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

} // namespace

Q_DECLARE_METATYPE(Next)
Q_DECLARE_METATYPE(beamup::CaptureDevice)

class TestLivePreview : public QObject {
    Q_OBJECT

private slots:
    void showsTheEncodersFrames_data()
    {
        QTest::addColumn<bool>("upright");
        QTest::addColumn<QSize>("preview");
        QTest::newRow("wide") << false << QSize(640, 360);
        QTest::newRow("upright") << true << QSize(640, 1138);
    }
    void showsTheEncodersFrames()
    {
        QFETCH(bool, upright);
        QFETCH(QSize, preview);
        EngineRig rig;
        const StreamTarget target = upright ? test::relayTarget(1, true) : test::directTarget(QStringLiteral("alpha_key_0123456789"));
        QVERIFY(rig.start({target}, std::nullopt, kMode));
        // The feed reads the encoder's pipe from the start, before any progress.
        QVERIFY(writeFrame(rig, preview, qRgb(200, 10, 20)));
        QCOMPARE(rig.engine->preview()->width, preview.width());
        QCOMPARE(rig.engine->preview()->height, preview.height());
        QVERIFY(rig.feed.findChildren<QProcess *>().isEmpty());
        QVERIFY(Log::dump().contains(QStringLiteral("[preview] from the broadcast, %1x%2").arg(preview.width()).arg(preview.height())));
        // The frames were written whole into the pipe named in the command.
        QCOMPARE(rig.trace()->arguments.last(), QStringLiteral("pipe:3"));
    }

    // The camera's preview, an FFmpeg that takes its time to end (here it lets a request to end
    // pass, and ends only when killed, after the preview's grace), runs when the broadcast is
    // started: the encoder of the test picture starts at once, and its frames are shown once that
    // preview has ended. A camera, which may not be opened twice, waits until the preview has let
    // it go.
    void encoderStartsFirst_data()
    {
        QTest::addColumn<CaptureDevice>("camera");
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("test picture") << CaptureDevice::testPicture() << true;
        QTest::newRow("network camera") << CaptureDevice{.name = "Yard", .altName = "beamup:net:1", .kind = DeviceKind::video,
                                                         .url = "rtsp://127.0.0.1:1/x", .hasAudio = true}
                                        << false;
        QTest::newRow("camera of the PC") << CaptureDevice{.name = "Webcam", .altName = "v4l2:/dev/video9", .kind = DeviceKind::video}
                                          << false;
    }
    void encoderStartsFirst()
    {
        QFETCH(CaptureDevice, camera);
        QFETCH(bool, atOnce);
        EngineRig rig;
        FfmpegLocator::useForTests(test::writeFakeFfmpeg(
            rig.folders.root(),
            QStringLiteral("case \"$*\" in\n"
                           "  *rawvideo*) trap '' TERM; exec sleep 30;;\n"
                           "  *5000000*) echo '  Stream #0:0: Video: h264 (High), yuv420p(progressive), 640x360, 25 fps' >&2;;\n"
                           "esac\n"
                           "exit 1")));
        test::await(rig.engine->showPreview(camera, 30, 720));
        const auto cameraPreview = [&] {
            return std::ranges::any_of(rig.feed.findChildren<QProcess *>(),
                                       [](const QProcess *p) { return p->state() != QProcess::NotRunning; });
        };
        QTRY_VERIFY(cameraPreview());

        const test::Started<Result<void>> started(rig.engine->start(4000, camera, 30, 720, CaptureDevice::silence(), std::nullopt,
                                                                    std::nullopt, {test::directTarget(QStringLiteral("alpha_key_0123456789"))}));
        rig.settle();
        QCOMPARE(rig.spawned(), atOnce ? 1 : 0);
        QVERIFY(!started.done());
        QVERIFY(!Log::dump().contains(QStringLiteral("[preview] from the broadcast")));

        QVERIFY(rig.clock.runUntil([&] { return started.done(); }, PreviewFeed::kStopGrace + 1s));
        QVERIFY(started.value());
        QCOMPARE(rig.spawned(), 1);
        QTRY_VERIFY(!cameraPreview());
        QVERIFY(writeFrame(rig, {640, 360}, qRgb(200, 10, 20)));
        QCOMPARE(rig.engine->status().phase, LivePhase::live);
    }

    // The next encoder's frames follow; the frames of the one before, ended, are gone with it.
    void followsEachEncoder_data()
    {
        QTest::addColumn<Next>("next");
        QTest::newRow("camera refused its mode") << Next::modeRetry;
        QTest::newRow("relay upload dropped") << Next::droppedUpload;
    }
    void followsEachEncoder()
    {
        QFETCH(Next, next);
        EngineRig rig;
        const int descriptors = openDescriptors();
        QVERIFY(rig.start({test::relayTarget(1)}, std::nullopt, kMode));
        rig.mediaAt(33'333);
        QVERIFY(writeFrame(rig, {640, 360}, qRgb(200, 10, 20)));

        const int before = rig.spawned();
        if (next == Next::modeRetry) {
            rig.process()->warn(QStringLiteral("[dshow @ 0x1] Could not set video options"));
            rig.process()->exit(1);
        } else {
            rig.process()->warn(QStringLiteral("[tee @ 0x1] Slave muxer #0 failed: Broken pipe, continuing with 1/2 slaves."));
            rig.settle();
            // Between encoders the preview shows nothing.
            QTRY_VERIFY(!rig.engine->preview());
            QVERIFY(Log::dump().contains(QStringLiteral("[preview] the broadcast's pictures ended")));
            QVERIFY(rig.clock.runUntil([&] { return rig.spawned() > before; }, 60s));
        }
        QCOMPARE(rig.spawned(), before + 1);
        QCOMPARE(rig.engine->status().phase, LivePhase::live);
        QVERIFY(writeFrame(rig, {640, 360}, qRgb(10, 200, 30)));
        QVERIFY(rig.engine->preview());

        // Ended with the broadcast: nothing left open of any encoder's pipe.
        test::await(rig.engine->stop());
        QTRY_VERIFY(!rig.engine->preview());
        rig.settle();
        QCOMPARE(openDescriptors(), descriptors);
    }
};

QTEST_GUILESS_MAIN(TestLivePreview)
#include "test_live_preview.moc"
