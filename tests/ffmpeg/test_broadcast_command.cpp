// The broadcast's FFmpeg argument list, against worked examples of what it must be.
#include "services/ffmpeg/broadcast_command.h"

#include <QTest>

using namespace beamup;

namespace {

// Distinct keys, so a test can tell which destination's address appears where.
const QString kWideKey = QStringLiteral("live_1234567890abcdef");
const QString kTallKey = QStringLiteral("tall_abcdef1234567890");

StreamTarget wideTarget() { return StreamTarget(QStringLiteral("kick"), QStringLiteral("Kick"), QStringLiteral("rtmp://ingest.example/app/") + kWideKey); }
// The fourth argument, true, marks this destination upright. The wide one leaves it false.
StreamTarget tallTarget() { return StreamTarget(QStringLiteral("insta"), QStringLiteral("Instagram"), QStringLiteral("rtmps://tall.example:443/rtmp/") + kTallKey, true); }

// The last encoder candidate, used for every command here and for the expected encoder options.
VideoEncoder x264() { return VideoEncoder::candidates().last(); }

BroadcastCommand command(QList<StreamTarget> targets)
{
    // A baseline of 4000 kbps, 30 fps, a 1080 height limit, the test picture and silence. Each
    // test changes only the fields it checks.
    return BroadcastCommand{.bitrateKbps = 4000, .camera = CaptureDevice::testPicture(), .encoder = x264(), .fps = 30,
                            .maxHeight = 1080, .mic = CaptureDevice::silence(), .targets = std::move(targets)};
}

// The value that follows `option` (its first occurrence).
QString after(const QStringList &args, const QString &option)
{
    const qsizetype at = args.indexOf(option);
    // Returns an empty string when the option is missing or is the last argument.
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
}

QStringList allAfter(const QStringList &args, const QString &option)
{
    QStringList values;
    // Stops one short of the end, so an option in the last place, with no value after it, is
    // skipped.
    for (qsizetype i = 0; i + 1 < args.size(); ++i) {
        if (args.at(i) == option)
            values << args.at(i + 1);
    }
    return values;
}

// Upright background: the picture shrinks to 144×256, a fifth of 720×1280, is cropped to fill,
// blurred and scaled back up. Blurring the small copy keeps the blur cheap.
const QString kBack = QStringLiteral("[bg]scale=144:256:force_original_aspect_ratio=increase,crop=144:256,boxblur=4:1,scale=720:1280,setsar=1[back]");
// Upright foreground: the whole picture fitted inside 720×1280 with even sides, later centred over
// the blurred background.
const QString kFront = QStringLiteral("[fg]scale=720:1280:force_original_aspect_ratio=decrease:force_divisible_by=2,setsar=1[front]");
// Each graphics picture read twice a second from its file.
const QString kWidePicture = QStringLiteral("movie=overlay-wide.png:f=image2:loop=0:dec_threads=1,setpts=N/2/TB[wg]");
const QString kTallPicture = QStringLiteral("movie=overlay-tall.png:f=image2:loop=0:dec_threads=1,setpts=N/2/TB[tg]");
// The preview's frames: an output of their own after the broadcast's, raw into descriptor 3 from
// a queue of three that tries again when the program closed its pipe.
const QStringList kPreviewOutput{"-map", "[preview]", "-c:v", "rawvideo", "-f", "fifo", "-fifo_format", "rawvideo",
                                 "-queue_size", "3", "-drop_pkts_on_overflow", "1", "-attempt_recovery", "1",
                                 "-recover_any_error", "1", "pipe:3"};

// The broadcast's tee outputs: every destination and the recording, checking that an output that
// writes nothing ends the list, and that the preview's output follows the tee.
QString teeOf(const QStringList &args)
{
    // Accepts only "-f tee", whose output list ends in the null output and is followed by exactly
    // the preview's output. Otherwise it returns the whole argument list as text, so QCOMPARE
    // shows what was built.
    const qsizetype at = args.indexOf("tee");
    const QString keepAlive = "|[f=null:onfail=ignore]-";
    if (at < 1 || args.at(at - 1) != "-f" || !args.at(at + 1).endsWith(keepAlive) || args.mid(at + 2) != kPreviewOutput)
        return QStringLiteral("not the tee outputs and the preview's: ") + args.join(' ');
    // Strips the null output, for example leaving kSender0 from
    // "kSender0|[f=null:onfail=ignore]-".
    return args.at(at + 1).chopped(keepAlive.size());
}
// Output stream 0's picture, `picture`, split off to the preview's frames at the preview's size.
QString previewChain(const QString &picture, int height)
{
    // Fits the copy at 15 fps into a 640 wide box, padded and centred. The height follows the
    // shape: 360 for 1280×720, 480 for 960×720, and 1138 for 720×1280, since 640×1280/720 is
    // 1137.8.
    return QStringLiteral(";[%1]split=2[stream0][copy];[copy]fps=15,scale=640:%2:force_original_aspect_ratio=decrease:"
                          "flags=bilinear,pad=640:%2:-1:-1,format=rgba[preview]")
        .arg(picture)
        .arg(height);
}
// The pictures' own options, then the rate of each picture.
QString encoding(const QStringList &pictures)
{
    // Builds the expected text in the command's order: encoder options for all pictures, then
    // +global_header for each, then the rate of each. It is joined with spaces so it can be looked
    // for as one substring.
    QStringList args = x264().args(4000, 30, pictures);
    for (const QString &picture : pictures)
        args << "-flags:" + picture << "+global_header";
    for (const QString &picture : pictures)
        args << "-r:" + picture << "30";
    return args.join(' ');
}
// An SRT output, and an RTMP destination's pipe to its send queue, writes through a queue of its
// own; its options are escaped twice, as tee unescapes the output list and then each output's
// options.
const QString kOwnQueue = QStringLiteral(":use_fifo=1:fifo_options=drop_pkts_on_overflow=1\\\\:attempt_recovery=0\\\\:queue_size=600");
// SRT adds rw_timeout, which FFmpeg reads in microseconds, so five seconds.
const QString kSrtOptions = kOwnQueue + ":rw_timeout=5000000";
// onfail=ignore lets the other tee outputs go on when this one fails.
const QString kFlvToQueue = "f=flv:flvflags=no_duration_filesize:onfail=ignore" + kOwnQueue;
// The first RTMP destination: streams 0 and 1, picture and sound, into descriptor 4. Descriptor 3
// is the preview's.
const QString kSender0 = "[select=0,1:" + kFlvToQueue + "]pipe:4";

TickerLayout ticker(int y, quint32 color, double speed)
{
    // Only the line position, colour and speed vary. Text, font size and the ascent of 22 are
    // fixed for the expected drawtext text.
    return TickerLayout{.text = QStringLiteral("x"), .fontSize = 24, .textY = y, .ascent = 22, .color = color, .pxPerSecond = speed};
}

} // namespace

