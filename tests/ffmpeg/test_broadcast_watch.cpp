// What the broadcast watch concludes from FFmpeg's lines and progress.
#include "services/ffmpeg/broadcast_watch.h"
#include "services/ffmpeg/network_input.h"

#include <QTest>

using namespace beamup;
using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

// The watch's judgements are static functions of plain values, so each test feeds made-up samples
// and a chosen "now" instead of running FFmpeg; several of them also prune the list they are given
// in place, which the "kept" columns check after the call.
class TestBroadcastWatch : public QObject {
    Q_OBJECT

private slots:
    void isBackedUp_data()
    {
        QTest::addColumn<QList<ProgressSample>>("samples");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<qint64>("spawnedAt");
        QTest::addColumn<bool>("backedUp");
        QTest::addColumn<int>("kept");

        // With no sample at all the spawn time decides: 4.1 s without a report counts as backed up
        // and 3.9 s does not, so the limit lies between them; an unknown spawn gives no such
        // verdict.
        QTest::newRow("nothing 4.1 s after the spawn") << QList<ProgressSample>{} << 10'100LL << 6'000LL << true << 0;
        QTest::newRow("nothing 3.9 s after the spawn") << QList<ProgressSample>{} << 9'900LL << 6'000LL << false << 0;
        QTest::newRow("nothing, spawn unknown") << QList<ProgressSample>{} << 9'900LL << -1LL << false << 0;
        // A newest sample 2 s older than now counts as backed up even though media kept pace
        // between the two samples, 1 s of media over 1 s of arrivals.
        QTest::newRow("newest sample 2 s old") << QList<ProgressSample>{{ms(7'000), 1'000'000}, {ms(8'000), 2'000'000}}
                                               << 10'000LL << 0LL << true << 2;
        // Media time against arrival time over the kept samples: 2,000,000 µs of media over 2.5 s
        // of arrivals is 0.8, backed up; 2.5 s over 2.5 s in the next row is not.
        QTest::newRow("0.8 of real time") << QList<ProgressSample>{{ms(7'500), 0}, {ms(10'000), 2'000'000}}
                                          << 10'000LL << 0LL << true << 2;
        QTest::newRow("real time") << QList<ProgressSample>{{ms(7'500), 0}, {ms(10'000), 2'500'000}}
                                   << 10'000LL << 0LL << false << 2;
        // Under 1 s between the oldest and newest sample no slowness is judged, however little
        // media came.
        QTest::newRow("span under 1 s") << QList<ProgressSample>{{ms(9'500), 0}, {ms(10'000), 1}} << 10'000LL << 0LL << false << 2;
        // The samples at 1,000 and 6,999 fall outside the 3 s before now and are removed; the
        // remaining pair, 9,000 and 10,000, carries 1 s of media in 1 s, so not backed up.
        QTest::newRow("old samples dropped") << QList<ProgressSample>{{ms(1'000), 0}, {ms(6'999), 5}, {ms(9'000), 6'000'000}, {ms(10'000), 7'000'000}}
                                             << 10'000LL << 0LL << false << 2;
    }

    void isBackedUp()
    {
        QFETCH(QList<ProgressSample>, samples);
        QFETCH(qint64, now);
        QFETCH(qint64, spawnedAt);
        QFETCH(bool, backedUp);
        QFETCH(int, kept);
        // A negative spawnedAt in the data stands for an unknown spawn and is passed as nullopt.
        QCOMPARE(BroadcastWatch::isBackedUp(samples, ms(now), spawnedAt < 0 ? std::nullopt : std::optional(ms(spawnedAt))), backedUp);
        // samples is passed by reference and pruned, so its size afterwards is what the watch
        // kept.
        QCOMPARE(samples.size(), kept);
    }

