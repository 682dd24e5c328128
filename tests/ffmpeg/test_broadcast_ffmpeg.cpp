// The broadcast's argument lists as real FFmpeg 5.1 runs them: every output arrives and can be read.
#include "services/ffmpeg/broadcast_command.h"
#include "services/ffmpeg/orphan_guard.h"
#include "services/ffmpeg/live_engine.h"
#include "services/ffmpeg/live_process.h"
#include "services/overlay/overlay_source.h"

#include "child_process.h"
#include "rtmp_ingest_peer.h"
#include "stalling_proxy.h"
#include "srt_receiver_peer.h"
#include "test_folders.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QSocketNotifier>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <unistd.h>
#include <optional>

using namespace beamup;

namespace {

const QString kFont = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");

// The codec types of the streams of a media file, as ffprobe reads them ("video", "audio").
QStringList streamsOf(const QString &file, QSize *size = nullptr)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "stream=codec_type,width,height", "-of",
                                            "csv=p=0", file});
    probe.waitForFinished(20000);
    if (probe.exitCode() != 0)
        return {QStringLiteral("unreadable: ") + QString::fromUtf8(probe.readAllStandardError())};
    // MPEG-TS lists its streams once per program and once more on their own.
    QStringList types;
    for (const QString &line : QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(',');
        types << fields.first();
        if (size && fields.first() == QLatin1String("video") && fields.size() >= 3)
            *size = QSize(fields.at(1).toInt(), fields.at(2).toInt());
    }
    types.removeDuplicates();
    return types;
}

// What a player learns of each stream of a media file before it plays it, as ffprobe reads the
// start of the file: "video h264 1280x720 yuv420p", "audio aac 44100 Hz 2 channels"; each once.
QStringList parametersOf(const QString &file)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {"-v", "error", "-show_entries",
                 "stream=codec_type,codec_name,width,height,pix_fmt,sample_rate,channels", "-of", "json", file});
    probe.waitForFinished(20000);
    if (probe.exitCode() != 0)
        return {QStringLiteral("unreadable: ") + QString::fromUtf8(probe.readAllStandardError())};
    QStringList streams;
    for (const QJsonValue &value : QJsonDocument::fromJson(probe.readAllStandardOutput())["streams"].toArray()) {
        const QJsonObject stream = value.toObject();
        const QString type = stream["codec_type"].toString();
        const QString codec = stream["codec_name"].toString();
        if (type == QLatin1String("video")) {
            streams << QStringLiteral("video %1 %2x%3 %4")
                           .arg(codec)
                           .arg(stream["width"].toInt())
                           .arg(stream["height"].toInt())
                           .arg(stream["pix_fmt"].toString());
        } else {
            streams << QStringLiteral("%1 %2 %3 Hz %4 channels")
                           .arg(type, codec, stream["sample_rate"].toString())
                           .arg(stream["channels"].toInt());
        }
    }
    streams.removeDuplicates();
    return streams;
}

// Rows [top, bottom] that hold bright pixels, or (-1, -1).
std::pair<int, int> inkRows(const QImage &image)
{
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) > 128) {
                if (top < 0)
                    top = y;
                bottom = y;
                break;
            }
        }
    }
    return {top, bottom};
}

// A small broadcast of the test picture and silence to `targets`.
BroadcastCommand smallBroadcast(QList<StreamTarget> targets, int bitrateKbps = 1000)
{
    return BroadcastCommand{.bitrateKbps = bitrateKbps, .camera = CaptureDevice::testPicture(),
                            .encoder = VideoEncoder::candidates().last(), .fps = 30, .maxHeight = 360,
                            .mic = CaptureDevice::silence(), .targets = std::move(targets)};
}

// The process of `command`, started as the engine starts it, its preview's frames left unread;
// none when it could not start.
std::unique_ptr<LiveProcess> startBroadcast(const BroadcastCommand &command)
{
    std::unique_ptr<LiveProcess> ffmpeg(LiveProcess::ffmpeg()(nullptr));
    if (!ffmpeg->start(command.buildArgs(), QString(), command.senders()))
        return nullptr;
    ::close(ffmpeg->takePreviewFrames());
    return ffmpeg;
}