class TestBroadcastCommand : public QObject {
    Q_OBJECT

private slots:
    void commonParts()
    {
        const QStringList args = command({wideTarget()}).buildArgs();
        // No banner, only warnings logged, and progress reports written to standard output.
        QCOMPARE(args.mid(0, 6), (QStringList{"-hide_banner", "-loglevel", "warning", "-progress", "pipe:1", "-nostats"}));
        // The test picture and the silence come from one lavfi input with two outputs, read at its
        // own rate because of -re.
        QCOMPARE(args.mid(6, 5), (QStringList{"-re", "-f", "lavfi", "-i",
                                              "testsrc2=size=1280x720:rate=30[out0];anullsrc=channel_layout=stereo:sample_rate=48000[out1]"}));
        // The broadcast's picture has the chosen encoder and rate; the preview's frames go out raw,
        // at the rate of their graph.
        QVERIFY(args.join(' ').contains(encoding({"v:0"}) + " -af"));
        QVERIFY(!args.contains("-r"));
        // The only bare -c:v is the preview's rawvideo, so the broadcast picture's codec is given
        // per stream.
        QCOMPARE(args.count("-c:v"), 1);
        // The microphone's volume filter is named mic. astats measures the RMS level of each
        // frame, and ametadata prints it to standard output.
        QCOMPARE(after(args, "-af"), QStringLiteral("volume@mic=1,astats=metadata=1:reset=1:measure_perchannel=none:"
                                                    "measure_overall=RMS_level,ametadata=mode=print:key=lavfi.astats."
                                                    "Overall.RMS_level:file=-:direct=1"));
        // Sound is AAC at 160 kbps, 44.1 kHz stereo, from the first audio of input 0, and goes
        // into the tee.
        QVERIFY(args.join(' ').contains("-c:a aac -b:a 160k -ar 44100 -ac 2 -map 0:a:0 -f tee"));
        // With picture and sound from one input there is no -shortest.
        QVERIFY(!args.contains("-shortest"));
        QCOMPARE(teeOf(args), kSender0);
    }

