// The send queue's program as the broadcast runs it: each destination's stream in through a pipe,
// sent on over its own connection to a real RTMP ingest (nginx), its reports on standard output.
#include "delivery.h"
#include "flv_bytes.h"
#include "paced_relay.h"
#include "platform/child_pipe.h"
#include "send_queue_process.h"
#include "send_queue_report.h"
#include "services/ffmpeg/broadcast_command.h"

#include "rtmp_ingest_peer.h"
#include "stalling_proxy.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace beamup;
using namespace beamup::test;

namespace {

using Queue = SendQueueProcess;

// What the program said, as one text.
QString saidBy(Queue &queue)
{
    return queue.said().join(u'\n');
}

// An rtmps:// ingest: TLS on 127.0.0.1 with a certificate of its own, in front of a plain ingest.
class TlsFront : public QObject {
public:
    TlsFront(quint16 target, const QString &certFile, const QString &keyFile)
    {
        QFile cert(certFile);
        QFile key(keyFile);
        if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
            return;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(cert.readAll()));
        tls.setPrivateKey(QSslKey(key.readAll(), QSsl::Rsa));
        _server.setSslConfiguration(tls);
        connect(&_server, &QSslServer::pendingConnectionAvailable, this, [this, target] {
            while (auto *client = qobject_cast<QSslSocket *>(_server.nextPendingConnection())) {
                auto *upstream = new QTcpSocket(client);
                upstream->connectToHost(QHostAddress::LocalHost, target);
                connect(client, &QSslSocket::readyRead, upstream, [this, client, upstream] {
                    const QByteArray bytes = client->readAll();
                    heard += bytes.size();
                    upstream->write(bytes);
                });
                connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
                connect(client, &QSslSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
            }
        });
        listening = _server.listen(QHostAddress::LocalHost, 0);
    }

    [[nodiscard]] quint16 port() const { return _server.serverPort(); }

    bool listening = false;
    // Bytes that arrived in the clear, once decrypted.
    qint64 heard = 0;

private:
    QSslServer _server;
};

// A certificate of its own for `names` ("IP:127.0.0.1", "DNS:localhost"), its key beside it.
bool makeCertificate(const QTemporaryDir &dir, const QString &names = QStringLiteral("IP:127.0.0.1"))
{
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=beamup test",
                              "-addext", "subjectAltName=" + names, "-keyout", dir.filePath("key.pem"), "-out",
                              dir.filePath("cert.pem")});
    return openssl.waitForFinished(30000) && openssl.exitCode() == 0;
}

// The times of the pictures an ingest recorded in an FLV file, in milliseconds.
QList<std::int64_t> recordedPictures(const QString &file)
{
    QList<std::int64_t> times;
    for (const FlvTag &tag : flvTagsOfFile(file)) {
        if (tag.type == 9 && !tag.isHeader())
            times << tag.ms;
    }
    return times;
}

} // namespace

