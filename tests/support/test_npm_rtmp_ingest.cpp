// The npm RTMP server records what FFmpeg's own client publishes to it, so the send queue's tests
// can judge what reached it by its recordings.
#include "media_probe.h"
#include "npm_rtmp_ingest_peer.h"

#include <QProcess>
#include <QTest>

using namespace beamup::test;

class TestNpmRtmpIngest : public QObject {
    Q_OBJECT

private slots:
    // FFmpeg publishes two seconds of 30 frame/s test video with a sine tone to one key. The
    // ingest should then show one publish and one recording with 60 pictures and some sound.
    void recordsEachPublish()
    {
        NpmRtmpIngestPeer ingest;
        QVERIFY(ingest.start());
        QProcess ffmpeg;
        ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-f", "lavfi", "-i",
                      "testsrc=size=160x120:rate=30", "-f", "lavfi", "-i", "sine=frequency=440", "-t", "2", "-c:v",
                      "libx264", "-preset", "ultrafast", "-g", "30", "-c:a", "aac", "-f", "flv",
                      ingest.publishUrl("npm_key_1")});
        // `-re` paces input in real time, so the two-second publish needs a margin beyond two
        // seconds.
        QVERIFY(ffmpeg.waitForFinished(30000));
        QCOMPARE(ffmpeg.exitCode(), 0);
        QCOMPARE(ingest.publishCount("npm_key_1"), 1);
        QCOMPARE(ingest.recordedFiles("npm_key_1").size(), 1);
        const Packets pictures = MediaProbe::packets(ingest.recordedFiles("npm_key_1").first(), "video");
        // Two seconds at 30 frames a second gives 60 video packets.
        QCOMPARE(pictures.times.size(), 60);
        QVERIFY(pictures.runsBeginWithKeys(0.5));
        QVERIFY(!MediaProbe::packets(ingest.recordedFiles("npm_key_1").first(), "audio").times.isEmpty());
        // A key that nobody published to has received no bytes.
        QCOMPARE(ingest.bytesReceived("other_key"), 0);
    }
};

QTEST_GUILESS_MAIN(TestNpmRtmpIngest)
#include "test_npm_rtmp_ingest.moc"