// What a broadcast process told of itself and of its destinations.
struct Outcome {
    explicit Outcome(LiveProcess &process)
    {
        QObject::connect(&process, &LiveProcess::senderConnected, &process, [this](int output) { connected.insert(output); });
        QObject::connect(&process, &LiveProcess::senderClosed, &process,
                         [this](int output, SenderEnd why) { closed.insert(output, why); });
        QObject::connect(&process, &LiveProcess::errorLine, &process, [this](const QString &line) { errors << line; });
        QObject::connect(&process, &LiveProcess::senderLine, &process, [this](const QString &line) { queueLines << line; });
        QObject::connect(&process, &LiveProcess::exited, &process, [this](int code) { exitCode = code; });
    }

    QSet<int> connected;
    QMap<int, SenderEnd> closed;
    QStringList errors;
    QStringList queueLines;
    std::optional<int> exitCode;
};

} // namespace

class TestBroadcastFfmpeg : public QObject {
    Q_OBJECT

    test::RtmpIngestPeer _ingest;
    test::SrtReceiverPeer _srt;

private slots:
    void initTestCase()
    {
        QVERIFY(_ingest.start());
        QVERIFY(_srt.start(QStringLiteral("0123456789abcdef")));
    }

    void runsAndEveryOutputReads_data()
    {
        QTest::addColumn<QList<StreamTarget>>("targets");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<bool>("graphics");
        QTest::addColumn<QSize>("recordedSize");
        QTest::addColumn<QSize>("previewSize");

        const auto rtmp = [this](const QString &key, bool upright) {
            return StreamTarget(QStringLiteral("custom"), key, _ingest.publishUrl(key), upright);
        };
        QTest::newRow("one landscape") << QList{rtmp("wideonly", false)} << true << false << QSize(1280, 720)
                                       << QSize(640, 360);
        QTest::newRow("one upright") << QList{rtmp("tallonly", true)} << true << false << QSize(720, 1280)
                                     << QSize(640, 1138);
        QTest::newRow("both shapes") << QList{rtmp("bothwide", false), rtmp("bothtall", true)} << true << false
                                     << QSize(1280, 720) << QSize(640, 360);
        QTest::newRow("both shapes with graphics") << QList{rtmp("gfxwide", false), rtmp("gfxtall", true)} << true << true
                                                   << QSize(1280, 720) << QSize(640, 360);
        QTest::newRow("srt") << QList{StreamTarget(QStringLiteral("relay"), QStringLiteral("SRT"),
                                                   QStringLiteral("srt://127.0.0.1:%1?mode=caller&transtype=live&streamid=abc&"
                                                                  "passphrase=0123456789abcdef&latency=200000&pkt_size=1316")
                                                       .arg(_srt.port()))}
                             << false << false << QSize() << QSize(640, 360);
    }