    void pictureAndTee_data()
    {
        QTest::addColumn<QList<StreamTarget>>("targets");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<QString>("graph");
        QTest::addColumn<QStringList>("maps");
        QTest::addColumn<QString>("tee");
        QTest::addColumn<QSize>("size");

        const QString rec = "/home/me/Videos/Beamup/Show.mp4";
        // Fragmented MP4 options, so the file gets no index written only at the end.
        const QString mp4 = "f=mp4:movflags=+frag_keyframe+empty_moov+default_base_moof:onfail=ignore]";
        // One landscape shape: the picture is capped at 1080 high, never enlarged, with the width
        // kept even by -2.
        QTest::newRow("one landscape") << QList{wideTarget()} << false
            << "[0:v]fps=30,scale=-2:'min(1080,ih)'[wide]" + previewChain("wide", 360)
            << QStringList{"[stream0]", "0:a:0", "[preview]"}
            << kSender0 << QSize(1280, 720);
        // The recording is one more tee output taking the same streams 0 and 1 as the destination.
        QTest::newRow("one landscape, with recording") << QList{wideTarget()} << true
            << "[0:v]fps=30,scale=-2:'min(1080,ih)'[wide]" + previewChain("wide", 360)
            << QStringList{"[stream0]", "0:a:0", "[preview]"}
            << kSender0 + "|[select=0,1:" + mp4 + rec << QSize(1280, 720);
        // Upright only: the picture splits into background and foreground, which are overlaid
        // centred into 720×1280, so the preview is 640×1138.
        QTest::newRow("one upright, with recording") << QList{tallTarget()} << true
            << QStringList{"[0:v]fps=30,split=2[bg][fg]", kBack, kFront, "[back][front]overlay=(W-w)/2:(H-h)/2[tall]"}.join(';')
                   + previewChain("tall", 1138)
            << QStringList{"[stream0]", "0:a:0", "[preview]"}
            << kSender0 + "|[select=0,1:" + mp4 + rec
            << QSize(720, 1280);
        // Both shapes: the picture splits three ways. The wide picture is stream 0 and the upright
        // one stream 1, and sound becomes stream 2, so each sender selects its picture with 2. The
        // recording and the preview take the wide picture.
        QTest::newRow("both shapes, with recording") << QList{wideTarget(), tallTarget()} << true
            << QStringList{"[0:v]fps=30,split=3[w][bg][fg]", "[w]scale=-2:'min(1080,ih)'[wide]",
                           kBack, kFront, "[back][front]overlay=(W-w)/2:(H-h)/2[tall]"}.join(';') + previewChain("wide", 360)
            << QStringList{"[stream0]", "[tall]", "0:a:0", "[preview]"}
            << "[select=0,2:" + kFlvToQueue + "]pipe:4|[select=1,2:" + kFlvToQueue + "]pipe:5|[select=0,2:" + mp4 + rec
            << QSize(1280, 720);
        // Target order sets the pipe order but not the streams: the upright target comes first, so
        // pipe 4 takes stream 1, while the wide picture stays stream 0.
        QTest::newRow("upright then landscape") << QList{tallTarget(), wideTarget()} << false
            << QStringList{"[0:v]fps=30,split=3[w][bg][fg]", "[w]scale=-2:'min(1080,ih)'[wide]",
                           kBack, kFront, "[back][front]overlay=(W-w)/2:(H-h)/2[tall]"}.join(';') + previewChain("wide", 360)
            << QStringList{"[stream0]", "[tall]", "0:a:0", "[preview]"}
            << "[select=1,2:" + kFlvToQueue + "]pipe:4|[select=0,2:" + kFlvToQueue + "]pipe:5"
            << QSize(1280, 720);
    }