class TestSendQueueProgram : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        std::signal(SIGPIPE, SIG_IGN);
        QVERIFY(_ingest.start());
    }

    // An ingest that stops taking its stream holds up nobody, and is judged under its own
    // output's number: it is held up within seconds of the stall, the other never is and gets
    // its stream as it comes. At the end the one that flows says its goodbye.
    void aStalledIngestHoldsUpNobody()
    {
        StallingProxy stalling(_ingest.port());
        QVERIFY(stalling.listen());
        const QString stalledUrl = QStringLiteral("rtmp://127.0.0.1:%1/live/stalled_key_1").arg(stalling.port());
        Queue queue({{2, _ingest.publishUrl("flowing_key_1")}, {5, stalledUrl}}, {"--report-ms", "50"});
        QVERIFY(queue.started);
        for (std::size_t k : {0u, 1u})
            QVERIFY(queue.write(k, flv::start()));
        std::optional<std::uint32_t> heldUpAt;
        queue.broadcast(0, 10000, [&](std::uint32_t ms) {
            if (ms == 3000)
                stalling.stall();
            const std::optional<SendQueueReport> report = queue.newest(5);
            if (!heldUpAt && report && report->state == SendQueueReport::State::heldUp)
                heldUpAt = ms;
        });
        QVERIFY2(heldUpAt && *heldUpAt <= 3000 + 4000, qPrintable(saidBy(queue)));
        QVERIFY(!queue.ever(2, SendQueueReport::State::heldUp));
        QCOMPARE(queue.newest(2)->state, SendQueueReport::State::sending);
        QVERIFY(_ingest.bytesReceived("flowing_key_1") > 9 * 30 * 3000);

        queue.end();
        QTRY_COMPARE_WITH_TIMEOUT(queue.process.state(), QProcess::NotRunning, 8000);
        QCOMPARE(queue.process.exitCode(), 0);
        QTRY_COMPARE(_ingest.publishEndings("flowing_key_1"), QList<bool>{true});
        QVERIFY(queue.ever(2, SendQueueReport::State::ended));
    }

    // An ingest that hangs is held up within 3 s of the last picture it recorded, at a broadcast's
    // usual rate (6 Mbit/s), once what its system still takes into its buffer has filled it.
    void aFrozenIngestIsHeldUp()
    {
        RtmpIngestPeer frozen;
        QVERIFY(frozen.start());
        Queue queue({{0, frozen.publishUrl("frozen_key_1")}}, {"--report-ms", "50"});
        QVERIFY(queue.write(0, flv::start()));
        QElapsedTimer clock;
        clock.start();
        qint64 grewAt = 0;
        qint64 bytes = 0;
        std::optional<qint64> heldUpAt;
        queue.broadcast(0, 9000, [&](std::uint32_t ms) {
            if (ms == 3000)
                frozen.freeze(true);
            if (const qint64 now = frozen.bytesReceived("frozen_key_1"); now > bytes) {
                bytes = now;
                grewAt = clock.elapsed();
            }
            const std::optional<SendQueueReport> report = queue.newest(0);
            if (!heldUpAt && report && report->state == SendQueueReport::State::heldUp)
                heldUpAt = clock.elapsed();
        }, 25000);
        frozen.freeze(false);
        const QString seen = QStringLiteral("last picture at %1 ms, held up at %2 ms").arg(grewAt).arg(heldUpAt.value_or(-1));
        qInfo("%s", qPrintable(seen));
        QVERIFY2(heldUpAt && *heldUpAt - grewAt <= 3000, qPrintable(seen));
    }

    // An ingest that takes the connection but never answers its greeting is given up in seconds,
    // with a reason; the broadcast's write into that stream then fails.
    void aGreetingWithoutAnswerFails()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        Queue queue({{0, QStringLiteral("rtmp://127.0.0.1:%1/live/silent_key_1").arg(silent.serverPort())}},
                    {"--report-ms", "50"});
        QVERIFY(queue.started);
        QVERIFY(queue.write(0, flv::start()));
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT(queue.ever(0, SendQueueReport::State::closed), 15000);
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(saidBy(queue).contains("didn't answer its greeting"));
        QVERIFY(!saidBy(queue).contains("silent_key_1"));
        QTRY_VERIFY(!queue.write(0, flv::mediaBetween(0, 1000)));
    }

    // A restart of the broadcast: the new queue's first connection meets the old one's publish,
    // which the ingest still holds ("already publishing"). It asks again shortly, and takes the
    // stream once the old queue has said its goodbye; the destination is never given up.
    void aRestartMeetsTheOldPublish()
    {
        Queue first({{0, _ingest.publishUrl("restart_key_1")}}, {"--report-ms", "50"});
        QVERIFY(first.write(0, flv::start()));
        first.broadcast(0, 1000, {}, 10000);
        QTRY_VERIFY(first.ever(0, SendQueueReport::State::sending));
        Queue second({{0, _ingest.publishUrl("restart_key_1")}}, {"--report-ms", "50"});
        QVERIFY(second.write(0, flv::start()));
        second.broadcast(0, 1500);
        QVERIFY2(saidBy(second).contains("Already publishing"), qPrintable(saidBy(second)));
        first.end();
        QTRY_COMPARE_WITH_TIMEOUT(first.process.state(), QProcess::NotRunning, 5000);
        second.broadcast(1500, 6000);
        QVERIFY2(second.ever(0, SendQueueReport::State::sending), qPrintable(saidBy(second)));
        QVERIFY(!second.ever(0, SendQueueReport::State::closed));
        // Asked again a few times, not in a storm.
        QVERIFY2(_ingest.publishCount("restart_key_1") <= 6, qPrintable(QString::number(_ingest.publishCount("restart_key_1"))));
    }

    // The ingest ends the connection mid-broadcast: a new connection takes the stream on, from a
    // key frame, under a new publish.
    void aNewConnectionWhenTheIngestEndsOne()
    {
        Queue queue({{3, _ingest.publishUrl("dropped_key_1")}}, {"--report-ms", "50"});
        QVERIFY(queue.write(0, flv::start()));
        queue.broadcast(0, 8000, [&](std::uint32_t ms) {
            if (ms == 3000)
                QVERIFY(_ingest.dropPublisher("dropped_key_1"));
        });
        QCOMPARE(_ingest.publishCount("dropped_key_1"), 2);
        QCOMPARE(queue.newest(3)->state, SendQueueReport::State::sending);
        QVERIFY2(saidBy(queue).contains("a new connection to 127.0.0.1"), qPrintable(saidBy(queue)));
        const qint64 before = _ingest.bytesReceived("dropped_key_1");
        queue.broadcast(8000, 9000);
        QTRY_VERIFY(_ingest.bytesReceived("dropped_key_1") > before);
    }

    // An rtmps:// ingest is sent the stream only once its certificate checks out: against the
    // authorities given, for the host's name or, given as an address, for that address; and only
    // over TLS 1.2 or later. One that doesn't hears nothing in the clear. What the report says
    // the ingest took is counted in the stream's bytes, as on rtmp://: what arrived, without TLS's.
    void rtmpsChecksTheCertificate_data()
    {
        QTest::addColumn<QString>("names");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("oldTls");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("trusted, for its address") << "IP:127.0.0.1" << "127.0.0.1" << true << false << "";
        QTest::newRow("trusted, for its name") << "DNS:localhost" << "localhost" << true << false << "";
        QTest::newRow("not trusted") << "IP:127.0.0.1" << "127.0.0.1" << false << false << "certificate can't be trusted";
        QTest::newRow("for another address") << "IP:127.0.0.2" << "127.0.0.1" << true << false << "certificate can't be trusted";
        QTest::newRow("for a name, reached by address") << "DNS:localhost" << "127.0.0.1" << true << false << "certificate can't be trusted";
        QTest::newRow("for another name") << "DNS:ingest.example" << "localhost" << true << false << "certificate can't be trusted";
        QTest::newRow("TLS 1.1 only") << "IP:127.0.0.1" << "127.0.0.1" << true << true << "TLS handshake";
    }

    void rtmpsChecksTheCertificate()
    {
        QFETCH(QString, names);
        QFETCH(QString, host);
        QFETCH(bool, trusted);
        QFETCH(bool, oldTls);
        QFETCH(QString, refusal);
        QTemporaryDir work;
        QVERIFY(makeCertificate(work, names));
        TlsFront front(_ingest.port(), work.filePath("cert.pem"), work.filePath("key.pem"));
        QVERIFY(front.listening);
        // An ingest that speaks no TLS later than 1.1.
        QProcess old;
        quint16 port = front.port();
        if (oldTls) {
            QTcpServer free;
            QVERIFY(free.listen(QHostAddress::LocalHost, 0));
            port = free.serverPort();
            free.close();
            old.start("openssl", {"s_server", "-accept", QStringLiteral("127.0.0.1:%1").arg(port), "-cert", work.filePath("cert.pem"),
                                  "-key", work.filePath("key.pem"), "-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0", "-quiet"});
            QVERIFY(old.waitForStarted());
            QTcpSocket probe;
            QTRY_VERIFY((probe.connectToHost(QHostAddress::LocalHost, port), probe.waitForConnected(100)));
        }
        const QString key = QStringLiteral("tls_key_%1").arg(QTest::currentDataTag()).replace(' ', '_').remove(',').remove('.');
        Queue queue({{0, QStringLiteral("rtmps://%1:%2/live/%3").arg(host).arg(port).arg(key)}}, {"--report-ms", "50"},
                    trusted ? work.filePath("cert.pem") : BroadcastCommand::kCaBundle);
        QVERIFY(queue.write(0, flv::start()));
        if (!refusal.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(queue.ever(0, SendQueueReport::State::closed), 10000);
            QVERIFY2(saidBy(queue).contains(refusal), qPrintable(saidBy(queue)));
            QCOMPARE(front.heard, 0);
            old.kill();
            old.waitForFinished();
            return;
        }
        queue.broadcast(0, 2000);
        QTRY_VERIFY(_ingest.bytesReceived(key) > 30 * 3000);
        QVERIFY(queue.ever(0, SendQueueReport::State::sending));
        // Once the broadcast pauses, the ingest has taken all that went out, but for what its
        // system's window doesn't tell yet.
        const auto taken = [&] { return queue.newest(0) ? queue.newest(0)->takenBytes : -1; };
        QTRY_VERIFY_WITH_TIMEOUT(taken() <= front.heard && front.heard - taken() <= 2 * qint64(Delivery::kEdgeRounding), 3000);
    }

    // Whoever reads the program's reports and lines goes away (the application ended): writing to
    // them fails, and the streams go on regardless, to their normal end.
    void itsReaderGoingAwayEndsNothing()
    {
        ChildPipe reader;
        Queue queue({{0, _ingest.publishUrl("orphan_key_1")}}, {"--report-ms", "50"}, BroadcastCommand::kCaBundle,
                    reader.writeEnd());
        QVERIFY(queue.write(0, flv::start()));
        queue.broadcast(0, 1000);
        QVERIFY(_ingest.bytesReceived("orphan_key_1") > 0);
        reader.close();
        const qint64 before = _ingest.bytesReceived("orphan_key_1");
        queue.broadcast(1000, 3000);
        QVERIFY(_ingest.bytesReceived("orphan_key_1") > before + 30 * 3000);
        queue.end();
        QTRY_COMPARE_WITH_TIMEOUT(queue.process.state(), QProcess::NotRunning, 5000);
        QCOMPARE(queue.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(queue.process.exitCode(), 0);
        QTRY_COMPARE(_ingest.publishEndings("orphan_key_1"), QList<bool>{true});
    }

    // However the broadcast ends (its streams close, also when the encoder is killed in the middle
    // of a picture, or a SIGTERM comes), every destination gets what waited, then its goodbye
    // (deleteStream), then the end of its connection (FIN, never a reset that drops what the
    // system still held), well within the grace the program gives the send queue (3 s); also
    // through a link slower than the stream.
    void endsWithTailGoodbyeAndFin_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("the streams end") << "end";
        QTest::newRow("the encoder is killed in the middle of a picture") << "killed";
        QTest::newRow("a SIGTERM") << "term";
    }

    void endsWithTailGoodbyeAndFin()
    {
        QFETCH(QString, how);
        const QString slow = "slow_end_key_" + how;
        const QString direct = "direct_end_key_" + how;
        // 6.0 Mbit/s through 5.6.
        PacedRelay relay(_ingest.port(), 700'000);
        QVERIFY(relay.port() != 0);
        Queue queue({{0, QStringLiteral("rtmp://127.0.0.1:%1/live/%2").arg(relay.port()).arg(slow)}, {1, _ingest.publishUrl(direct)}},
                    {"--report-ms", "50"});
        for (std::size_t k : {0u, 1u})
            QVERIFY(queue.write(k, flv::start()));
        constexpr std::uint32_t endMs = 6000;
        queue.broadcast(0, endMs, {}, 25000);
        QVERIFY2(queue.ever(0, SendQueueReport::State::sending), qPrintable(saidBy(queue)));
        QElapsedTimer clock;
        clock.start();
        if (how == "term") {
            ::kill(pid_t(queue.process.processId()), SIGTERM);
        } else {
            if (how == "killed") {
                const flv::Bytes next = flv::picture(endMs, false, 25000);
                for (std::size_t k : {0u, 1u})
                    QVERIFY(queue.write(k, flv::Bytes(next.begin(), next.begin() + 9000)));
            }
            queue.end();
        }
        QTRY_COMPARE_WITH_TIMEOUT(queue.process.state(), QProcess::NotRunning, 5000);
        const qint64 endedIn = clock.elapsed();
        QCOMPARE(queue.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(queue.process.exitCode(), 0);
        QVERIFY2(endedIn < 3000, qPrintable(QString::number(endedIn)));
        QTRY_VERIFY_WITH_TIMEOUT(relay.clientEnd() != PacedRelay::End::open, 5000);
        QVERIFY(relay.clientEnd() == PacedRelay::End::fin);
        for (const QString &key : {slow, direct})
            QTRY_COMPARE(_ingest.publishEndings(key), QList<bool>{true});
        // The last of the broadcast reached the ingest through the slow link too.
        const QList<std::int64_t> pictures = recordedPictures(_ingest.recordedFile(slow));
        QVERIFY2(!pictures.isEmpty() && pictures.back() >= endMs - 500,
                 qPrintable(QStringLiteral("last picture at %1 ms").arg(pictures.isEmpty() ? -1 : pictures.back())));
    }

private:
    RtmpIngestPeer _ingest;
};

QTEST_GUILESS_MAIN(TestSendQueueProgram)
#include "test_send_queue_program.moc"
