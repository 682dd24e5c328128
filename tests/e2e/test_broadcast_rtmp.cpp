// A whole broadcast with real FFmpeg: several ingests at once, one whose server ends its connection,
// one that stops reading, an SRT receiver, the recording, the preview's frames and the microphone
// mute.
#include "core/log.h"
#include "services/ffmpeg/broadcast_command.h"
#include "services/ffmpeg/live_engine.h"

#include "destination_watch.h"

#include "child_process.h"
#include "media_probe.h"
#include "paced_relay.h"
#include "real_engine.h"
#include "rtmp_ingest_peer.h"
#include "rtsp_camera_peer.h"
#include "scripted_ingest_peer.h"
#include "srt_receiver_peer.h"
#include "stalling_proxy.h"
#include "test_folders.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

#include <csignal>
#include <functional>

using namespace beamup;
using namespace std::chrono_literals;

namespace {

const QString kAlpha = QStringLiteral("alpha_stream_key_1");
const QString kBravo = QStringLiteral("bravo_stream_key_2");
const QString kCharlie = QStringLiteral("charlie_stream_key_3");
const QString kDelta = QStringLiteral("delta_stream_key_4");
const QString kPassphrase = QStringLiteral("e2e-passphrase-0123");

} // namespace

class TestBroadcastRtmp : public QObject {
    Q_OBJECT

    std::unique_ptr<test::RealEngine> _real;
    LiveEngine *_engine = nullptr;

    Result<void> start(CaptureDevice camera, CaptureDevice mic, std::optional<QString> recording,
                       QList<StreamTarget> targets)
    {
        // A high rate fills the stalled ingest's socket buffers soon.
        return test::RealEngine::started(_engine->start(6000, camera, 30, 720, mic, std::nullopt, recording, targets));
    }

private slots:
    void initTestCase()
    {
        _real = std::make_unique<test::RealEngine>();
        _engine = &_real->live();
    }

    void cleanup() { _real->stop(); }

    void cleanupTestCase() { _real.reset(); }