    void pictureAndTee()
    {
        QFETCH(QList<StreamTarget>, targets);
        QFETCH(bool, recording);
        QFETCH(QString, graph);
        QFETCH(QStringList, maps);
        QFETCH(QString, tee);
        QFETCH(QSize, size);
        BroadcastCommand c = command(targets);
        if (recording)
            c.recordPath = "/home/me/Videos/Beamup/Show.mp4";
        const QStringList args = c.buildArgs();
        QCOMPARE(after(args, "-filter_complex"), graph);
        QVERIFY(!args.contains("-vf"));
        QCOMPARE(allAfter(args, "-map"), maps);
        QCOMPARE(teeOf(args), tee);
        QCOMPARE(QSize(c.pictureSize().first, c.pictureSize().second), size);
        // The broadcast's pictures have the chosen encoder at the broadcast's rate, the preview's
        // frames none.
        const int pictures = int(maps.size()) - 2;
        QStringList named;
        for (int i = 0; i < pictures; ++i)
            named << QStringLiteral("v:%1").arg(i);
        const QString joined = args.join(' ');
        QVERIFY2(joined.contains(encoding(named) + " -af"), qPrintable(joined));
    }

    void graphicsBothShapes()
    {
        // With a plan, the wide picture is fitted and padded to the plan's 1280×720 instead of
        // being capped at 1080.
        BroadcastCommand c = command({wideTarget(), tallTarget()});
        c.plan = OverlayPlan{.width = 1280, .height = 720, .wideTicker = ticker(670, 0xffffffff, 122.4),
                             .tallTicker = ticker(1230, 0x800000ff, 100)};
        const QStringList args = c.buildArgs();
        // The pictures are read inside the graph, not as inputs.
        QCOMPARE(allAfter(args, "-i").size(), 1);
        const QString fit = "scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:-1:-1,setsar=1";
        // y is textY plus ascent, 670 + 22 = 692, less the font's ascent. x scrolls left at 122.4
        // px/s and wraps after w+tw. The comma is escaped inside the filter.
        const QString wideText = "drawtext=fontfile=ticker.ttf:textfile=ticker.txt:reload=15:expansion=none:fontsize=24:"
                                 "fontcolor=0xffffff@1.00:y=692-ascent:x=w-mod(t*122.4\\,w+tw)";
        // 0x800000ff gives alpha 0x80 as 0.50 and blue as 0x0000ff. 1230 + 22 = 1252, and the
        // speed 100 is written as 100.0.
        const QString tallText = "drawtext=fontfile=ticker.ttf:textfile=ticker.txt:reload=15:expansion=none:fontsize=24:"
                                 "fontcolor=0x0000ff@0.50:y=1252-ascent:x=w-mod(t*100.0\\,w+tw)";
        QCOMPARE(after(args, "-filter_complex"),
                 QStringList({"[0:v]fps=30,split=3[w][bg][fg]", "[w]" + fit + "[wb]", kBack, kFront,
                              "[back][front]overlay=(W-w)/2:(H-h)/2[tb]", kWidePicture,
                              "[wb][wg]overlay=0:0," + wideText + "[wide]", kTallPicture,
                              "[tb][tg]overlay=0:0," + tallText + "[tall]"}).join(';')
                     + previewChain("wide", 360));
        QCOMPARE(allAfter(args, "-map"), (QStringList{"[stream0]", "[tall]", "0:a:0", "[preview]"}));
        // One bar means two outputs: the two destinations and no recording.
        QCOMPARE(teeOf(args).count('|'), 1);
        QVERIFY(!args.contains("-shortest"));
        QCOMPARE(c.pictureSize(), std::make_pair(1280, 720));
    }

