// A real bonded upload: FFmpeg's SRT caller, through the bonding sender's links on 127.0.0.2,
// 127.0.0.3 and 127.0.0.4 and the SRTLA receiver stand-in, to srt-live-transmit: with 5 % of the
// first link's data lost on the way, and with the answer to the first registration lost.
#include "media_probe.h"
#include "services/bonding/srtla_packet.h"
#include "services/bonding/srtla_sender.h"
#include "services/ffmpeg/broadcast_command.h"
#include "srt_receiver_peer.h"
#include "srtla_receiver_peer.h"
#include "task_await.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

using namespace beamup;
using namespace beamup::test;

namespace {

const QHostAddress kFirst(QStringLiteral("127.0.0.2"));
const QHostAddress kSecond(QStringLiteral("127.0.0.3"));
const QHostAddress kThird(QStringLiteral("127.0.0.4"));
const QString kPassphrase = QStringLiteral("0123456789abcdef0123");
constexpr int kSeconds = 8;
constexpr int kLatencyMs = 1000;

} // namespace

class TestBondingFfmpeg : public QObject {
    Q_OBJECT

private slots:
    // FFmpeg connects, within the time it is given, also when the sender's registration took
    // a refusal; every link ends in the one group, what arrives decodes without a gap, and what
    // was lost was sent again.
    //
    // When the answer to the first REG1 is lost, the receiver still holds that link's address
    // for the group the REG1 made, and refuses the link's REG2 to the group registered next over
    // another link; the refusal may reach the sender before or after the other links' REG3.
    void bondedUploadArrives_data()
    {
        QTest::addColumn<int>("links");
        QTest::addColumn<int>("dropPercent");
        QTest::addColumn<int>("lostReg2s");
        QTest::addColumn<int>("lateAnswer");
        QTest::newRow("two links, 5 % lost on the first") << 2 << 5 << 0 << 0;
        QTest::newRow("one link, its first registration answer lost") << 1 << 0 << 1 << 0;
        QTest::newRow("two links, an answer lost, the refusal before the REG3") << 2 << 0 << 1 << int(SrtlaPacket::kReg3);
        QTest::newRow("two links, an answer lost, the refusal after the REG3") << 2 << 0 << 1 << int(SrtlaPacket::kRegErr);
        QTest::newRow("three links, an answer lost, the refusal before the REG3s") << 3 << 0 << 1 << int(SrtlaPacket::kReg3);
        QTest::newRow("three links, an answer lost, the refusal after the REG3s") << 3 << 0 << 1 << int(SrtlaPacket::kRegErr);
    }