    void severalDestinations()
    {
        test::RtmpIngestPeer ingest;
        QVERIFY(ingest.start());
        test::StallingProxy proxy(ingest.port());
        QVERIFY(proxy.listen());
        test::SrtReceiverPeer srt;
        QVERIFY(srt.start(kPassphrase));

        const QList<StreamTarget> targets{
            StreamTarget(QStringLiteral("custom"), QStringLiteral("Alpha"), ingest.publishUrl(kAlpha)),
            StreamTarget(QStringLiteral("custom"), QStringLiteral("Bravo"), ingest.publishUrl(kBravo)),
            StreamTarget(QStringLiteral("custom"), QStringLiteral("Charlie"),
                         QStringLiteral("rtmp://127.0.0.1:%1/live/%2").arg(proxy.port()).arg(kCharlie)),
            StreamTarget(QStringLiteral("relay"), QStringLiteral("SRT"),
                         QStringLiteral("srt://127.0.0.1:%1?mode=caller&transtype=live&passphrase=%2&latency=200000&pkt_size=1316")
                             .arg(srt.port())
                             .arg(kPassphrase)),
            // Nothing listens here: refused at once, and only this output is lost.
            StreamTarget(QStringLiteral("custom"), QStringLiteral("Echo"),
                         QStringLiteral("rtmp://127.0.0.1:%1/live/echo_stream_key_5").arg(test::freeTcpPort()))};
        QSignalSpy failed(_engine, &LiveEngine::targetFailed);
        QSignalSpy saved(_engine, &LiveEngine::recordingsSaved);

        QVERIFY(start(CaptureDevice::testPicture(), CaptureDevice::silence(), QStringLiteral("E2E Show"), targets));
        QCOMPARE(_engine->status().phase, LivePhase::live);
        const auto failedOutputs = [&failed] {
            QList<int> outputs;
            for (const QList<QVariant> &args : failed)
                outputs << args.at(0).toInt();
            return outputs;
        };
        QTRY_COMPARE_WITH_TIMEOUT(failedOutputs(), QList<int>{4}, 10000);

        // Every ingest receives, and the preview shows the broadcast's frames.
        QTRY_VERIFY_WITH_TIMEOUT(ingest.bytesReceived(kAlpha) > 100'000 && ingest.bytesReceived(kBravo) > 100'000
                                     && ingest.bytesReceived(kCharlie) > 100'000 && srt.bytesReceived() > 100'000,
                                 15000);
        QTRY_VERIFY_WITH_TIMEOUT(_real->feed().info().has_value(), 10000);
        QCOMPARE(_real->feed().info()->width, PreviewFeed::sizeFor(1280, 720).width());
        QTRY_VERIFY_WITH_TIMEOUT(_engine->status().fps.has_value() && _engine->status().bitrate.has_value(), 5000);

        // The server ends one publisher's connection: a new connection publishes that destination
        // again at once, which is no news for the user, and the others go on untouched.
        QSignalSpy heldUpEarly(_engine, &LiveEngine::targetHeldUp);
        QVERIFY(ingest.dropPublisher(kBravo));
        QTRY_COMPARE_WITH_TIMEOUT(ingest.publishCount(kBravo), 2, 10000);
        const qint64 bravoBack = ingest.bytesReceived(kBravo);
        QVERIFY(ingest.receives(kBravo, bravoBack + 100'000, 10000));
        QVERIFY(ingest.receives(kAlpha, ingest.bytesReceived(kAlpha) + 100'000, 10000));
        QCOMPARE(failedOutputs(), QList<int>{4});
        QCOMPARE(heldUpEarly.count(), 0);
        QCOMPARE(_engine->status().phase, LivePhase::live);

        // One ingest stops reading: it is dropped alone. Until then, when it is dropped and after,
        // every other output goes on: each second the healthy ingest takes at least a fifth of what
        // it took before, the SRT receiver and the preview take something, and the recording grows
        // by a fragment (a keyframe each 2 s).
        int pictures = 0;
        const QMetaObject::Connection counting =
            connect(_real->feed().frames(), &PreviewFrames::imageChanged, this, [&pictures] { ++pictures; });
        const auto uncount = qScopeGuard([counting] { disconnect(counting); });
        const QString recording = QDir(LiveEngine::recordingsDir()).filePath(QStringLiteral("E2E Show.mp4"));
        QElapsedTimer clock;
        clock.start();
        struct Sample {
            qint64 ms, alpha, srt, recording;
            int pictures;
        };
        const auto sample = [&] {
            return Sample{clock.elapsed(), ingest.bytesReceived(kAlpha), srt.bytesReceived(), QFileInfo(recording).size(),
                          pictures};
        };
        const auto everySecond = [&](QList<Sample> &samples, const std::function<bool()> &done) {
            samples = {sample()};
            while (!done() && samples.size() < 120) {
                QTest::qWait(1000);
                samples.append(sample());
            }
        };
        const auto keptGoing = [](const QList<Sample> &samples, double calmBytesPerMs) {
            QStringList table;
            for (const Sample &at : samples)
                table << QStringLiteral("%1 ms: %2 %3 %4 %5").arg(at.ms).arg(at.alpha).arg(at.srt).arg(at.recording).arg(at.pictures);
            const QString all = QStringLiteral("(ingest, SRT, recording, preview; the ingest took %1 bytes/s before)\n")
                                    .arg(qRound(calmBytesPerMs * 1000))
                              + table.join(u'\n');
            for (qsizetype i = 1; i < samples.size(); ++i) {
                const Sample &before = samples.at(i - 1);
                const Sample &after = samples.at(i);
                const double least = calmBytesPerMs * double(after.ms - before.ms) / 5;
                if (double(after.alpha - before.alpha) < least || after.srt <= before.srt || after.pictures <= before.pictures
                    || (i >= 3 && after.recording <= samples.at(i - 3).recording))
                    return QStringLiteral("an output fell behind in second %1 %2").arg(i).arg(all);
            }
            return QString();
        };

        QList<Sample> calm;
        everySecond(calm, [&] { return calm.size() > 4; });
        const double calmBytesPerMs = double(calm.last().alpha - calm.first().alpha) / double(calm.last().ms - calm.first().ms);
        QString stood = keptGoing(calm, calmBytesPerMs);
        QVERIFY2(stood.isEmpty(), qPrintable(stood));

        proxy.stall();
        const qint64 stalledAt = _real->mediaUs();
        // From the stall until 4 s after the stalled ingest is reported dropped. It shows as held up
        // once its ingest has acknowledged nothing for a moment, and is dropped once nothing has got
        // through for a minute, far longer than a dead spot. No other destination is held up.
        QList<Sample> around;
        std::optional<qsizetype> droppedAt;
        std::optional<qint64> markedAfterUs;
        std::optional<qint64> droppedAfterUs;
        QList<int> heldUp;
        const QMetaObject::Connection marked = connect(_engine, &LiveEngine::targetHeldUp, this, [&](int output) {
            heldUp << output;
            if (output == 2 && !markedAfterUs)
                markedAfterUs = _real->mediaUs() - stalledAt;
        });
        const QMetaObject::Connection dropped = connect(_engine, &LiveEngine::targetFailed, this, [&](int output) {
            if (output == 2)
                droppedAfterUs = _real->mediaUs() - stalledAt;
        });
        everySecond(around, [&] {
            if (!droppedAt && droppedAfterUs)
                droppedAt = around.size();
            return droppedAt && around.size() > *droppedAt + 4;
        });
        disconnect(marked);
        disconnect(dropped);
        QVERIFY2(markedAfterUs && droppedAfterUs, "the stalled ingest was never shown as held up and dropped");
        const QString when = QStringLiteral("held up %1 ms, dropped %2 ms into the stall")
                                 .arg(*markedAfterUs / 1000)
                                 .arg(*droppedAfterUs / 1000);
        qInfo("%s", qPrintable(when));
        const qint64 goneUs = DestinationWatch::Limits().goneMs * 1000;
        QVERIFY2(*markedAfterUs <= 5'000'000 && *droppedAfterUs >= goneUs - 1'000'000 && *droppedAfterUs <= goneUs + 8'000'000,
                 qPrintable(when));
        QCOMPARE(heldUp, QList<int>{2});
        QVERIFY(Log::dump().contains(QStringLiteral("send queue: output 2: nothing gets through")));
        QVERIFY(Log::dump().contains(QStringLiteral("send queue: output 2: nothing got through for 60 s; given up")));
        QCOMPARE(failedOutputs(), (QList<int>{4, 2}));
        stood = keptGoing(around, calmBytesPerMs);
        QVERIFY2(stood.isEmpty(), qPrintable(stood));
        QCOMPARE(_engine->status().phase, LivePhase::live);
        QVERIFY(!Log::dump().contains(kAlpha) && !Log::dump().contains(kBravo) && !Log::dump().contains(kCharlie));

        _real->stop();
        QCOMPARE(_engine->status(), LiveStatus::idle());
        QCOMPARE(saved.count(), 1);
        QCOMPARE(saved.at(0).at(0).toString(), QStringLiteral("E2E Show.mp4"));
        QCOMPARE(test::MediaProbe::streamTypes(recording), (QStringList{"video", "audio"}));
        QVERIFY(test::MediaProbe::duration(recording) > 3);
        QCOMPARE(test::MediaProbe::streamTypes(ingest.recordedFile(kAlpha)), (QStringList{"video", "audio"}));
        QCOMPARE(test::MediaProbe::streamTypes(srt.receivedFile()), (QStringList{"video", "audio"}));
    }

    // An encoder that doesn't quit when the broadcast ends (stopped by a busy PC) is ended
    // outright after the grace: its send queue still ends every stream with its goodbye, no
    // destination is said to be dropped, and the recording is kept, whole up to the end.
    void anEncoderThatIgnoresItsQuit()
    {
        test::RtmpIngestPeer ingest;
        QVERIFY(ingest.start());
        const QStringList keys{QStringLiteral("stuck_end_alpha_0123456789"), QStringLiteral("stuck_end_bravo_0123456789")};
        QList<StreamTarget> targets;
        for (const QString &key : keys)
            targets << StreamTarget(QStringLiteral("custom"), key.section('_', 2, 2), ingest.publishUrl(key));
        QSignalSpy failed(_engine, &LiveEngine::targetFailed);
        QSignalSpy ended(_engine, &LiveEngine::targetSenderEnded);
        QSignalSpy saved(_engine, &LiveEngine::recordingsSaved);
        QVERIFY(start(CaptureDevice::testPicture(), CaptureDevice::silence(), QStringLiteral("Stuck end"), targets));
        for (const QString &key : keys)
            QVERIFY(ingest.receives(key, 300'000, 15000));
        QTRY_VERIFY_WITH_TIMEOUT(_real->mediaUs() > 4'000'000, 15000);

        const qint64 encoder = test::childNamed(QStringLiteral("ffmpeg"));
        QVERIFY(encoder > 0);
        ::kill(pid_t(encoder), SIGSTOP);
        const qint64 stoppedAtUs = _real->mediaUs();
        _real->stop();
        QCOMPARE(_engine->status(), LiveStatus::idle());
        QCOMPARE(failed.count(), 0);
        QCOMPARE(ended.count(), 0);
        for (const QString &key : keys)
            QTRY_COMPARE(ingest.publishEndings(key), QList<bool>{true});
        QCOMPARE(saved.count(), 1);
        const QString recording = QDir(LiveEngine::recordingsDir()).filePath(saved.at(0).at(0).toString());
        QCOMPARE(test::MediaProbe::streamTypes(recording), (QStringList{"video", "audio"}));
        const test::Packets pictures = test::MediaProbe::packets(recording, QStringLiteral("video"));
        QVERIFY2(pictures.largestGap() < 0.3, qPrintable(QString::number(pictures.largestGap())));
        // Fragments are written a key frame at a time: all but the last group of pictures is kept.
        QVERIFY2(test::MediaProbe::duration(recording) > double(stoppedAtUs) / 1e6 - 2.5,
                 qPrintable(QStringLiteral("%1 s of %2 s").arg(test::MediaProbe::duration(recording)).arg(double(stoppedAtUs) / 1e6)));
    }

    // An ingest's words are no verdict on another destination: one that refuses the stream in
    // words of the encoder's own ("Slave muxer #0 failed", with a line break and a terminal
    // escape) is told refused alone, as the send queue's, and the destination it names goes on.
    void anIngestsWordsAreNoVerdict()
    {
        test::RtmpIngestPeer ingest;
        QVERIFY(ingest.start());
        test::ScriptedIngestPeer refusing("{\"publish\": {\"status\": \"NetStream.Publish.Denied\", "
                                          "\"description\": \"Slave muxer #0 failed\\n\\u001b[2J\"}}");
        QVERIFY(refusing.start());
        const QString alpha = QStringLiteral("words_alpha_0123456789");
        const QList<StreamTarget> targets{
            StreamTarget(QStringLiteral("custom"), QStringLiteral("Alpha"), ingest.publishUrl(alpha)),
            StreamTarget(QStringLiteral("custom"), QStringLiteral("Bravo"),
                         refusing.publishUrl(QStringLiteral("words_bravo_0123456789")))};
        QSignalSpy failed(_engine, &LiveEngine::targetFailed);
        QSignalSpy ended(_engine, &LiveEngine::targetSenderEnded);
        QSignalSpy refused(_engine, &LiveEngine::targetRefused);
        QVERIFY(start(CaptureDevice::testPicture(), CaptureDevice::silence(), std::nullopt, targets));
        QVERIFY(refusing.waitFor(QStringLiteral("end"), 15000));
        QTRY_VERIFY_WITH_TIMEOUT(Log::dump().contains(QStringLiteral("send queue: output 1: ")), 5000);
        QVERIFY(ingest.receives(alpha, ingest.bytesReceived(alpha) + 300'000, 15000));
        for (const QList<QVariant> &args : std::as_const(failed))
            QCOMPARE(args.at(0).toInt(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!refused.isEmpty(), 5000);
        for (const QList<QVariant> &args : std::as_const(refused))
            QCOMPARE(args.at(0).toInt(), 1);
        QCOMPARE(ended.count(), 0);
        QCOMPARE(_engine->status().phase, LivePhase::live);
        QVERIFY(!Log::dump().contains(QStringLiteral("\x1b")));
    }

    // The upload figure is what the ingests take, not what the encoder makes: a 6 Mbit/s
    // broadcast to one ingest behind a link of 0.5 Mbit/s and to one that stops reading at once
    // shows about 0.5 Mbit/s.
    void uploadIsWhatTheIngestsTake()
    {
        test::RtmpIngestPeer ingest;
        QVERIFY(ingest.start());
        test::PacedRelay link(ingest.port(), 62'500);
        QVERIFY(link.port() != 0);
        test::ScriptedIngestPeer stalled("{\"stop_reading_ms\": 0}");
        QVERIFY(stalled.start());
        const QString alpha = QStringLiteral("upload_alpha_0123456789");
        const QList<StreamTarget> targets{
            StreamTarget(QStringLiteral("custom"), QStringLiteral("Alpha"),
                         QStringLiteral("rtmp://127.0.0.1:%1/live/%2").arg(link.port()).arg(alpha)),
            StreamTarget(QStringLiteral("custom"), QStringLiteral("Bravo"),
                         stalled.publishUrl(QStringLiteral("upload_bravo_0123456789")))};
        QVERIFY(start(CaptureDevice::testPicture(), CaptureDevice::silence(), std::nullopt, targets));
        QVERIFY(ingest.receives(alpha, 100'000, 15000));
        // Once what the link let through early on has passed, the figure stays near what the
        // ingest behind it gets.
        QTest::qWait(5000);
        const qint64 before = ingest.bytesReceived(alpha);
        QStringList figures;
        QList<int> values;
        for (int i = 0; i < 20; ++i) {
            QTest::qWait(500);
            values << _real->bonding().uploadKbps().value_or(-1);
            figures << QString::number(values.last());
        }
        const double gotKbps = double(ingest.bytesReceived(alpha) - before) * 8 / 10 / 1000;
        const QString seen = QStringLiteral("upload %1 kbit/s; the ingest got %2 kbit/s").arg(Log::listed(figures)).arg(gotKbps);
        QVERIFY2(gotKbps > 300 && gotKbps < 700, qPrintable(seen));
        for (const int value : std::as_const(values))
            QVERIFY2(value >= gotKbps * 0.7 && value <= gotKbps * 1.4, qPrintable(seen));
    }

    void muteSilencesTheLevel()
    {
        test::RtmpIngestPeer ingest;
        QVERIFY(ingest.start());
        test::RtspCameraPeer camera;
        QVERIFY(camera.start());
        const CaptureDevice networkCamera{.name = QStringLiteral("Yard"), .altName = QStringLiteral("beamup:net:yard"),
                                          .kind = DeviceKind::video, .url = camera.avUrl(), .hasAudio = true};
        QVERIFY(start(networkCamera, CaptureDevice::cameraSound(), std::nullopt,
                      {StreamTarget(QStringLiteral("custom"), QStringLiteral("Delta"), ingest.publishUrl(kDelta))}));
        QTRY_VERIFY_WITH_TIMEOUT(_engine->micLevel().value_or(0) > 0.1, 15000);

        _engine->setMicrophoneMuted(true);
        QTRY_COMPARE_WITH_TIMEOUT(_engine->micLevel().value_or(-1), 0.0, 5000);
        _engine->setMicrophoneMuted(false);
        QTRY_VERIFY_WITH_TIMEOUT(_engine->micLevel().value_or(0) > 0.1, 5000);
        QVERIFY(ingest.receives(kDelta, 0, 10000));

        _real->stop();
        QCOMPARE(_engine->status(), LiveStatus::idle());
        QVERIFY(!_engine->micLevel());
    }
};

QTEST_GUILESS_MAIN(TestBroadcastRtmp)
#include "test_broadcast_rtmp.moc"