    void frameRate_data()
    {
        QTest::addColumn<QList<FrameSample>>("samples");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("kept");
        // -1: none yet.
        QTest::newRow("nothing yet") << QList<FrameSample>{} << 10'000LL << -1.0 << 0;
        // Half a second of samples gives no rate at all, shown as -1.
        QTest::newRow("span under 1 s") << QList<FrameSample>{{ms(9'500), 0}, {ms(10'000), 12}} << 10'000LL << -1.0 << 2;
        // Frames gained over the kept span: 150 − 100 frames in 2 s is 25 per second.
        QTest::newRow("the stream's rate") << QList<FrameSample>{{ms(8'000), 100}, {ms(9'000), 125}, {ms(10'000), 150}}
                                           << 10'000LL << 25.0 << 3;
        // 41 frames in 1 s exceed the stream's own 25, the third argument, so the result is capped
        // at 25.
        QTest::newRow("pictures that waited, sent faster") << QList<FrameSample>{{ms(9'000), 1}, {ms(10'000), 42}}
                                                           << 10'000LL << 25.0 << 2;
        // 33 frames over 3 s gives 11.
        QTest::newRow("slower than the stream") << QList<FrameSample>{{ms(7'000), 100}, {ms(10'000), 133}}
                                                << 10'000LL << 11.0 << 2;
        // An unchanged count gives a rate of 0, a real value unlike the -1 of no rate.
        QTest::newRow("no picture sent") << QList<FrameSample>{{ms(8'000), 100}, {ms(10'000), 100}} << 10'000LL << 0.0 << 2;
        // The sample exactly 3 s old, 7,000, is kept while 6,999 goes: 130 − 100 frames over 3 s
        // gives 10.
        QTest::newRow("old samples dropped")
            << QList<FrameSample>{{ms(1'000), 0}, {ms(6'999), 10}, {ms(7'000), 100}, {ms(10'000), 130}} << 10'000LL << 10.0 << 2;
    }
    void frameRate()
    {
        QFETCH(QList<FrameSample>, samples);
        QFETCH(qint64, now);
        QFETCH(double, rate);
        QFETCH(int, kept);
        // -1 stands for no rate; 25 is the stream's own rate used as the cap.
        QCOMPARE(BroadcastWatch::frameRate(samples, ms(now), 25).value_or(-1), rate);
        QCOMPARE(samples.size(), kept);
    }

    void isStruggling_data()
    {
        QTest::addColumn<QList<double>>("speeds");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<bool>("struggling");
        // Eight speeds of 0.91 count once 10 s have passed; one millisecond less, or only seven
        // samples even after a minute, gives false, and a mean of 0.94 is above the limit, which
        // thus lies between 0.91 and 0.94.
        QTest::newRow("eight slow after 10 s") << QList<double>(8, 0.91) << 10'000LL << true;
        QTest::newRow("eight slow before 10 s") << QList<double>(8, 0.91) << 9'999LL << false;
        QTest::newRow("seven slow") << QList<double>(7, 0.5) << 60'000LL << false;
        QTest::newRow("mean above the limit") << QList<double>(8, 0.94) << 60'000LL << false;
    }

    void isStruggling()
    {
        QFETCH(QList<double>, speeds);
        QFETCH(qint64, elapsed);
        QFETCH(bool, struggling);
        QCOMPARE(BroadcastWatch::isStruggling(speeds, ms(elapsed)), struggling);
    }

    // A network camera's stream as the encoder gets through it: reports every 500 ms here.
    void fallsBehindCamera_data()
    {
        QTest::addColumn<QList<ProgressSample>>("pace");
        QTest::addColumn<QVariant>("behind");
        QTest::addColumn<qint64>("firstKept");

        // `got` of the stream every half second from 0 on, for `seconds`.
        const auto steady = [](double got, double seconds, qint64 fromMs = 0, qint64 fromUs = 0) {
            QList<ProgressSample> pace;
            // seconds × 2 + 1 samples: 10 s gives 21 arrivals from 0 to 10,000 ms, media rising by
            // got × 0.5 s each.
            for (int i = 0; i <= int(seconds * 2); ++i)
                pace << ProgressSample{ms(fromMs + 500 * i), fromUs + qint64(got * 500'000 * i)};
            return pace;
        };
        // After a 10 s run the oldest kept arrival is 4,000, so the last 6 s are judged; 0.94 of
        // the stream passes and 0.92 is behind.
        QTest::newRow("keeps pace") << steady(1.0, 10) << QVariant(false) << 4'000LL;
        QTest::newRow("0.94 of it") << steady(0.94, 10) << QVariant(false) << 4'000LL;
        QTest::newRow("0.92 of it") << steady(0.92, 10) << QVariant(true) << 4'000LL;
        QTest::newRow("half of it") << steady(0.5, 10) << QVariant(true) << 4'000LL;
        // 4.5 s of samples leave the verdict open and 5 s are enough; nothing is pruned from such
        // short runs, so the first kept stays 0.
        QTest::newRow("4.5 s to judge by") << steady(0.5, 4.5) << QVariant() << 0LL;
        QTest::newRow("5 s to judge by") << steady(0.5, 5) << QVariant(true) << 0LL;
        // -1 in firstKept marks a list that is empty after the call.
        QTest::newRow("nothing to judge by") << QList<ProgressSample>{} << QVariant() << -1LL;
        // The camera sent nothing from 4 s to 8 s; then the encoder made that up at once.
        QList<ProgressSample> pause = steady(0.5, 4);
        // Arrivals from 4,500 to 8,000 bring no media, then media jumps from 2 s to 5 s at 8,500;
        // 6 s from 6,500 are kept, yet the verdict stays open, so the spell without media is left
        // out and only the 4 s from 8,500 to 12,500 remain, under the 5 s needed.
        pause << steady(0, 3.5, 4'500, 2'000'000) << steady(0.5, 4, 8'500, 5'000'000);
        QTest::newRow("half of it after a spell without any, 4 s to judge by") << pause << QVariant() << 6'500LL;
        // Four more seconds from 13,000: the window 11,000 to 17,000 holds media from 6.25 s to
        // 9.25 s, 3 s in 6 s, half the pace, so behind.
        pause << steady(0.5, 4, 13'000, 7'250'000);
        QTest::newRow("half of it after a spell without any") << pause << QVariant(true) << 11'000LL;
        QList<ProgressSample> caughtUp = steady(1.0, 4);
        // The same spell at full pace: media jumps from 4 s to 8.5 s, then runs 5 s at real time
        // up to 13,500, so not behind; the first kept arrival is 7,500.
        caughtUp << steady(0, 3.5, 4'500, 4'000'000) << steady(1.0, 5, 8'500, 8'500'000);
        QTest::newRow("keeps pace after a spell without any") << caughtUp << QVariant(false) << 7'500LL;
        // Nothing came for 10 s, and little of the stream with it: the encoder was held up.
        QList<ProgressSample> heldUp = steady(1.0, 4);
        // No report arrives from 4,000 to 14,000 and media gains only 0.5 s across that gap. The
        // report at 4,000 stays as the window's start though it is 12.5 s before the newest: the
        // newest sample at or before 6 s back is kept, which fits every row's firstKept. Media
        // from 4 s to 7 s over 12.5 s is behind.
        heldUp << ProgressSample{ms(14'000), 4'500'000} << steady(1.0, 2, 14'500, 5'000'000);
        QTest::newRow("held up 10 s") << heldUp << QVariant(true) << 4'000LL;
    }

    void fallsBehindCamera()
    {
        QFETCH(QList<ProgressSample>, pace);
        QFETCH(QVariant, behind);
        QFETCH(qint64, firstKept);
        const std::optional<bool> judged = BroadcastWatch::fallsBehindCamera(pace);
        // An empty QVariant in the data stands for no verdict.
        QCOMPARE(judged ? QVariant(*judged) : QVariant(), behind);
        QCOMPARE(pace.isEmpty() ? -1 : qint64(pace.first().arrival.count()), firstKept);
    }

    void redactKeys_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("redacted");
        // The key is the last path segment of a target's URL; where it shows in a line it becomes
        // <key>.
        QTest::newRow("key") << "[flv] rtmp://a/live/sk_live_12345678: Broken pipe" << "[flv] rtmp://a/live/<key>: Broken pipe";
        // A query after the key goes with it, so ?x=1 no longer shows.
        QTest::newRow("key before query") << "to rtmp://b/app/abcdefghij?x=1 failed" << "to rtmp://b/app/<key> failed";
        // A five-character segment like short is left as it stands, while the ten-character one is
        // replaced.
        QTest::newRow("short key left") << "rtmp://c/app/short" << "rtmp://c/app/short";
        QTest::newRow("no key") << "Slave muxer #0 failed" << "Slave muxer #0 failed";
    }

    void redactKeys()
    {
        QFETCH(QString, line);
        QFETCH(QString, redacted);
        const QList<StreamTarget> targets{StreamTarget("a", "A", "rtmp://a/live/sk_live_12345678"),
                                          StreamTarget("b", "B", "rtmp://b/app/abcdefghij?x=1"),
                                          StreamTarget("c", "C", "rtmp://c/app/short")};
        QCOMPARE(BroadcastWatch::redactKeys(line, targets), redacted);
    }

    void failedTargetIndex_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("index");
        // The number after "Slave muxer #" is the failed target's index, of any length as #12
        // shows; the words must match in case, so the lowercase line gives none, written -1.
        QTest::newRow("broken pipe") << "[tee @ 0x55] Slave muxer #1 failed: Broken pipe, continuing with 2/3 slaves." << 1;
        QTest::newRow("refused") << "[tee @ 0x55] Slave muxer #0 failed: Connection refused, continuing with 1/2 slaves." << 0;
        QTest::newRow("timed out") << "[tee @ 0x55] Slave muxer #12 failed: Connection timed out, continuing with 2/13 slaves." << 12;
        QTest::newRow("lower case") << "slave muxer #1 failed" << -1;
        QTest::newRow("other") << "Input stream #1 is not mapped to any slave." << -1;
    }

    void failedTargetIndex()
    {
        QFETCH(QString, line);
        QFETCH(int, index);
        QCOMPARE(BroadcastWatch::failedTargetIndex(line).value_or(-1), index);
    }

    void commandChatter()
    {
        // Lines of FFmpeg's command prompt and its replies count as chatter; a line that merely
        // mentions a command does not.
        QVERIFY(BroadcastWatch::isCommandChatter("Enter command: <target>|all <time>|-1 <command>[ <argument>]"));
        QVERIFY(BroadcastWatch::isCommandChatter("Command reply for stream 0: ret:0 res:"));
        QVERIFY(!BroadcastWatch::isCommandChatter("Parsed command"));
    }

    void explain_data()
    {
        QTest::addColumn<QStringList>("tail");
        QTest::addColumn<QString>("camera");
        QTest::addColumn<bool>("network");
        QTest::addColumn<QString>("sentence");

        // dshow and v4l2 lines give the same busy sentence, so the wording does not depend on the
        // capture layer.
        const QString busy = "Your camera isn't sending video. Another app may be using it \u2014 close Zoom, Teams or the Camera app and try again.";
        const QString gone = "Your camera is no longer available. Reconnect it and try again.";
        QTest::newRow("dshow busy") << QStringList{"[dshow] Could not run graph"} << "Cam" << false << busy;
        QTest::newRow("v4l2 busy") << QStringList{"[video4linux2,v4l2 @ 0x1] Cannot open video device /dev/video0: Device or resource busy"}
                                   << "Cam" << false << busy;
        // The OBS sentence comes from the camera's name together with the missing pin line.
        QTest::newRow("obs") << QStringList{"Could not find output pin"} << "OBS Virtual Camera" << false
                             << "The OBS Virtual Camera isn't switched on. In OBS, click Start Virtual Camera, then try again.";
        QTest::newRow("dshow camera gone") << QStringList{"Could not find video device with name [x]"} << "Cam" << false << gone;
        QTest::newRow("v4l2 camera gone") << QStringList{"Cannot open video device /dev/video0: No such file or directory"} << "Cam" << false << gone;
        QTest::newRow("microphone gone") << QStringList{"Could not find audio only device with name [m]"} << "Cam" << false
                                         << "Your microphone is no longer available. Reconnect it and try again.";
        QTest::newRow("pulse microphone gone") << QStringList{"[pulse @ 0x1] pa_simple_new() failed: No such entity"} << "Cam" << false
                                               << "Your microphone is no longer available. Reconnect it and try again.";
        QTest::newRow("all outputs") << QStringList{"All tee outputs failed."} << "Cam" << false
                                     << "None of your destinations would accept the stream. Check your internet, and that each destination is still set up correctly.";
        QTest::newRow("refused by platform") << QStringList{"Server error: 403 Forbidden"} << "Cam" << false
                                             << "A platform refused the connection. Reconnect that account and try again.";
        // An SRT error number and a plain refusal both give kLostConnection, the latter even with
        // no camera name, which an empty string passes as nullopt.
        QTest::newRow("srt -138") << QStringList{"Error Number -138 occurred"} << "Cam" << false << BroadcastWatch::kLostConnection;
        QTest::newRow("refused") << QStringList{"Connection refused"} << "" << false << BroadcastWatch::kLostConnection;
        QTest::newRow("anything else") << QStringList{"something odd"} << "Cam" << false << "The broadcast stopped unexpectedly. Please try again.";
        // An empty tail gives the same generic sentence as an unknown line.
        QTest::newRow("empty tail") << QStringList{} << "" << false << "The broadcast stopped unexpectedly. Please try again.";
        // With network set, the tail of a network camera is explained by NetworkInput::explain,
        // falling back to kLostConnection when that finds nothing.
        QTest::newRow("network camera lost") << QStringList{"[in#0 @ 0x1] Error during demuxing: rtsp: Connection timed out"} << "Yard" << true
                                             << NetworkInput::explain({"[in#0 @ 0x1] Error during demuxing: rtsp: Connection timed out"}).value_or(BroadcastWatch::kLostConnection);
    }

    void explain()
    {
        QFETCH(QStringList, tail);
        QFETCH(QString, camera);
        QFETCH(bool, network);
        QFETCH(QString, sentence);
        QCOMPARE(BroadcastWatch::explain(tail, camera.isEmpty() ? std::nullopt : std::optional(camera), network), sentence);
    }

    void isNetworkTrouble_data()
    {
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<bool>("network");
        QTest::newRow("lost connection") << BroadcastWatch::kLostConnection << true;
        QTest::newRow("lost camera") << NetworkInput::kLost << true;
        // Only the opening sentence of the no-destination message is passed and it still counts,
        // so the check does not need the whole text.
        QTest::newRow("no destination") << "None of your destinations would accept the stream." << true;
        QTest::newRow("camera busy") << "Your camera isn't sending video." << false;
    }

    void isNetworkTrouble()
    {
        QFETCH(QString, sentence);
        QFETCH(bool, network);
        QCOMPARE(BroadcastWatch::isNetworkTrouble(sentence), network);
    }
};

QTEST_GUILESS_MAIN(TestBroadcastWatch)
#include "test_broadcast_watch.moc"