    void bondedUploadArrives()
    {
        QFETCH(int, links);
        QFETCH(int, dropPercent);
        QFETCH(int, lostReg2s);
        QFETCH(int, lateAnswer);
        SrtReceiverPeer srt;
        QVERIFY(srt.start(kPassphrase, kLatencyMs));
        SrtlaReceiverPeer receiver;
        QVERIFY(receiver.start(srt.port()));
        receiver.impair(kFirst, {.dropPercent = dropPercent});
        receiver.loseReg2Answers(lostReg2s);
        if (lateAnswer)
            receiver.delayAnswers(quint16(lateAnswer), 500);

        QStringList log;
        SrtlaSender::Options options;
        const QList<PcNetwork> networks = QList<PcNetwork>{{QStringLiteral("Wi-Fi"), kFirst, false, QStringLiteral("lo")},
                                                           {QStringLiteral("Phone (USB)"), kSecond, true, QStringLiteral("lo")},
                                                           {QStringLiteral("Ethernet"), kThird, false, QStringLiteral("lo")}}
                                              .mid(0, links);
        options.networks = [networks]() -> QCoro::Task<Result<QList<PcNetwork>>> { co_return QList<PcNetwork>(networks); };
        SrtlaSender sender([&log](const QString &line) { log << line; }, receiver.port(),
                           QHostAddress(QHostAddress::LocalHost), std::move(options));
        const Result<quint16> port = await(sender.start());
        QVERIFY(port);

        // The address FFmpeg gets for the relay's bonded upload.
        const StreamTarget relay(QStringLiteral("relay"), QStringLiteral("Beamup relay"),
                                 QStringLiteral("srtla://127.0.0.1:5000?streamid=publish:live/s1&passphrase=%1&latency=%2")
                                     .arg(kPassphrase)
                                     .arg(kLatencyMs));
        const QString url = BroadcastCommand::forFfmpeg(relay, *port).url;
        QProcess ffmpeg;
        ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-hide_banner", "-v", "error", "-re", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f",
                      "lavfi", "-i", "sine=frequency=440", "-t", QString::number(kSeconds), "-c:v", "libx264", "-preset",
                      "ultrafast", "-g", "25", "-b:v", "1500k", "-c:a", "aac", "-f", "mpegts", url});
        QVERIFY(ffmpeg.waitForStarted(5000));
        // The verdict and the statistics once a second, as the bonding worker takes them.
        QElapsedTimer running;
        running.start();
        while (ffmpeg.state() != QProcess::NotRunning && running.elapsed() < kSeconds * 5000) {
            QTest::qWait(1000);
            (void)sender.pressure();
            (void)sender.linkStats();
        }
        QCOMPARE(ffmpeg.state(), QProcess::NotRunning);
        QCOMPARE(ffmpeg.exitStatus(), QProcess::NormalExit);
        QCOMPARE(ffmpeg.exitCode(), 0);
        // What was still inside the listener's latency when FFmpeg closed is not written out.
        QTest::qWait(kLatencyMs + 500);
        const QList<QSet<QHostAddress>> groups = receiver.memberships();
        sender.stop();
        srt.stop();

        const SrtReceiverPeer::Stats stats = srt.stats();
        const int gaps = MediaProbe::continuityErrors(srt.receivedFile());
        qInfo("groups registered %lld, groups with members %lld, refusals %d; listener lost %lld, dropped %lld of %lld; "
              "continuity errors %d",
              log.count("bonding: group registered"), groups.size(), receiver.refusals(), stats.lost, stats.dropped,
              stats.packets, gaps);
        QCOMPARE(log.count("bonding: group registered"), 1);
        QSet<QHostAddress> everyLink;
        for (const PcNetwork &network : networks)
            everyLink.insert(network.address);
        QCOMPARE(groups, QList<QSet<QHostAddress>>{everyLink});
        QCOMPARE(log.filter(" connected").size(), links);
        QVERIFY(!log.filter("handshake back over").isEmpty());
        QCOMPARE(receiver.refusals() > 0, lostReg2s > 0);
        QCOMPARE(receiver.srtFromStrangers(), 0);
        // With more than one link, the share takes some of the data to the second.
        const QList<QHostAddress> addresses{kFirst, kSecond, kThird};
        QCOMPARE(std::ranges::count_if(addresses, [&](const QHostAddress &a) { return receiver.dataFrom(a) > 0; }) > 1, links > 1);

        if (dropPercent > 0)
            QVERIFY2(stats.lost > 0, "the listener saw no loss: nothing was recovered");
        QCOMPARE(stats.dropped, 0);
        QCOMPARE(gaps, 0);
        QCOMPARE(MediaProbe::streamTypes(srt.receivedFile()), (QStringList{"video", "audio"}));

        // The stream decodes without an error, up to its last second, which FFmpeg's close may
        // have cut inside a picture.
        const double received = MediaProbe::duration(srt.receivedFile());
        QProcess decode;
        decode.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-v", "error", "-i", srt.receivedFile(), "-t",
                                                QString::number(received - 1, 'f', 2), "-f", "null", "-"});
        QVERIFY(decode.waitForFinished(60000));
        QCOMPARE(decode.exitCode(), 0);
        QVERIFY2(received >= kSeconds - 3, qPrintable(QString::number(received)));
        QCOMPARE(QString::fromUtf8(decode.readAllStandardError()), QString());
    }
};

QTEST_GUILESS_MAIN(TestBondingFfmpeg)
#include "test_bonding_ffmpeg.moc"