    // One picture shape with graphics: the preview's copy is taken after the graphics are laid
    // over, at the preview's size for the picture's shape.
    void graphicsOneShapeWithoutTicker_data()
    {
        QTest::addColumn<QList<StreamTarget>>("targets");
        QTest::addColumn<QSize>("plan");
        QTest::addColumn<QString>("graph");

        // The plan's 1280×720 leaves the upright build unchanged. Only the graphics picture is
        // laid over it, with no ticker.
        QTest::newRow("upright") << QList{tallTarget()} << QSize(1280, 720)
            << QStringList({"[0:v]fps=30,split=2[bg][fg]", kBack, kFront, "[back][front]overlay=(W-w)/2:(H-h)/2[tb]",
                            kTallPicture, "[tb][tg]overlay=0:0[tall]"}).join(';') + previewChain("tall", 1138);
        QTest::newRow("landscape") << QList{wideTarget()} << QSize(1280, 720)
            << "[0:v]fps=30,scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:-1:-1,setsar=1[wb];"
                   + kWidePicture + ";[wb][wg]overlay=0:0[wide]" + previewChain("wide", 360);
        // A 4:3 plan of 960×720 fits the picture to 960×720, and the preview becomes 640×480.
        QTest::newRow("landscape 4:3") << QList{wideTarget()} << QSize(960, 720)
            << "[0:v]fps=30,scale=960:720:force_original_aspect_ratio=decrease,pad=960:720:-1:-1,setsar=1[wb];"
                   + kWidePicture + ";[wb][wg]overlay=0:0[wide]" + previewChain("wide", 480);
    }

    void graphicsOneShapeWithoutTicker()
    {
        QFETCH(QList<StreamTarget>, targets);
        QFETCH(QSize, plan);
        QFETCH(QString, graph);
        BroadcastCommand c = command(targets);
        // A plan with only a size and no tickers, so no drawtext appears.
        c.plan = OverlayPlan{.width = plan.width(), .height = plan.height()};
        const QStringList args = c.buildArgs();
        QCOMPARE(after(args, "-filter_complex"), graph);
        QCOMPARE(allAfter(args, "-map"), (QStringList{"[stream0]", "0:a:0", "[preview]"}));
        QCOMPARE(teeOf(args), kSender0);
    }

    void networkCameraSound_data()
    {
        QTest::addColumn<bool>("cameraHasSound");
        QTest::addColumn<bool>("cameraSoundMic");
        QTest::addColumn<bool>("graphics");
        QTest::addColumn<QString>("audioMap");
        QTest::addColumn<bool>("resample");

        // Only when the camera carries sound and the microphone is set to the camera's sound does
        // audio come from input 0, resampled.
        QTest::newRow("own sound") << true << true << false << "0:a:0" << true;
        // The camera has no sound, so the sound falls back to a separate input 1, the silent
        // source.
        QTest::newRow("camera without sound") << false << true << false << "1:a:0" << false;
        QTest::newRow("another microphone") << true << false << false << "1:a:0" << false;
        // Graphics add no input, so the sound stays input 1.
        QTest::newRow("silence with both graphics") << false << true << true << "1:a:0" << false;
    }

    void networkCameraSound()
    {
        QFETCH(bool, cameraHasSound);
        QFETCH(bool, cameraSoundMic);
        QFETCH(bool, graphics);
        QFETCH(QString, audioMap);
        QFETCH(bool, resample);
        BroadcastCommand c = command({wideTarget(), tallTarget()});
        c.camera = CaptureDevice{.name = "Yard", .altName = "beamup:net:1", .kind = DeviceKind::video,
                                 .url = "rtsp://127.0.0.1:8554/cam", .hasAudio = cameraHasSound};
        c.mic = cameraSoundMic ? CaptureDevice::cameraSound() : CaptureDevice::silence();
        if (graphics)
            c.plan = OverlayPlan{};
        const QStringList args = c.buildArgs();
        // The network camera is read over RTSP on TCP.
        QVERIFY(args.join(' ').contains("-rtsp_transport tcp"));
        // The camera's picture is input 0 as a local camera's is: the same pictures and copy.
        QVERIFY(after(args, "-filter_complex").startsWith("[0:v]fps=30,split=3[w][bg][fg];"));
        QVERIFY(after(args, "-filter_complex").endsWith(previewChain("wide", 360)));
        QCOMPARE(allAfter(args, "-map"), (QStringList{"[stream0]", "[tall]", audioMap, "[preview]"}));
        QCOMPARE(teeOf(args).count('|'), 1);
        // The camera's own sound is resampled with async=1000 and started at zero, then moved
        // 0.025 s later before the volume filter.
        QCOMPARE(after(args, "-af").startsWith("aresample=async=1000:first_pts=0,asetpts=PTS+0.025/TB,volume@mic=1,"),
                 resample);
        // -shortest appears exactly when the sound comes from a separate input.
        QCOMPARE(args.contains("-shortest"), !resample);
        if (!resample)
            QCOMPARE(allAfter(args, "-i").last(), QStringLiteral("anullsrc=channel_layout=stereo:sample_rate=48000"));

        // To landscape destinations only: one picture, the sound, the copy.
        c.targets = {wideTarget()};
        const QStringList wideArgs = c.buildArgs();
        QCOMPARE(after(wideArgs, "-filter_complex"),
                 graphics ? "[0:v]fps=30,scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:-1:-1,"
                            "setsar=1[wb];" + kWidePicture + ";[wb][wg]overlay=0:0[wide]" + previewChain("wide", 360)
                          : "[0:v]fps=30,scale=-2:'min(1080,ih)'[wide]" + previewChain("wide", 360));
        QCOMPARE(allAfter(wideArgs, "-map"), (QStringList{"[stream0]", audioMap, "[preview]"}));
        QCOMPARE(teeOf(wideArgs), kSender0);
    }

