// The same broadcast through the send queue's program to two RTMP servers written independently
// of each other and of it, nginx's module and node-media-server: each records exactly what the
// encoder wrote, one to three destinations at once, times beyond 24 bits included.
#include "send_queue_process.h"

#include "npm_rtmp_ingest_peer.h"
#include "rtmp_ingest_peer.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace beamup;
using namespace beamup::test;

namespace {

// The pictures and sound of a recording or of what the encoder wrote: their codec set-ups, and
// the media with its times counted from the first picture or sound.
struct Media {
    QList<QByteArray> headers;
    QList<FlvTag> tags;
};

Media mediaOf(const QList<FlvTag> &all)
{
    Media media;
    std::optional<std::uint32_t> zero;
    for (FlvTag tag : all) {
        if (tag.type != 8 && tag.type != 9)
            continue;
        if (tag.isHeader()) {
            media.headers << tag.body;
            continue;
        }
        if (!zero)
            zero = tag.ms;
        tag.ms -= *zero;
        tag.bytes.clear();
        media.tags << tag;
    }
    return media;
}

// Where the recording of `media` first differs from it; empty when it doesn't.
QString difference(const Media &written, const Media &recorded)
{
    if (recorded.headers.isEmpty() || recorded.headers.first() != written.headers.first())
        return QStringLiteral("the codec set-up differs");
    for (qsizetype i = 0; i < std::min(written.tags.size(), recorded.tags.size()); ++i) {
        const FlvTag &w = written.tags[i];
        const FlvTag &r = recorded.tags[i];
        if (w.type != r.type || w.ms != r.ms || w.body != r.body)
            return QStringLiteral("tag %1: type %2 at %3 ms, %4 bytes written; type %5 at %6 ms, %7 bytes recorded")
                .arg(i)
                .arg(w.type)
                .arg(w.ms)
                .arg(w.body.size())
                .arg(r.type)
                .arg(r.ms)
                .arg(r.body.size());
    }
    if (written.tags.size() != recorded.tags.size())
        return QStringLiteral("%1 tags written, %2 recorded").arg(written.tags.size()).arg(recorded.tags.size());
    return {};
}

// FFmpeg's FLV of four seconds of a test picture (B-frames, a key frame a second) and sound,
// its times shifted by `offsetS`.
bool encode(const QString &file, int offsetS)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30",
                  "-f", "lavfi", "-i", "sine=frequency=440", "-t", "4", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2",
                  "-g", "30", "-c:a", "aac", "-output_ts_offset", QString::number(offsetS), "-f", "flv", file});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

} // namespace

class TestTwoServers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        std::signal(SIGPIPE, SIG_IGN);
        QVERIFY(_nginx.start());
        QVERIFY(_npm.start());
        QVERIFY(encode(_dir.filePath("plain.flv"), 0));
        // 16,774 s: the times pass 16,777,215 ms, the most 24 bits hold, 3.2 s in.
        QVERIFY(encode(_dir.filePath("extended.flv"), 16774));
    }

    void eachRecordsWhatTheEncoderWrote_data()
    {
        QTest::addColumn<QStringList>("servers");
        QTest::addColumn<QString>("source");
        QTest::newRow("nginx") << QStringList{"nginx"} << "plain";
        QTest::newRow("npm") << QStringList{"npm"} << "plain";
        QTest::newRow("nginx, npm, nginx") << QStringList{"nginx", "npm", "nginx"} << "plain";
        QTest::newRow("nginx, extended times") << QStringList{"nginx"} << "extended";
        QTest::newRow("npm, extended times") << QStringList{"npm"} << "extended";
        QTest::newRow("npm, nginx, extended times") << QStringList{"npm", "nginx"} << "extended";
    }

    void eachRecordsWhatTheEncoderWrote()
    {
        QFETCH(QStringList, servers);
        QFETCH(QString, source);
        QFile file(_dir.filePath(source + ".flv"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray flv = file.readAll();
        const QList<FlvTag> tags = flvTags(flv);
        const Media written = mediaOf(tags);
        QVERIFY(written.tags.size() > 200);

        QList<std::pair<int, QString>> destinations;
        QStringList keys;
        for (qsizetype k = 0; k < servers.size(); ++k) {
            keys << QStringLiteral("two_%1_%2_%3").arg(source).arg(servers.size()).arg(k);
            destinations.append({int(k), servers[k] == QLatin1String("npm") ? _npm.publishUrl(keys[k]) : _nginx.publishUrl(keys[k])});
        }
        SendQueueProcess queue(destinations);
        QVERIFY(queue.started);
        queue.play(flv.left(13), tags);
        queue.end();
        QVERIFY2(queue.ends(8000), qPrintable(queue.said().join(u'\n')));
        for (qsizetype k = 0; k < servers.size(); ++k) {
            QVERIFY2(queue.ever(int(k), SendQueueReport::State::ended), qPrintable(queue.said().join(u'\n')));
            QString recording;
            if (servers[k] == QLatin1String("npm")) {
                QTRY_COMPARE(_npm.recordedFiles(keys[k]).size(), 1);
                recording = _npm.recordedFiles(keys[k]).first();
                QCOMPARE(_npm.publishCount(keys[k]), 1);
            } else {
                QTRY_COMPARE(_nginx.publishEndings(keys[k]), QList<bool>{true});
                recording = _nginx.recordedFile(keys[k]);
            }
            // The server may still be writing its file.
            QString differs;
            QVERIFY2(QTest::qWaitFor([&] { return (differs = difference(written, mediaOf(flvTagsOfFile(recording)))).isEmpty(); },
                                     5000),
                     qPrintable(servers[k] + ": " + differs));
        }
    }

private:
    QTemporaryDir _dir;
    RtmpIngestPeer _nginx;
    NpmRtmpIngestPeer _npm;
};

QTEST_GUILESS_MAIN(TestTwoServers)
#include "test_two_servers.moc"
