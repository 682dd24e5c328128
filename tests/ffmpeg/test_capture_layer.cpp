/*
 * Tests the capture layer: how FFmpeg's source listings and format probes are read, which FFmpeg
 * inputs the Linux and DirectShow backends give the preview, the broadcast and the meter, and how
 * devices are listed through fake FFmpeg scripts, a real sound server and real FFmpeg. Before each
 * test, init resets the log and points the locator at the test's temporary folder; cleanup resets
 * the locator again. The fake programs are shell scripts that check their arguments or pick their
 * output by them, print a fixture file, and exit nonzero as FFmpeg does when it lists.
 */
#include "services/ffmpeg/capture_backend.h"
#include "services/ffmpeg/device_enumerator.h"
#include "services/ffmpeg/dshow_capture_backend.h"
#include "services/ffmpeg/ffmpeg_locator.h"
#include "services/ffmpeg/linux_capture_backend.h"

#include "core/log.h"
#include "fake_clock.h"
#include "fake_ffmpeg.h"
#include "fixture.h"
#include "pulse_sound_server.h"

#include <QTemporaryDir>
#include <QTest>

using namespace beamup;
using namespace std::chrono_literals;

namespace {

// Only name, alternative name and kind are set; every other field keeps its default.
CaptureDevice device(const QString &name, const QString &id, DeviceKind kind)
{
    CaptureDevice d;
    d.name = name;
    d.altName = id;
    d.kind = kind;
    return d;
}

// A mode with a codec but no pixel format and a top rate of 30 fps, so a preview that asks for
// more is held to 30.
CameraMode mjpeg720()
{
    return CameraMode{.codec = "mjpeg", .pixelFormat = std::nullopt, .width = 1280, .height = 720, .maxFps = 30, .minFps = 5};
}

} // namespace

class TestCaptureLayer : public QObject {
    Q_OBJECT

private:
    // Holds the fake FFmpeg scripts and the pulse listing text; init hands its path to the
    // locator.
    QTemporaryDir _dir;

private slots:
    void init()
    {
        Log::resetForTests([] { return std::chrono::system_clock::now(); }, true);
        FfmpegLocator::resetForTests(_dir.path());
    }
    void cleanup() { FfmpegLocator::resetForTests(); }

    // The current backend must be the Linux one in this build.
    void linuxIsTheLayerOfThisBuild() { QVERIFY(dynamic_cast<LinuxCaptureBackend *>(&CaptureBackend::current())); }

