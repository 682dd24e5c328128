// The broadcast's argument lists as real FFmpeg 5.1 runs them: every output arrives and can be read.
#include "services/ffmpeg/broadcast_command.h"
#include "services/ffmpeg/ffmpeg_process.h"
#include "services/ffmpeg/live_engine.h"
#include "services/ffmpeg/live_process.h"
#include "services/overlay/overlay_source.h"

#include "rtmp_ingest_peer.h"
#include "srt_receiver_peer.h"
#include "test_folders.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <memory>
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

// The video packets of an MPEG-TS file: their times in seconds, and which are key frames.
QList<std::pair<double, bool>> videoPacketsOf(const QString &file)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v", "-show_entries", "packet=pts_time,flags",
                                            "-of", "csv=p=0", file});
    probe.waitForFinished(20000);
    QList<std::pair<double, bool>> packets;
    for (const QString &line : QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(',');
        if (fields.size() >= 2)
            packets.append({fields.at(0).toDouble(), fields.at(1).startsWith('K')});
    }
    return packets;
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

// The local address of the IPv4 UDP socket on this port as the kernel lists it in
// /proc/net/udp ("0100007F" is 127.0.0.1, "00000000" every address); empty when none is.
QByteArray udpLocalAddress(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    const QByteArray suffix = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 1 && fields.at(1).endsWith(suffix))
            return fields.at(1).left(8);
    }
    return {};
}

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
        QUdpSocket preview;
        QVERIFY(preview.bind(QHostAddress::LocalHost, 0));
        // The preview's copy as it arrives, and the port it is sent from.
        QByteArray copy;
        std::optional<quint16> copySender;
        connect(&preview, &QUdpSocket::readyRead, this, [&] {
            while (preview.hasPendingDatagrams()) {
                const QNetworkDatagram datagram = preview.receiveDatagram();
                copySender = copySender.value_or(quint16(datagram.senderPort()));
                copy += datagram.data();
            }
        });
        BroadcastCommand command{.bitrateKbps = 1500, .camera = CaptureDevice::testPicture(),
                                 .encoder = VideoEncoder::candidates().last(), .fps = 30, .maxHeight = 1080,
                                 .mic = CaptureDevice::silence(), .previewPort = preview.localPort(), .targets = targets};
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

        const auto arrived = [&] {
            for (const StreamTarget &target : targets) {
                const qint64 bytes = target.url.startsWith("srt://") ? _srt.bytesReceived()
                                                                     : _ingest.bytesReceived(target.label);
                if (bytes < 50'000)
                    return false;
            }
            return copySender.has_value();
        };
        QTRY_VERIFY_WITH_TIMEOUT(arrived() || exitCode, 15000);
        QVERIFY2(!exitCode, qPrintable(errors.join(QLatin1Char('\n'))));
        // The preview copy leaves from a socket on the loopback address, not one open on every
        // network.
        QCOMPARE(udpLocalAddress(*copySender), QByteArray("0100007F"));
        // Two seconds of the broadcast, for a few of the copy's key frames.
        const auto mediaTime = [&output] {
            const qsizetype at = output.lastIndexOf(QRegularExpression("^out_time_us=\\d+$"));
            return at < 0 ? 0 : output.at(at).section('=', 1).toLongLong();
        };
        QTRY_VERIFY_WITH_TIMEOUT(mediaTime() >= 2'000'000 || exitCode, 15000);
        QVERIFY(ffmpeg->write("q"));
        QTRY_VERIFY_WITH_TIMEOUT(exitCode, 15000);
        QVERIFY2(*exitCode == 0, qPrintable(errors.join(QLatin1Char('\n'))));
        QVERIFY(output.join(QLatin1Char('\n')).contains("lavfi.astats.Overall.RMS_level="));
        // Each picture has its encoder named once, the copy's own included.
        QVERIFY2(!errors.join(QLatin1Char('\n')).contains("only the last option"), qPrintable(errors.join(QLatin1Char('\n'))));

        // The preview's copy is a picture of its own: at the preview's size, 15 a second, a key
        // frame at least every half second, and no sound.
        const QString copyFile = work.filePath(QStringLiteral("copy.ts"));
        QFile copyOut(copyFile);
        QVERIFY(copyOut.open(QIODevice::WriteOnly) && copyOut.write(copy) == copy.size());
        copyOut.close();
        QCOMPARE(parametersOf(copyFile), (QStringList{QStringLiteral("video h264 %1x%2 yuv420p")
                                                          .arg(previewSize.width())
                                                          .arg(previewSize.height())}));
        const QList<std::pair<double, bool>> packets = videoPacketsOf(copyFile);
        QVERIFY2(packets.size() > 20, qPrintable(QString::number(packets.size())));
        const double span = packets.last().first - packets.first().first;
        QVERIFY2(std::abs((packets.size() - 1) / span - 15) < 0.5, qPrintable(QString::number((packets.size() - 1) / span)));
        QVERIFY(packets.first().second);
        double lastKey = packets.first().first;
        for (const auto &[time, key] : packets) {
            QVERIFY2(time - lastKey <= 0.5, qPrintable(QStringLiteral("no key frame from %1 s to %2 s").arg(lastKey).arg(time)));
            if (key)
                lastKey = time;
        }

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

    // An rtmps:// ingest whose certificate the system doesn't trust gets no stream key: the output
    // fails alone. The same output without verification would have talked to it.
    void rtmpsChecksTheCertificate_data()
    {
        QTest::addColumn<bool>("verify");
        QTest::newRow("as built") << true;
        QTest::newRow("verification taken out") << false;
    }

    void rtmpsChecksTheCertificate()
    {
        QFETCH(bool, verify);
        QTemporaryDir work;
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                                  "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", work.filePath("key.pem"), "-out",
                                  work.filePath("cert.pem")});
        QVERIFY(openssl.waitForFinished(30000) && openssl.exitCode() == 0);
        QFile certFile(work.filePath("cert.pem"));
        QFile keyFile(work.filePath("key.pem"));
        QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(certFile.readAll()));
        tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
        QSslServer server;
        server.setSslConfiguration(tls);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        qint64 heard = 0;
        connect(&server, &QSslServer::pendingConnectionAvailable, this, [&] {
            while (QSslSocket *socket = qobject_cast<QSslSocket *>(server.nextPendingConnection()))
                connect(socket, &QSslSocket::readyRead, this, [&heard, socket] { heard += socket->readAll().size(); });
        });

        const StreamTarget secure(QStringLiteral("custom"), QStringLiteral("secure"),
                                  QStringLiteral("rtmps://127.0.0.1:%1/live/tls_stream_key_1").arg(server.serverPort()));
        const QString plainKey = verify ? QStringLiteral("besidechecked") : QStringLiteral("besideunchecked");
        const StreamTarget plain(QStringLiteral("custom"), plainKey, _ingest.publishUrl(plainKey));
        QUdpSocket preview;
        QVERIFY(preview.bind(QHostAddress::LocalHost, 0));
        const BroadcastCommand command{.bitrateKbps = 1000, .camera = CaptureDevice::testPicture(),
                                       .encoder = VideoEncoder::candidates().last(), .fps = 30, .maxHeight = 360,
                                       .mic = CaptureDevice::silence(), .previewPort = preview.localPort(),
                                       .targets = {secure, plain}};
        // The secure destination's sender checks the ingest's certificate.
        QList<OutputSender> senders = command.senders();
        QCOMPARE(senders.size(), 2);
        QStringList &secureArgs = senders[0].arguments;
        const QStringList check{"-tls_verify", "1", "-ca_file", BroadcastCommand::kCaBundle};
        const qsizetype at = secureArgs.indexOf(check.first());
        QVERIFY(at >= 0 && secureArgs.mid(at, check.size()) == check);
        if (!verify)
            secureArgs.remove(at, check.size());

        const std::unique_ptr<LiveProcess> ffmpeg(LiveProcess::ffmpeg()(nullptr));
        QStringList errors;
        std::optional<int> exitCode;
        connect(ffmpeg.get(), &LiveProcess::errorLine, this, [&errors](const QString &line) { errors << line; });
        connect(ffmpeg.get(), &LiveProcess::exited, this, [&exitCode](int code) { exitCode = code; });
        const Result<void> started = ffmpeg->start(command.buildArgs(), work.path(), senders);
        QVERIFY(started);
        // The refused output fails when its sender has given up on the handshake, which on a busy
        // machine can come well after the other output's first bytes.
        const auto secureFailed = [&errors] { return errors.join(QLatin1Char('\n')).contains("Slave muxer #0 failed"); };
        if (verify)
            QTRY_VERIFY_WITH_TIMEOUT((_ingest.bytesReceived(plainKey) > 20'000 && secureFailed()) || exitCode, 15000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(heard > 0 || exitCode, 15000);
        QVERIFY(ffmpeg->write("q"));
        QTRY_VERIFY_WITH_TIMEOUT(exitCode, 15000);
        const QString errorText = errors.join(QLatin1Char('\n'));
        QVERIFY2(*exitCode == 0, qPrintable(errorText));
        // Without verification the stream went to the stranger (which then failed for not speaking RTMP).
        QCOMPARE(heard > 0, !verify);
        if (verify) {
            QVERIFY2(secureFailed(), qPrintable(errorText));
            QVERIFY(_ingest.bytesReceived(plainKey) > 20'000);
        }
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
        const QString pidFile = OrphanGuard::file(LiveEngine::kPidFileName);
        OrphanGuard::write(pidFile, leftover.processId());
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
