// What the broadcast process's lines say and why it ended, read from lines FFmpeg 5.1 prints.
#include "services/ffmpeg/broadcast_watch.h"
#include "services/ffmpeg/encoder_output.h"

#include <QTest>

using namespace beamup;
using namespace std::chrono_literals;

using Report = std::optional<ProgressReport>;
// A report as a table's cell: the metatype system must not look for an ordering of the variant.
struct ReportCell {
    Report report;
};
// Declared so these types can serve as QTest table columns and be fetched with QFETCH.
Q_DECLARE_METATYPE(ReportCell)
Q_DECLARE_METATYPE(ErrorLine)
Q_DECLARE_METATYPE(EncoderExit)
Q_DECLARE_METATYPE(ExitVerdict)

namespace {

// readError gets these two URLs as targets; their last path segment is what the expected lines
// replace with "<key>".
const QString kYouTube = QStringLiteral("rtmp://a.rtmp.youtube.com/live2/abcd-efgh-ijkl-mnop");
const QString kRelay = QStringLiteral("rtmps://relay.example:443/live/s1-9f8e7d6c5b4a");

// These sentences are compared exactly with what classifyExit returns, so a change of wording
// there must be made here too.
const QString kGeneric = QStringLiteral("The broadcast stopped unexpectedly. Please try again.");
const QString kNoDestination = QStringLiteral("None of your destinations would accept the stream. Check your internet, "
                                              "and that each destination is still set up correctly.");
const QString kCameraBusy = QStringLiteral("Your camera isn't sending video. Another app may be using it \u2014 close "
                                           "Zoom, Teams or the Camera app and try again.");

// failedOutput defaults to empty, the reading for a warning that names no output by number.
ErrorLine warning(const QString &text, std::optional<int> failed = std::nullopt)
{
    return {.kind = ErrorLine::Kind::warning, .text = text, .failedOutput = failed};
}

// A broadcast on air from a camera of the PC asked for a mode, 30 s after its encoder started.
EncoderExit onAir(QStringList tail)
{
    // A baseline exit that the rows below change one field at a time, so each row tests a single
    // rule of classifyExit.
    return {.phase = LivePhase::live, .restarting = false, .uploadDropped = false, .modeAsked = true,
            .ranFor = 30s, .tail = std::move(tail), .cameraName = QStringLiteral("HD Pro Webcam C920"),
            .networkCamera = false, .relayed = false};
}

} // namespace

class TestEncoderOutput : public QObject {
    Q_OBJECT

private slots:
    void readProgress_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<ReportCell>("report");