    // A camera of the PC: its own input first, then the microphone's input, or a silent source for
    // the built-in silence; graphics add no input.
    void localCameraSound_data()
    {
        QTest::addColumn<bool>("pcMicrophone");
        QTest::addColumn<bool>("graphics");
        QTest::addColumn<QString>("soundInput");
        QTest::addColumn<QString>("audioMap");

        QTest::newRow("microphone") << true << false << "pulse:alsa_input.usb-mic" << "1:a:0";
        QTest::newRow("microphone with both graphics") << true << true << "pulse:alsa_input.usb-mic" << "1:a:0";
        QTest::newRow("silence") << false << false << "anullsrc=channel_layout=stereo:sample_rate=48000" << "1:a:0";
    }

    void localCameraSound()
    {
        QFETCH(bool, pcMicrophone);
        QFETCH(bool, graphics);
        QFETCH(QString, soundInput);
        QFETCH(QString, audioMap);
        BroadcastCommand c = command({wideTarget(), tallTarget()});
        c.camera = CaptureDevice{.name = "Webcam", .altName = "v4l2:/dev/video0", .kind = DeviceKind::video};
        c.mic = pcMicrophone ? CaptureDevice{.name = "USB mic", .altName = "pulse:alsa_input.usb-mic", .kind = DeviceKind::audio}
                             : CaptureDevice::silence();
        if (graphics)
            c.plan = OverlayPlan{};
        const QStringList args = c.buildArgs();
        const QStringList inputs = allAfter(args, "-i");
        QVERIFY(inputs.first().contains("video0"));
        // Compares only the text after the last colon, so "pulse:alsa_input.usb-mic" must match as
        // "alsa_input.usb-mic" and the silence as "sample_rate=48000".
        QVERIFY2(inputs.last().endsWith(soundInput.section(':', -1)), qPrintable(inputs.last()));
        // Exactly the camera and the sound, even with graphics.
        QCOMPARE(inputs.size(), 2);
        QCOMPARE(allAfter(args, "-map"), (QStringList{"[stream0]", "[tall]", audioMap, "[preview]"}));
        // A separate microphone gets no resampling.
        QVERIFY(!after(args, "-af").startsWith("aresample"));
    }