    void runsAndEveryOutputReads()
    {
        QFETCH(QList<StreamTarget>, targets);
        QFETCH(bool, recording);
        QFETCH(bool, graphics);
        QFETCH(QSize, recordedSize);
        QFETCH(QSize, previewSize);

        QTemporaryDir work;
        BroadcastCommand command{.bitrateKbps = 1500, .camera = CaptureDevice::testPicture(),
                                 .encoder = VideoEncoder::candidates().last(), .fps = 30, .maxHeight = 1080,
                                 .mic = CaptureDevice::silence(), .targets = targets};
        if (recording)
            command.recordPath = work.filePath(QStringLiteral("Show 'o|ne'.mp4"));
        if (graphics) {
            TickerLayout ticker{.text = QStringLiteral("Storm warning"), .fontSize = 24, .textY = 680, .ascent = 22,
                                .color = 0xffffff00, .pxPerSecond = 122.4};
            command.plan = OverlayPlan{.width = 1280, .height = 720, .wideTicker = ticker, .tallTicker = ticker};
            const auto write = [&work](const QString &name, const QByteArray &bytes) {
                QFile file(work.filePath(name));
                return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
            };
            QFile font(kFont);
            QVERIFY(font.open(QIODevice::ReadOnly));
            QVERIFY(write("ticker.ttf", font.readAll()));
            QVERIFY(write("ticker.txt", "Storm warning \u2022 stay safe"));
            QVERIFY(write("overlay-wide.png", blankPng(1280, 720)));
            QVERIFY(write("overlay-tall.png", blankPng(720, 1280)));
        }

        // Started as the engine starts it: the RTMP destinations go out through their senders.
        const std::unique_ptr<LiveProcess> ffmpeg(LiveProcess::ffmpeg()(nullptr));
        QStringList output;
        QStringList errors;
        std::optional<int> exitCode;
        connect(ffmpeg.get(), &LiveProcess::outputLine, this, [&output](const QString &line) { output << line; });
        connect(ffmpeg.get(), &LiveProcess::errorLine, this, [&errors](const QString &line) { errors << line; });
        connect(ffmpeg.get(), &LiveProcess::exited, this, [&exitCode](int code) { exitCode = code; });
        const Result<void> started = ffmpeg->start(command.buildArgs(), work.path(), command.senders());
        QVERIFY(started);
        // The preview's frames as they come out of their pipe.
        const int framesPipe = ffmpeg->takePreviewFrames();
        QVERIFY(framesPipe >= 0);
        const auto closePipe = qScopeGuard([framesPipe] { ::close(framesPipe); });
        // Read as the preview reads it: a whole frame fits into the pipe.
        ::fcntl(framesPipe, F_SETPIPE_SZ, 1 << 20);
        ::fcntl(framesPipe, F_SETFL, O_NONBLOCK);
        QSocketNotifier readable(framesPipe, QSocketNotifier::Read);
        QByteArray preview;
        connect(&readable, &QSocketNotifier::activated, this, [&] {
            char chunk[65536];
            ssize_t got = 0;
            while ((got = ::read(framesPipe, chunk, sizeof chunk)) > 0)
                preview.append(chunk, got);
            if (got == 0)
                readable.setEnabled(false);
        });

        const auto arrived = [&] {
            for (const StreamTarget &target : targets) {
                const qint64 bytes = target.url.startsWith("srt://") ? _srt.bytesReceived()
                                                                     : _ingest.bytesReceived(target.label);
                if (bytes < 50'000)
                    return false;
            }
            return !preview.isEmpty();
        };
        QTRY_VERIFY_WITH_TIMEOUT(arrived() || exitCode, 15000);
        QVERIFY2(!exitCode, qPrintable(errors.join(QLatin1Char('\n'))));
        // Two seconds of the broadcast.
        const auto mediaTime = [&output] {
            const qsizetype at = output.lastIndexOf(QRegularExpression("^out_time_us=\\d+$"));
            return at < 0 ? 0 : output.at(at).section('=', 1).toLongLong();
        };
        QTRY_VERIFY_WITH_TIMEOUT(mediaTime() >= 2'000'000 || exitCode, 15000);
        QVERIFY(ffmpeg->write("q"));
        QTRY_VERIFY_WITH_TIMEOUT(exitCode, 15000);
        QVERIFY2(*exitCode == 0, qPrintable(errors.join(QLatin1Char('\n'))));
        QVERIFY(output.join(QLatin1Char('\n')).contains("lavfi.astats.Overall.RMS_level="));
        // Each picture has its encoder named once, the preview's frames included.
        QVERIFY2(!errors.join(QLatin1Char('\n')).contains("only the last option"), qPrintable(errors.join(QLatin1Char('\n'))));

        // The preview's frames: whole raw RGBA pictures at the preview's size, at most 15 for each
        // second of the broadcast, to its end. Many may be missed on a busy machine: while the
        // test waits for a core the frames' queue fills, and a full queue drops what it holds and
        // what comes until it is read again. The rate itself is the graph's (the command's test).
        QTRY_VERIFY_WITH_TIMEOUT(!readable.isEnabled(), 5000);
        const qint64 frameBytes = qint64(previewSize.width()) * previewSize.height() * 4;
        QCOMPARE(preview.size() % frameBytes, 0);
        const double perSecond = double(preview.size() / frameBytes) * 1e6 / double(mediaTime());
        QVERIFY2(perSecond > 3 && perSecond < 16.5, qPrintable(QString::number(perSecond) + '\n' + errors.join('\n')));
        const QImage first(reinterpret_cast<const uchar *>(preview.constData()), previewSize.width(), previewSize.height(),
                           QImage::Format_RGBA8888);
        QCOMPARE(first.pixelColor(previewSize.width() / 2, previewSize.height() / 2).alpha(), 255);
        // The test picture's colours, not one flat colour.
        QSet<QRgb> colours;
        for (int x = 0; x < previewSize.width(); x += 8)
            colours.insert(first.pixel(x, previewSize.height() / 2));
        QVERIFY2(colours.size() > 8, qPrintable(QString::number(colours.size())));

        // Each destination gets its picture and the sound, with everything a player needs to know
        // of them, also through a sender's pipe.
        for (const StreamTarget &target : targets) {
            const QString file = target.url.startsWith("srt://") ? _srt.receivedFile() : _ingest.recordedFile(target.label);
            const QString picture = target.upright ? QStringLiteral("720x1280") : QStringLiteral("1280x720");
            QCOMPARE(parametersOf(file),
                     (QStringList{"video h264 " + picture + " yuv420p", "audio aac 44100 Hz 2 channels"}));
        }
        if (recording) {
            QSize size;
            QCOMPARE(streamsOf(*command.recordPath, &size), (QStringList{"video", "audio"}));
            QCOMPARE(size, recordedSize);
        }
    }

    // Each RTMP destination is judged under its own output's number, whatever stands before it in
    // the list (an SRT output, as the relay's lists put a bonded session first): the one whose
    // ingest stops taking the stream is held up, the others never are.
    void eachDestinationUnderItsOwnNumber_data()
    {
        QTest::addColumn<int>("rtmpOutputs");
        QTest::addColumn<int>("stalled");
        QTest::newRow("one, after an SRT output") << 1 << 1;
        QTest::newRow("two after an SRT output, the second stalled") << 2 << 2;
        QTest::newRow("two after an SRT output, the first stalled") << 2 << 1;
    }

    void eachDestinationUnderItsOwnNumber()
    {
        QFETCH(int, rtmpOutputs);
        QFETCH(int, stalled);
        test::StallingProxy proxy(_ingest.port());
        QVERIFY(proxy.listen());
        QList<StreamTarget> targets{StreamTarget(QStringLiteral("relay"), QStringLiteral("bonded"),
                                                QStringLiteral("srt://127.0.0.1:%1?mode=caller&transtype=live&"
                                                               "passphrase=0123456789abcdef&latency=200000&pkt_size=1316")
                                                    .arg(_srt.port()))};
        for (int output = 1; output <= rtmpOutputs; ++output) {
            const QString key = QStringLiteral("numbered_%1_%2_%3").arg(rtmpOutputs).arg(stalled).arg(output);
            const QString url = output == stalled
                                    ? QStringLiteral("rtmp://127.0.0.1:%1/live/%2").arg(proxy.port()).arg(key)
                                    : _ingest.publishUrl(key);
            targets << StreamTarget(QStringLiteral("custom"), key, url);
        }
        const BroadcastCommand command{.bitrateKbps = 2000, .camera = CaptureDevice::testPicture(),
                                       .encoder = VideoEncoder::candidates().last(), .fps = 30, .maxHeight = 360,
                                       .mic = CaptureDevice::silence(), .targets = targets};
        const std::unique_ptr<LiveProcess> ffmpeg(LiveProcess::ffmpeg()(nullptr));
        QSet<int> connected;
        QList<int> heldUp;
        QStringList errors;
        connect(ffmpeg.get(), &LiveProcess::senderConnected, this, [&connected](int output) { connected.insert(output); });
        connect(ffmpeg.get(), &LiveProcess::senderHeldUp, this, [&heldUp](int output, bool held) {
            if (held)
                heldUp << output;
        });
        connect(ffmpeg.get(), &LiveProcess::errorLine, this, [&errors](const QString &line) { errors << line; });
        QVERIFY(ffmpeg->start(command.buildArgs(), QString(), command.senders()));
        ::close(ffmpeg->takePreviewFrames());
        QSet<int> rtmp;
        for (int output = 1; output <= rtmpOutputs; ++output)
            rtmp.insert(output);
        QTRY_VERIFY_WITH_TIMEOUT(connected == rtmp, 15000);
        proxy.stall();
        QTRY_VERIFY2_WITH_TIMEOUT(heldUp == QList<int>{stalled}, qPrintable(errors.join('\n')), 8000);
        // The others go on, and are never held up.
        QTest::qWait(2000);
        QCOMPARE(heldUp, QList<int>{stalled});
        std::optional<int> exitCode;
        connect(ffmpeg.get(), &LiveProcess::exited, this, [&exitCode](int code) { exitCode = code; });
        QVERIFY(ffmpeg->write("q"));
        QTRY_VERIFY_WITH_TIMEOUT(exitCode, 15000);
    }

    // The send queue's program ending mid-broadcast is said as its own fault, in a line of its
    // own, for every destination it sent to; the broadcast itself goes on, and none of the queue's
    // words is taken for the encoder's.
    void theSendQueueEndingIsItsOwnFault()
    {
        const QList<StreamTarget> targets{
            StreamTarget(QStringLiteral("custom"), QStringLiteral("a"), _ingest.publishUrl(QStringLiteral("queue_end_a"))),
            StreamTarget(QStringLiteral("custom"), QStringLiteral("b"), _ingest.publishUrl(QStringLiteral("queue_end_b")))};
        const std::unique_ptr<LiveProcess> ffmpeg = startBroadcast(smallBroadcast(targets));
        QVERIFY(ffmpeg);
        Outcome outcome(*ffmpeg);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.connected == (QSet<int>{0, 1}), 15000);
        const qint64 queue = test::childNamed(QStringLiteral("beamup-sendqueue"));
        QVERIFY(queue > 0);
        ::kill(pid_t(queue), SIGKILL);
        QTRY_COMPARE_WITH_TIMEOUT(outcome.closed, (QMap<int, SenderEnd>{{0, SenderEnd::fault}, {1, SenderEnd::fault}}), 5000);
        QVERIFY2(outcome.queueLines.join('\n').contains("the program ended (ended by a signal)"),
                 qPrintable(outcome.queueLines.join('\n')));
        QVERIFY(!outcome.exitCode);
        QVERIFY(ffmpeg->write("q"));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.exitCode, 15000);
        QVERIFY2(!outcome.errors.join('\n').contains("send queue"), qPrintable(outcome.errors.join('\n')));
    }

    // An encoder ended outright (a restart, or one that won't quit at the end) ends alone: the send
    // queue's inputs close with it, and it ends every stream with its goodbye, so no destination is
    // lost and every ingest sees the publish end as it should.
    void aKilledEncoderLeavesTheGoodbyesToTheQueue_data()
    {
        QTest::addColumn<int>("liveForMs");
        QTest::addColumn<QString>("key");
        QTest::newRow("while the destinations connect") << -1 << "killed_connecting";
        QTest::newRow("0.7 s after they took the stream") << 700 << "killed_early";
        QTest::newRow("3 s after they took the stream") << 3000 << "killed_later";
    }

    void aKilledEncoderLeavesTheGoodbyesToTheQueue()
    {
        QFETCH(int, liveForMs);
        QFETCH(QString, key);
        const QStringList keys{key + "_a", key + "_b"};
        QList<StreamTarget> targets;
        for (const QString &each : keys)
            targets << StreamTarget(QStringLiteral("custom"), each, _ingest.publishUrl(each));
        const std::unique_ptr<LiveProcess> ffmpeg = startBroadcast(smallBroadcast(targets));
        QVERIFY(ffmpeg);
        Outcome outcome(*ffmpeg);
        if (liveForMs >= 0) {
            QTRY_VERIFY_WITH_TIMEOUT(outcome.connected == (QSet<int>{0, 1}), 15000);
            QTest::qWait(liveForMs);
        }
        ffmpeg->kill();
        QTRY_VERIFY_WITH_TIMEOUT(outcome.exitCode, 15000);
        QCOMPARE(*outcome.exitCode, LiveProcess::kEndedBySignal);
        QVERIFY2(outcome.closed.isEmpty(), qPrintable(outcome.queueLines.join('\n')));
        if (liveForMs >= 0) {
            for (const QString &each : keys)
                QTRY_COMPARE(_ingest.publishEndings(each), QList<bool>{true});
        }
    }

    // The broadcast never waits for the send queue: with the queue stopped the encoder goes on and
    // the recording grows, while its destinations are said held up, until the queue reports again.
    void aStoppedQueueHoldsUpOnlyItsDestinations()
    {
        QTemporaryDir work;
        const QList<StreamTarget> targets{StreamTarget(QStringLiteral("custom"), QStringLiteral("stopped_queue"),
                                                       _ingest.publishUrl(QStringLiteral("stopped_queue")))};
        BroadcastCommand command = smallBroadcast(targets, 2000);
        command.recordPath = work.filePath(QStringLiteral("stopped queue.mp4"));
        const std::unique_ptr<LiveProcess> ffmpeg = startBroadcast(command);
        QVERIFY(ffmpeg);
        Outcome outcome(*ffmpeg);
        QList<bool> heldUp;
        connect(ffmpeg.get(), &LiveProcess::senderHeldUp, this, [&heldUp](int, bool held) { heldUp << held; });
        QTRY_VERIFY_WITH_TIMEOUT(outcome.connected == QSet<int>{0}, 15000);
        const qint64 queue = test::childNamed(QStringLiteral("beamup-sendqueue"));
        QVERIFY(queue > 0);
        const auto resume = qScopeGuard([queue] { ::kill(pid_t(queue), SIGCONT); });

        ::kill(pid_t(queue), SIGSTOP);
        // Far more than the pipe to the queue holds, at 2 Mbit/s: the encoder goes on writing.
        const qint64 atStop = QFileInfo(*command.recordPath).size();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(*command.recordPath).size() > atStop + 1'000'000, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(heldUp, QList<bool>{true}, 10000);
        QCOMPARE(outcome.queueLines.filter("has reported nothing").size(), 1);

        ::kill(pid_t(queue), SIGCONT);
        QTRY_COMPARE_WITH_TIMEOUT(heldUp, (QList<bool>{true, false}), 5000);
        QVERIFY(outcome.closed.isEmpty());
        QVERIFY(!outcome.exitCode);
        QVERIFY(ffmpeg->write("q"));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.exitCode, 15000);
    }

    // A broadcast FFmpeg that an earlier run left behind is stopped, and its pid file removed.
    void leftoverBroadcastIsStopped()
    {
        test::TestFolders folders;
        QProcess leftover;
        leftover.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                                  "anullsrc", "-f", "null", "-"});
        QVERIFY(leftover.waitForStarted());
        QTRY_VERIFY(QFile::exists(QStringLiteral("/proc/%1/comm").arg(leftover.processId())));
        // As a run that ended without removing it left it: held by nobody.
        const QString pidFile = OrphanGuard::file(LiveEngine::kPidFileName);
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::number(leftover.processId()));
        file.close();
        LiveEngine::killOrphan();
        QVERIFY(leftover.waitForFinished(5000));
        QCOMPARE(leftover.exitStatus(), QProcess::CrashExit);
        QVERIFY(!QFile::exists(pidFile));
    }

    // The ticker text stands where the graphics lay it out: its baseline at textY + ascent,
    // whatever letters it holds.
    void tickerBaseline_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("tall and deep letters") << QStringLiteral("Hxg Tornado");
        QTest::newRow("short letters only") << QStringLiteral("xxx once");
    }

    void tickerBaseline()
    {
        QFETCH(QString, text);
        const int id = QFontDatabase::addApplicationFont(kFont);
        QVERIFY(id >= 0);
        QFont font(QFontDatabase::applicationFontFamilies(id).first());
        font.setPixelSize(40);
        const QFontMetrics metrics(font);
        const TickerLayout ticker{.text = text, .fontSize = 40, .textY = 600, .ascent = metrics.ascent(),
                                  .color = 0xffffffff, .pxPerSecond = 400};

        QTemporaryDir work;
        QFile::copy(kFont, work.filePath("ticker.ttf"));
        QFile textFile(work.filePath("ticker.txt"));
        QVERIFY(textFile.open(QIODevice::WriteOnly));
        textFile.write(text.toUtf8());
        textFile.close();
        QProcess ffmpeg;
        ffmpeg.setWorkingDirectory(work.path());
        ffmpeg.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "color=black:size=1280x720:rate=10",
                                "-vf", BroadcastCommand::drawTicker(ticker), "-frames:v", "11", "-update", "1", "-y", "frame.png"});
        QVERIFY(ffmpeg.waitForFinished(20000));
        QVERIFY2(ffmpeg.exitCode() == 0, ffmpeg.readAllStandardError().constData());
        const QImage drawn(work.filePath("frame.png"));
        QVERIFY(!drawn.isNull());

        QImage expected(1280, 720, QImage::Format_RGB32);
        expected.fill(Qt::black);
        QPainter painter(&expected);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QPointF(0, ticker.textY + metrics.ascent()), text);
        painter.end();

        const auto [drawnTop, drawnBottom] = inkRows(drawn);
        const auto [expectedTop, expectedBottom] = inkRows(expected);
        QVERIFY(drawnTop > 0);
        QVERIFY2(std::abs(drawnTop - expectedTop) <= 1 && std::abs(drawnBottom - expectedBottom) <= 1,
                 qPrintable(QStringLiteral("FFmpeg rows %1-%2, layout rows %3-%4")
                                .arg(drawnTop).arg(drawnBottom).arg(expectedTop).arg(expectedBottom)));
    }
};

QTEST_MAIN(TestBroadcastFfmpeg)
#include "test_broadcast_ffmpeg.moc"