    void parseSources_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<LinuxCaptureBackend::Source>>("expected");
        using S = LinuxCaptureBackend::Source;
        // Each v4l2 source gives its device path and its description; the third field differs
        // between the two devices, as the fixture marks them.
        QTest::newRow("v4l2") << test::fixture("v4l2_sources.txt")
                              << QList<S>{{"/dev/video0", "Integrated Camera: Integrated C", true},
                                          {"/dev/video2", "Cam Link 4K: Cam Link 4K", false}};
        // A header with no lines under it gives no sources rather than an error.
        QTest::newRow("nothing found") << "Auto-detected sources for video4linux2,v4l2:\n" << QList<S>{};
        QTest::newRow("no sound server") << "Auto-detected sources for pulse:\n" << QList<S>{};
        // The description runs to the bracket that matches the first one, so the inner brackets
        // stay and the trailing "(audio)" is left out; the leading asterisk gives true.
        QTest::newRow("description with brackets")
            << "* in.1 [Mic [front] (USB)] (audio)\n" << QList<S>{{"in.1", "Mic [front] (USB)", true}};
    }
    void parseSources()
    {
        QFETCH(QString, text);
        QFETCH(QList<LinuxCaptureBackend::Source>, expected);
        QCOMPARE(LinuxCaptureBackend::parseSources(text), expected);
    }

    void interpretFormats()
    {
        const CameraProbe probe = LinuxCaptureBackend::interpretFormats(test::fixture("v4l2_formats.txt"));
        QStringList modes;
        for (const CameraMode &m : probe.modes)
            modes << m.toString();
        // Each listed size is a mode, the last of a repeated size dropped; unsupported formats skipped;
        // a stepwise range gives its largest size.
        QCOMPARE(modes, (QStringList{"1280x720@30 mjpeg", "640x480@30 mjpeg", "1920x1080@30 mjpeg",
                                     "640x480@30 yuyv422", "1280x720@30 yuyv422", "1920x1080@30 nv12"}));
        // A compressed mode carries a codec, a raw one a pixel format in its place; mode 3 is the
        // first yuyv422 entry.
        QCOMPARE(probe.modes[0].codec, std::optional<QString>("mjpeg"));
        QCOMPARE(probe.modes[3].pixelFormat, std::optional<QString>("yuyv422"));
        QCOMPARE(probe.modes[3].minFps, 1.0);
        QVERIFY(!probe.noVideo);

        // A device that opens but lists no formats is marked as giving no video.
        QVERIFY(LinuxCaptureBackend::interpretFormats(test::fixture("v4l2_no_formats.txt")).noVideo);
        // A device that isn't there is absent, not a camera without picture.
        const CameraProbe missing = LinuxCaptureBackend::interpretFormats(
            "[video4linux2,v4l2 @ 0x1] Cannot open video device /dev/video9: No such file or directory\n");
        QVERIFY(missing.modes.isEmpty());
        QVERIFY(!missing.noVideo);
    }

    // The FFmpeg inputs each layer gives the preview, the broadcast and the meter.
    void inputArguments()
    {
        const CaptureDevice cam = device("Cam", "v4l2:/dev/video2", DeviceKind::video);
        const CaptureDevice mic = device("Mic", "pulse:alsa_input.usb", DeviceKind::audio);
        const CaptureDevice alsaMic = device("Card", "alsa:plughw:CARD=PCH,DEV=0", DeviceKind::audio);
        LinuxCaptureBackend linux;
        // The preview asks for 60 fps, but the mode's top rate is 30, so "-framerate 30"; on v4l2
        // the codec goes in "-input_format".
        QCOMPARE(linux.previewCameraInput(cam, mjpeg720(), 60),
                 (QStringList{"-f", "v4l2", "-video_size", "1280x720", "-framerate", "30", "-input_format", "mjpeg", "-i",
                              "/dev/video2"}));
        // The Linux camera input ignores the microphone and sets no size or rate, only the queue
        // size.
        QCOMPARE(linux.broadcastCameraInput(cam, mic, std::nullopt, 30),
                 (QStringList{"-f", "v4l2", "-thread_queue_size", "1024", "-i", "/dev/video2"}));
        // The part of the id before the first colon picks the FFmpeg format and the rest is the
        // device, so "alsa:plughw:CARD=PCH,DEV=0" keeps its later colons.
        QCOMPARE(linux.broadcastMicrophoneInput(mic),
                 (QStringList{"-f", "pulse", "-thread_queue_size", "1024", "-i", "alsa_input.usb"}));
        QCOMPARE(linux.broadcastMicrophoneInput(alsaMic),
                 (QStringList{"-f", "alsa", "-thread_queue_size", "1024", "-i", "plughw:CARD=PCH,DEV=0"}));
        // Silence is a lavfi null source with no queue size.
        QCOMPARE(linux.broadcastMicrophoneInput(CaptureDevice::silence()),
                 (QStringList{"-f", "lavfi", "-i", "anullsrc=channel_layout=stereo:sample_rate=48000"}));
        // Only the pulse meter input sets a fragment size; the alsa one has none.
        QCOMPARE(linux.meterInput(mic), (QStringList{"-f", "pulse", "-fragment_size", "8820", "-i", "alsa_input.usb"}));
        QCOMPARE(linux.meterInput(alsaMic), (QStringList{"-f", "alsa", "-i", "plughw:CARD=PCH,DEV=0"}));

        const CaptureDevice dcam = device("Integrated Camera", "@device_pnp_cam", DeviceKind::video);
        // This microphone has no alternative name, so DirectShow addresses it by its name.
        CaptureDevice dmic;
        dmic.name = "Microphone (Realtek(R) Audio)";
        dmic.kind = DeviceKind::audio;
        DshowCaptureBackend dshow;
        QCOMPARE(dshow.previewCameraInput(dcam, mjpeg720(), 30),
                 (QStringList{"-f", "dshow", "-use_video_device_timestamps", "0", "-rtbufsize", "64M", "-video_size",
                              "1280x720", "-framerate", "30", "-vcodec", "mjpeg", "-i", "video=@device_pnp_cam"}));
        // DirectShow takes camera and microphone as one "video=...:audio=..." input, which is why
        // its microphone input below is empty.
        QCOMPARE(dshow.broadcastCameraInput(dcam, dmic, std::nullopt, 30),
                 (QStringList{"-f", "dshow", "-use_video_device_timestamps", "0", "-audio_buffer_size", "50", "-rtbufsize",
                              "256M", "-thread_queue_size", "1024", "-i",
                              "video=@device_pnp_cam:audio=Microphone (Realtek(R) Audio)"}));
        QVERIFY(dshow.broadcastMicrophoneInput(dmic).isEmpty());
        QCOMPARE(dshow.meterInput(dmic), (QStringList{"-f", "dshow", "-audio_buffer_size", "50", "-i",
                                                      "audio=Microphone (Realtek(R) Audio)"}));
    }

    // The Linux listing: cameras from v4l2, microphones from the sound server, else the sound cards.
    void linuxListing_data()
    {
        QTest::addColumn<QString>("pulse"); // what "-sources pulse" prints
        QTest::addColumn<QStringList>("expected");
        // The sink's monitor line is left out; the sine source becomes the only microphone.
        QTest::newRow("sound server") << "Auto-detected sources for pulse:\n  speakers.monitor [Monitor of Null Output] "
                                         "(none)\n* tone [Sine source at 440 Hz] (none)"
                                      << QStringList{"Integrated Camera: Integrated C|v4l2:/dev/video0|video",
                                                     "Cam Link 4K: Cam Link 4K|v4l2:/dev/video2|video",
                                                     "Sine source at 440 Hz|pulse:tone|audio"};
        // When the sound server can't list, the sound cards from the alsa fixture are offered
        // instead.
        QTest::newRow("no sound server: the sound cards")
            << "Auto-detected sources for pulse:\nCannot list sources: Generic error in an external library"
            << QStringList{"Integrated Camera: Integrated C|v4l2:/dev/video0|video",
                           "Cam Link 4K: Cam Link 4K|v4l2:/dev/video2|video",
                           "HDA Intel PCH, ALC3246 Analog|alsa:plughw:CARD=PCH,DEV=0|audio"};
    }
    void linuxListing()
    {
        QFETCH(QString, pulse);
        QFETCH(QStringList, expected);
        // The script below prints this file when asked for pulse sources.
        QFile pulseText(_dir.filePath("pulse.txt"));
        QVERIFY(pulseText.open(QIODevice::WriteOnly));
        pulseText.write(pulse.toUtf8());
        pulseText.close();
        // The script picks its output by its third argument, the kind of source asked for.
        FfmpegLocator::useForTests(test::writeFakeFfmpeg(
            _dir.path(), QString("case \"$3\" in v4l2) cat '%1';; pulse) cat '%2';; alsa) cat '%3';; esac")
                             .arg(test::fixturePath("v4l2_sources.txt"), pulseText.fileName(),
                                  test::fixturePath("alsa_sources.txt"))));
        LinuxCaptureBackend linux;
        // waitFor runs the listing coroutine until it finishes.
        const Result<QList<CaptureDevice>> listed = QCoro::waitFor(linux.listDevices(Clock::system()));
        QVERIFY(listed);
        QStringList got;
        for (const CaptureDevice &d : *listed)
            got << d.name + "|" + d.altName.value_or("-") + "|" + deviceKindName(d.kind);
        QCOMPARE(got, expected);
    }

    // Against a real sound server: its sine source is a microphone, the monitor of its sink isn't.
    void linuxListingWithRealPulseAudio()
    {
        test::PulseSoundServer pulse;
        QVERIFY(pulse.start());
        // Real FFmpeg from the PATH.
        FfmpegLocator::useForTests("ffmpeg");
        LinuxCaptureBackend linux;
        const Result<QList<CaptureDevice>> listed = QCoro::waitFor(linux.listDevices(Clock::system()));
        QVERIFY(listed);
        // Of all listed devices, only the microphones are kept here.
        const QList<CaptureDevice> mics = CaptureDeviceList::microphones(*listed);
        QCOMPARE(mics.size(), 1);
        QCOMPARE(mics[0].name, "Sine source at 440 Hz");
        QCOMPARE(mics[0].id(), "pulse:tone");

        // The meter's input opens it.
        QStringList args{"-hide_banner", "-loglevel", "error"};
        // Reads 0.3 s into the null muxer; exit code 0 shows that the meter's input opened.
        args << linux.meterInput(mics[0]) << "-t" << "0.3" << "-f" << "null" << "-";
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", args);
        QVERIFY(ffmpeg.waitForFinished(10000));
        QCOMPARE(ffmpeg.exitCode(), 0);
    }

    // A listing that hangs ends at its limit with the sentence for the user.
    void listingTimesOut()
    {
        // The script leaves a marker and then sleeps, so the listing never ends by itself.
        FfmpegLocator::useForTests(test::writeFakeFfmpeg(_dir.path(), QString("touch '%1/started'; exec sleep 60").arg(_dir.path())));
        // Any older marker goes, so the wait below sees only this run's start.
        QFile::remove(_dir.filePath("started"));
        test::FakeClock clock;
        std::optional<Result<QList<CaptureDevice>>> result;
        // Coroutine lambdas take what they use as parameters: the closure itself is gone after this line.
        auto job = [](auto &out, Clock &c) -> QCoro::Task<> { out = co_await DeviceEnumerator::list(c); }(result, clock);
        // Virtual time moves only once the program runs, so the timeout starts counting against a
        // listing that is under way.
        QTRY_VERIFY(QFile::exists(_dir.filePath("started")));
        // 20 s of virtual time runs past the listing's limit, which ends it with an error.
        clock.advance(20s);
        QTRY_VERIFY(result.has_value());
        QVERIFY(!*result);
        QCOMPARE(result->error().message, DeviceEnumerator::kListTimedOut);
    }

    // DirectShow: the listing of a fake FFmpeg that prints a report on standard error.
    void dshowListing()
    {
        // Any other command exits 9; the report goes to standard error with exit 1, as FFmpeg
        // gives it.
        FfmpegLocator::useForTests(test::writeFakeFfmpeg(
            _dir.path(), QString("[ \"$*\" = '-hide_banner -list_devices true -f dshow -i dummy' ] || exit 9; cat '%1' >&2; exit 1")
                             .arg(test::fixturePath("dshow_devices_old.txt"))));
        DshowCaptureBackend dshow;
        const Result<QList<CaptureDevice>> listed = QCoro::waitFor(dshow.listDevices(Clock::system()));
        QVERIFY(listed);
        // The third device is the microphone array.
        QCOMPARE(listed->size(), 3);
        QCOMPARE(listed->at(2).name, "Microphone Array (Realtek(R) Audio)");
    }

    // DirectShow: a camera's modes come from its option listing, asked for by its alternative name.
    void dshowProbe()
    {
        // The probe must ask with the alternative name, "@device_pnp_cam", not the display name.
        FfmpegLocator::useForTests(test::writeFakeFfmpeg(
            _dir.path(), QString("[ \"$*\" = '-hide_banner -f dshow -list_options true -i video=@device_pnp_cam' ] || exit 9; "
                                 "cat '%1' >&2; exit 1")
                             .arg(test::fixturePath("dshow_options.txt"))));
        DshowCaptureBackend dshow;
        const CameraProbe probe =
            QCoro::waitFor(dshow.probeModes(device("Integrated Camera", "@device_pnp_cam", DeviceKind::video), Clock::system(), nullptr));
        QCOMPARE(probe.modes.size(), 3);
        // The fixture lists three modes, and the first reads as 1280x720 mjpeg.
        QCOMPARE(probe.modes[0].toString(), "1280x720@30 mjpeg");
    }

    // DirectShow on a system without it: FFmpeg refuses the input, no device is recognised.
    void dshowWithRealFfmpeg()
    {
        FfmpegLocator::useForTests("ffmpeg");
        DshowCaptureBackend dshow;
        // FFmpeg on this system has no dshow input; the listing still succeeds, with no devices.
        const Result<QList<CaptureDevice>> listed = QCoro::waitFor(dshow.listDevices(Clock::system()));
        QVERIFY(listed);
        QVERIFY(listed->isEmpty());
        // Only the log lines written after this mark are checked below.
        const qint64 logStart = Log::total();
        // With nothing listed, the test picture and silence stand in, and a warning says so.
        QCOMPARE(DeviceEnumerator::withStandIns(*listed), (QList<CaptureDevice>{CaptureDevice::testPicture(), CaptureDevice::silence()}));
        QVERIFY(test::logSince(logStart).contains("WARN  [devices] no camera: offering the test picture"));
    }
};

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TestCaptureLayer)
#include "test_capture_layer.moc"