    void escapeForTee_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain") << "rtmp://a/b/key" << "rtmp://a/b/key";
        // A bar would start a new tee output, so it gets a backslash.
        QTest::newRow("bar") << "rtmp://a/b/k|[f=mp4]/x" << "rtmp://a/b/k\\|[f=mp4]/x";
        QTest::newRow("quote") << "/home/o'neil/Show.mp4" << "/home/o\\'neil/Show.mp4";
        QTest::newRow("windows path") << "C:\\Users\\me\\Show.mp4" << "C:\\\\Users\\\\me\\\\Show.mp4";
        // Each character is escaped on its own: the two characters \' become the four characters
        // \\\'.
        QTest::newRow("backslash before quote") << "\\'" << "\\\\\\'";
    }

    void escapeForTee()
    {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(BroadcastCommand::escapeForTee(text), escaped);
    }

    // The same odd characters in an SRT address and in an RTMP address.
    void oddAddressesStayOneOutput()
    {
        // Escaped in the tee list, or given whole to the send queue.
        const StreamTarget srt(QStringLiteral("custom"), QStringLiteral("Odd"),
                               QStringLiteral("srt://h:1?streamid=a%7C1|[f=mp4]/tmp/x?a=1&b='2'"));
        QCOMPARE(teeOf(command({srt}).buildArgs()),
                 "[select=0,1:f=mpegts:onfail=ignore" + kSrtOptions + "]srt://h:1?streamid=a%7C1\\|[f=mp4]/tmp/x?a=1&b=\\'2\\'");
        const StreamTarget rtmp(QStringLiteral("custom"), QStringLiteral("Odd"),
                                QStringLiteral("rtmp://h/app/key%7C1|[f=mp4]/tmp/x?a=1&b='2'"));
        const BroadcastCommand c = command({rtmp});
        // The RTMP address never enters the tee list: the tee writes to pipe 4 and the sender gets
        // the address whole.
        QCOMPARE(teeOf(c.buildArgs()), kSender0);
        QCOMPARE(c.senders(), (QList<OutputSender>{{.output = 0, .url = rtmp.url}}));
    }

    // Every RTMP destination goes to the send queue through the next pipe, under its own output's
    // number; an SRT output goes straight out.
    void senders_data()
    {
        QTest::addColumn<QList<StreamTarget>>("targets");
        QTest::addColumn<QStringList>("outputs");
        QTest::addColumn<QList<OutputSender>>("senders");

        const StreamTarget srt(QStringLiteral("relay"), QStringLiteral("Beamup relay"),
                               QStringLiteral("srt://127.0.0.1:41000?mode=caller&streamid=x"));
        const QString srtOutput = "[select=0,1:f=mpegts:onfail=ignore" + kSrtOptions + "]" + srt.url;
        QTest::newRow("rtmp") << QList{wideTarget()} << QStringList{kSender0}
                              << QList<OutputSender>{{.output = 0, .url = wideTarget().url}};
        QTest::newRow("rtmps")
            << QList{tallTarget()} << QStringList{kSender0}
            << QList<OutputSender>{{.output = 0, .url = tallTarget().url}};
        // SRT alone has no sender and goes straight out from the tee.
        QTest::newRow("srt alone") << QList{srt} << QStringList{srtOutput} << QList<OutputSender>{};
        // Senders keep their output numbers, 0 and 2, but take the next free pipes, 4 and 5, since
        // the SRT output uses no pipe.
        QTest::newRow("rtmp, srt, rtmp")
            << QList{wideTarget(), srt, wideTarget()} << QStringList{kSender0, srtOutput, "[select=0,1:" + kFlvToQueue + "]pipe:5"}
            << QList<OutputSender>{{.output = 0, .url = wideTarget().url},
                                   {.output = 2, .url = wideTarget().url}};
    }

    void senders()
    {
        QFETCH(QList<StreamTarget>, targets);
        QFETCH(QStringList, outputs);
        QFETCH(QList<OutputSender>, senders);
        const BroadcastCommand c = command(targets);
        QCOMPARE(teeOf(c.buildArgs()), outputs.join('|'));
        QCOMPARE(c.senders(), senders);
    }

    void forFfmpeg_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("expected");
        const QString srtla = "srtla://relay.example:5000?streamid=publish:live/abc&passphrase=0123456789ab";
        // An srtla address becomes an srt caller on the local sender's port. Latency in ms is
        // multiplied by 1000: 2500 becomes 2500000.
        QTest::newRow("latency given") << srtla + "&latency=2500" << 41000
            << "srt://127.0.0.1:41000?mode=caller&transtype=live&streamid=publish:live/abc&passphrase=0123456789ab&latency=2500000&connect_timeout=20000&pkt_size=1316";
        // A missing latency, or one that is not a number, becomes 3000000.
        QTest::newRow("latency missing") << srtla << 41000
            << "srt://127.0.0.1:41000?mode=caller&transtype=live&streamid=publish:live/abc&passphrase=0123456789ab&latency=3000000&connect_timeout=20000&pkt_size=1316";
        QTest::newRow("latency not a number") << srtla + "&latency=soon" << 41000
            << "srt://127.0.0.1:41000?mode=caller&transtype=live&streamid=publish:live/abc&passphrase=0123456789ab&latency=3000000&connect_timeout=20000&pkt_size=1316";
        // %3D is decoded but %26 is kept, so "latency=1" stays inside the streamid value and
        // cannot add an option.
        QTest::newRow("options hidden in the values stay inside them")
            << "srtla://relay.example:5000?streamid=publish:a%26latency%3D1&passphrase=0123456789ab%26mode%3Dlistener" << 41000
            << "srt://127.0.0.1:41000?mode=caller&transtype=live&streamid=publish:a%26latency=1"
               "&passphrase=0123456789ab%26mode=listener&latency=3000000&connect_timeout=20000&pkt_size=1316";
        // Port 0 in the table means no sender, and the address stays unchanged.
        QTest::newRow("no sender") << srtla << 0 << srtla;
        QTest::newRow("rtmp unchanged") << "rtmp://a/b/c" << 41000 << "rtmp://a/b/c";
    }

    void forFfmpeg()
    {
        QFETCH(QString, url);
        QFETCH(int, port);
        QFETCH(QString, expected);
        const StreamTarget target(QStringLiteral("relay"), QStringLiteral("Beamup relay"), url, true);
        const StreamTarget local = BroadcastCommand::forFfmpeg(target, port ? std::optional<int>(port) : std::nullopt);
        QCOMPARE(local.url, expected);
        QCOMPARE(local.platformId, target.platformId);
        QCOMPARE(local.label, target.label);
        // Platform, label and the upright flag carry over to the rewritten target.
        QCOMPARE(local.upright, true);
    }

    void srtOutputIsMpegTs()
    {
        const StreamTarget srt(QStringLiteral("relay"), QStringLiteral("Beamup relay"),
                               QStringLiteral("srt://127.0.0.1:41000?mode=caller&streamid=x"));
        QVERIFY(teeOf(command({srt}).buildArgs()).startsWith("[select=0,1:f=mpegts:onfail=ignore" + kSrtOptions + "]srt://"));
    }

    void networkBitrate_data()
    {
        QTest::addColumn<int>("bitrate");
        QTest::addColumn<double>("cameraFps");
        QTest::addColumn<int>("expected");
        // The rate scales by camera fps over broadcast fps: 8000 × 15/30 = 4000.
        QTest::newRow("half rate") << 8000 << 15.0 << 4000;
        // 2000 × 10/30 is about 667, so the floor of 1500 applies.
        QTest::newRow("never below 1500") << 2000 << 10.0 << 1500;
        QTest::newRow("full rate") << 8000 << 30.0 << 8000;
        // With an unknown or zero camera rate, the bitrate stays whole.
        QTest::newRow("unknown rate") << 8000 << -1.0 << 8000;
        QTest::newRow("zero rate") << 8000 << 0.0 << 8000;
    }

    void networkBitrate()
    {
        QFETCH(int, bitrate);
        QFETCH(double, cameraFps);
        QFETCH(int, expected);
        QCOMPARE(BroadcastCommand::networkBitrate(bitrate, cameraFps < 0 ? std::nullopt : std::optional(cameraFps), 30), expected);
    }

    void drawTickerColours_data()
    {
        QTest::addColumn<quint32>("color");
        QTest::addColumn<QString>("text");
        // The top byte is alpha, written as a fraction with two decimals: 0x80 is 128/255, or
        // 0.50. The remaining bytes are the colour in hex.
        QTest::newRow("half alpha") << quint32(0x80ffcc00) << "fontcolor=0xffcc00@0.50:";
        QTest::newRow("opaque blue") << quint32(0xff0000ff) << "fontcolor=0x0000ff@1.00:";
        QTest::newRow("transparent black") << quint32(0x00000000) << "fontcolor=0x000000@0.00:";
    }

    void drawTickerColours()
    {
        QFETCH(quint32, color);
        QFETCH(QString, text);
        QVERIFY2(BroadcastCommand::drawTicker(ticker(10, color, 50)).contains(text), qPrintable(text));
    }

    void pictureSizeFromMode()
    {
        BroadcastCommand c = command({wideTarget()});
        c.mode = CameraMode{.pixelFormat = "yuyv422", .width = 1920, .height = 1080, .maxFps = 30, .minFps = 5};
        c.maxHeight = 720;
        // A 1920×1080 mode with a 720 height limit gives 1280×720, which keeps 16:9.
        QCOMPARE(c.pictureSize(), std::make_pair(1280, 720));
    }
};

QTEST_GUILESS_MAIN(TestBroadcastCommand)
#include "test_broadcast_command.moc"