        // out_time_us is in microseconds; 3000000 is kept as the raw count, not converted to
        // seconds.
        QTest::newRow("media time") << "out_time_us=3000000" << ReportCell{Report(progress::MediaTime{3'000'000})};
        QTest::newRow("media time not known yet") << "out_time_us=N/A" << ReportCell{Report()};
        // Even this extreme negative value is passed through as a MediaTime rather than rejected.
        QTest::newRow("media time before the first frame") << "out_time_us=-9223372036854775807"
                                                            << ReportCell{Report(progress::MediaTime{-9'223'372'036'854'775'807LL})};
        QTest::newRow("pictures sent") << "frame=67" << ReportCell{Report(progress::Frames{67})};
        // A zero count is still a report; only "N/A" gives none.
        QTest::newRow("no picture sent yet") << "frame=0" << ReportCell{Report(progress::Frames{0})};
        QTest::newRow("pictures unreadable") << "frame=N/A" << ReportCell{Report()};
        // FFmpeg's rate over the whole run is no rate of now.
        QTest::newRow("frame rate") << "fps=31.68" << ReportCell{Report()};
        // The number and the text as FFmpeg printed it are both kept.
        QTest::newRow("bitrate") << "bitrate=4160.5kbits/s"
                                 << ReportCell{Report(progress::Bitrate{4160.5, QStringLiteral("4160.5kbits/s")})};
        // Unlike the other keys, an unreadable bitrate is still a Bitrate report, with both parts
        // empty.
        QTest::newRow("bitrate through tee") << "bitrate=N/A" << ReportCell{Report(progress::Bitrate{std::nullopt, std::nullopt})};
        // The spaces after "=" are skipped, and "1x" reads as speed 1.
        QTest::newRow("speed padded") << "speed=   1x" << ReportCell{Report(progress::Speed{1})};
        QTest::newRow("speed behind") << "speed=0.912x" << ReportCell{Report(progress::Speed{0.912})};
        QTest::newRow("speed not known yet") << "speed=N/A" << ReportCell{Report()};
        // A level of -30 dB reads as 0.5, -inf as silence (0), and +inf as no report at all.
        QTest::newRow("microphone level") << "lavfi.astats.Overall.RMS_level=-30.000000" << ReportCell{Report(progress::MicLevel{0.5})};
        QTest::newRow("microphone silent") << "lavfi.astats.Overall.RMS_level=-inf" << ReportCell{Report(progress::MicLevel{0})};
        QTest::newRow("microphone level unreadable") << "lavfi.astats.Overall.RMS_level=inf" << ReportCell{Report()};
        // Keys not followed, the end-of-report marker and lines without a key or value all give no
        // report, never an error.
        QTest::newRow("a key not followed") << "total_size=1048576" << ReportCell{Report()};
        QTest::newRow("end of a report") << "progress=continue" << ReportCell{Report()};
        QTest::newRow("no key") << "=12" << ReportCell{Report()};
        QTest::newRow("no value at all") << "frame" << ReportCell{Report()};
    }
    void readProgress()
    {
        QFETCH(QString, line);
        QFETCH(ReportCell, report);
        // Compared with == on the optional variant rather than QCOMPARE.
        QVERIFY(EncoderOutput::readProgress(line) == report.report);
    }

    void readError_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<ErrorLine>("read");

        // A line of only spaces reads as a default ErrorLine.
        QTest::newRow("blank") << "   " << ErrorLine{};
        // The command prompt and its replies are chatter, kept word for word.
        QTest::newRow("command echo") << "Enter command: <target>|all <time>|-1 <command>[ <argument>]"
                                      << ErrorLine{ErrorLine::Kind::chatter,
                                                   "Enter command: <target>|all <time>|-1 <command>[ <argument>]",
                                                   std::nullopt};
        QTest::newRow("command reply") << "Command reply for stream 0: ret:0 res:"
                                       << ErrorLine{ErrorLine::Kind::chatter, "Command reply for stream 0: ret:0 res:",
                                                    std::nullopt};
        // failedOutput is the number after "#" in "Slave muxer #N", whatever the cause: 1 here, 0
        // and 2 in the next two rows.
        QTest::newRow("an output dropped")
            << "[tee @ 0x55d4c8a3e2c0] Slave muxer #1 failed: Broken pipe, continuing with 2/3 slaves."
            << warning("[tee @ 0x55d4c8a3e2c0] Slave muxer #1 failed: Broken pipe, continuing with 2/3 slaves.", 1);
        QTest::newRow("an output refused at open")
            << "[tee @ 0x5581e9e0c940] Slave muxer #0 failed: Connection refused, continuing with 1/2 slaves."
            << warning("[tee @ 0x5581e9e0c940] Slave muxer #0 failed: Connection refused, continuing with 1/2 slaves.", 0);
        QTest::newRow("an output stalled")
            << "[tee @ 0x5581e9e0c940] Slave muxer #2 failed: Connection timed out, continuing with 2/3 slaves."
            << warning("[tee @ 0x5581e9e0c940] Slave muxer #2 failed: Connection timed out, continuing with 2/3 slaves.", 2);
        // The key in the target URL becomes "<key>"; this line has no muxer number, so
        // failedOutput stays empty.
        QTest::newRow("the stream key hidden")
            << "[tee @ 0x55d4c8a3e2c0] Slave '[f=flv:onfail=ignore]rtmp://a.rtmp.youtube.com/live2/abcd-efgh-ijkl-mnop': "
               "error writing header: Broken pipe"
            << warning("[tee @ 0x55d4c8a3e2c0] Slave '[f=flv:onfail=ignore]rtmp://a.rtmp.youtube.com/live2/<key>': "
                       "error writing header: Broken pipe");
        QTest::newRow("the relay's key hidden")
            << "[tls @ 0x5623a1b4c000] Connection to tcp://relay.example:443/live/s1-9f8e7d6c5b4a failed: Connection refused"
            << warning("[tls @ 0x5623a1b4c000] Connection to tcp://relay.example:443/live/<key> failed: Connection refused");
        QTest::newRow("a warning naming no output")
            << "[flv @ 0x55d4c8b01a40] Failed to update header with correct duration."
            << warning("[flv @ 0x55d4c8b01a40] Failed to update header with correct duration.");
    }
    void readError()
    {
        QFETCH(QString, raw);
        QFETCH(ErrorLine, read);
        // The targets tell readError which keys to hide; a line naming neither target is left as
        // it is.
        const QList<StreamTarget> targets{StreamTarget(QStringLiteral("youtube"), QStringLiteral("YouTube"), kYouTube),
                                          StreamTarget(QStringLiteral("relay"), QStringLiteral("Relay"), kRelay)};
        QCOMPARE(EncoderOutput::readError(raw, targets), read);
    }

    void classifyExit_data()
    {
        QTest::addColumn<EncoderExit>("exit");
        QTest::addColumn<ExitVerdict>("verdict");
        using Cause = ExitVerdict::Cause;

        // Tail lines of a connection refused on a local port, shared by the relay and
        // direct-ingest rows.
        const QStringList refused{QStringLiteral("[tcp @ 0x5623a1b4c000] Connection to tcp://127.0.0.1:1935?tcp_nodelay=0 "
                                                 "failed: Connection refused"),
                                  QStringLiteral("[rtmp @ 0x5623a1b3f600] Cannot open connection tcp://127.0.0.1:1935?tcp_nodelay=0")};
        const QStringList noMode{QStringLiteral("[dshow @ 0000020a4f4e1c40] Could not set video options")};

        // The phase wins over the tail: a stop the user asked for reads as stopped despite the
        // failure lines.
        EncoderExit stopping = onAir(refused);
        stopping.phase = LivePhase::stopping;
        QTest::newRow("stopped by the user") << stopping << ExitVerdict{Cause::stopped, {}};
        EncoderExit over = onAir({});
        over.phase = LivePhase::idle;
        QTest::newRow("already over") << over << ExitVerdict{Cause::stopped, {}};

        EncoderExit restarting = onAir({});
        restarting.restarting = true;
        QTest::newRow("quit for a restart") << restarting << ExitVerdict{Cause::restart, {}};
        // A dropped upload outranks the restart flag; relayed is set too, and does not change
        // that.
        EncoderExit dropped = restarting;
        dropped.uploadDropped = true;
        dropped.relayed = true;
        QTest::newRow("quit after the upload dropped") << dropped << ExitVerdict{Cause::uploadDropped, {}};

        // Mode refused needs three things: the options line, a short run (3 s) and a mode that was
        // asked for.
        EncoderExit refusedMode = onAir(noMode);
        refusedMode.ranFor = 3s;
        QTest::newRow("mode refused at the start") << refusedMode << ExitVerdict{Cause::modeRefused, {}};
        // The options line is matched without regard to case.
        EncoderExit shouted = onAir({QStringLiteral("[dshow @ 0000020a4f4e1c40] Could Not Set Video Options")});
        shouted.ranFor = 3s;
        QTest::newRow("mode refused, other case") << shouted << ExitVerdict{Cause::modeRefused, {}};
        // At 10 s the same line no longer counts as a refused mode and falls to the generic
        // failure.
        EncoderExit late = onAir(noMode);
        late.ranFor = 10s;
        QTest::newRow("mode refused too late to be the mode")
            << late << ExitVerdict{Cause::failed, kGeneric};
        EncoderExit noModeAsked = refusedMode;
        noModeAsked.modeAsked = false;
        QTest::newRow("options refused with no mode asked") << noModeAsked << ExitVerdict{Cause::failed, kGeneric};

        // Relayed and on air, a refused connection means the connection was lost, not that the
        // broadcast failed.
        EncoderExit relayed = onAir(refused);
        relayed.relayed = true;
        QTest::newRow("relay out of reach on air")
            << relayed << ExitVerdict{Cause::connectionLost, BroadcastWatch::kLostConnection};
        // An SRT setup failure is read the same way as a refused connection.
        EncoderExit srtGone = onAir({QStringLiteral("[srt @ 0x55e0c2d3a340] Connection setup failure: connection timed out"),
                                     QStringLiteral("Error number -138 occurred")});
        srtGone.relayed = true;
        QTest::newRow("bonded link gone on air")
            << srtGone << ExitVerdict{Cause::connectionLost, BroadcastWatch::kLostConnection};
        // When every output failed, the cause is still connectionLost, but with the sentence about
        // destinations.
        EncoderExit allFailed = onAir({QStringLiteral("[tee @ 0x55d4c8a3e2c0] All tee outputs failed.")});
        allFailed.relayed = true;
        QTest::newRow("every output failed, relayed") << allFailed << ExitVerdict{Cause::connectionLost, kNoDestination};
        // The same tail while still starting is a failure, though the sentence stays the
        // lost-connection one.
        EncoderExit starting = relayed;
        starting.phase = LivePhase::starting;
        QTest::newRow("relay out of reach while starting")
            << starting << ExitVerdict{Cause::failed, BroadcastWatch::kLostConnection};
        // Not relayed, the ingest being out of reach is a failure even on air.
        QTest::newRow("ingest out of reach, direct")
            << onAir(refused) << ExitVerdict{Cause::failed, BroadcastWatch::kLostConnection};
        // A busy camera gives its own sentence, relayed or not.
        QTest::newRow("camera taken by another program")
            << onAir({QStringLiteral("[video4linux2,v4l2 @ 0x55f1d2a8c2c0] ioctl(VIDIOC_STREAMON): Device or resource busy")})
            << ExitVerdict{Cause::failed, kCameraBusy};
        EncoderExit relayedCamera = onAir({QStringLiteral("[video4linux2,v4l2 @ 0x55f1d2a8c2c0] ioctl(VIDIOC_STREAMON): "
                                                          "Device or resource busy")});
        relayedCamera.relayed = true;
        QTest::newRow("camera taken, relayed") << relayedCamera << ExitVerdict{Cause::failed, kCameraBusy};
        // An empty tail gives the generic sentence.
        QTest::newRow("nothing said") << onAir({}) << ExitVerdict{Cause::failed, kGeneric};
    }
    void classifyExit()
    {
        QFETCH(EncoderExit, exit);
        QFETCH(ExitVerdict, verdict);
        const ExitVerdict got = EncoderOutput::classifyExit(exit);
        // Causes are compared as ints.
        QCOMPARE(int(got.cause), int(verdict.cause));
        QCOMPARE(got.sentence, verdict.sentence);
    }
};

QTEST_GUILESS_MAIN(TestEncoderOutput)
#include "test_encoder_output.moc"
