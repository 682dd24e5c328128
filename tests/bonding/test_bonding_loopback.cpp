// The bonding sender on real sockets: two links on 127.0.0.2 and 127.0.0.3 to the SRTLA receiver
// stand-in, with the test playing FFmpeg on one side and the relay's SRT listener on the other.
#include "services/bonding/srtla_packet.h"
#include "services/bonding/srtla_sender.h"
#include "srtla_receiver_peer.h"
#include "task_await.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <QVariant>

#include <numeric>

using namespace beamup;
using namespace beamup::test;

namespace {

const QHostAddress kFirst(QStringLiteral("127.0.0.2"));
const QHostAddress kSecond(QStringLiteral("127.0.0.3"));
const QHostAddress kThird(QStringLiteral("127.0.0.4"));

QByteArray be32(quint32 value) { const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4); }

QByteArray handshake(quint32 handshakeType) { return QByteArray::fromHex("8000") + QByteArray(34, '\0') + be32(handshakeType) + QByteArray(24, '\0'); }

// The numbers of a NAK's loss list, written out.
QList<qint32> lostIn(const QByteArray &nak)
{
    QList<qint32> numbers;
    for (const SrtlaPacket::LossRange &range : SrtlaPacket::lossList(nak)) {
        for (qint32 i = 0; i < range.count; ++i)
            numbers.append(qint32((quint32(range.first) + quint32(i)) & SrtlaPacket::kSequenceMask));
    }
    return numbers;
}

// A data packet whose body tells it apart.
QByteArray dataPacket(qint32 seq) { return be32(quint32(seq)) + QByteArray(200 + seq % 1000, char('a' + seq % 26)); }

// FFmpeg and the relay's SRT listener, played by the test over loopback sockets, with the
// sender and the receiver between them.
class Loopback {
public:
    QList<PcNetwork> networks{{QStringLiteral("Wi-Fi"), kFirst, false, QStringLiteral("lo")},
                              {QStringLiteral("Phone (USB)"), kSecond, true, QStringLiteral("lo")}};
    SrtlaReceiverPeer receiver;
    QStringList log;
    std::unique_ptr<SrtlaSender> sender;
    QUdpSocket caller;
    QUdpSocket listener;
    quint16 senderPort = 0;
    // The listener's side of the group's upstream socket, learnt from its first datagram.
    QHostAddress upstreamAddress;
    quint16 upstreamPort = 0;
    QHash<qint32, QByteArray> atListener;
    qint64 duplicatesAtListener = 0;
    QList<QByteArray> listenerControl;
    QList<QByteArray> atCaller;
    // FFmpeg sends again what a NAK reports lost.
    bool resendOnNak = false;

    void start()
    {
        QVERIFY(listener.bind(QHostAddress(QHostAddress::LocalHost), 0));
        listener.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(4 * 1024 * 1024));
        QVERIFY(caller.bind(QHostAddress(QHostAddress::LocalHost), 0));
        QVERIFY(receiver.start(listener.localPort()));
        QObject::connect(&listener, &QUdpSocket::readyRead, [this] {
            while (listener.hasPendingDatagrams()) {
                const QNetworkDatagram datagram = listener.receiveDatagram();
                upstreamAddress = datagram.senderAddress();
                upstreamPort = quint16(datagram.senderPort());
                const QByteArray packet = datagram.data();
                const qint32 seq = SrtlaPacket::sequenceOf(packet);
                if (seq < 0)
                    listenerControl << packet;
                else if (atListener.contains(seq))
                    ++duplicatesAtListener;
                else
                    atListener.insert(seq, packet);
            }
        });
        QObject::connect(&caller, &QUdpSocket::readyRead, [this] {
            while (caller.hasPendingDatagrams()) {
                const QByteArray packet = caller.receiveDatagram().data();
                atCaller << packet;
                if (resendOnNak && packet.size() >= 2 && SrtlaPacket::type(packet) == SrtlaPacket::kNak) {
                    for (const qint32 seq : lostIn(packet))
                        fromCaller(dataPacket(seq));
                }
            }
        });
        SrtlaSender::Options options;
        options.networks = [this]() -> QCoro::Task<Result<QList<PcNetwork>>> { co_return QList<PcNetwork>(networks); };
        sender = std::make_unique<SrtlaSender>([this](const QString &line) { log << line; }, receiver.port(),
                                               QHostAddress(QHostAddress::LocalHost), std::move(options));
        const Result<quint16> port = await(sender->start());
        QVERIFY2(port, port ? "" : qPrintable(port.error().toString()));
        senderPort = *port;
    }

    void fromCaller(const QByteArray &packet) { caller.writeDatagram(packet, QHostAddress(QHostAddress::LocalHost), senderPort); }
    void fromListener(const QByteArray &packet) { listener.writeDatagram(packet, upstreamAddress, upstreamPort); }

    // FFmpeg's handshake through to the listener, and the listener's conclusion back.
    void connectSrt()
    {
        QTRY_VERIFY_WITH_TIMEOUT(sender->isRegistered(), 10000);
        fromCaller(handshake(1));
        QTRY_COMPARE_WITH_TIMEOUT(listenerControl.size(), 1, 5000);
        QCOMPARE(listenerControl.first(), handshake(1));
        fromListener(handshake(0xFFFFFFFF));
        QTRY_VERIFY_WITH_TIMEOUT(sender->isConnected(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(atCaller.size(), 1, 5000);
    }

    // Sends data packets from..to-1 at about 1000 a second.
    void stream(qint32 from, qint32 to)
    {
        for (qint32 seq = from; seq < to; ++seq) {
            fromCaller(dataPacket(seq));
            if (seq % 20 == 19)
                QTest::qWait(20);
        }
    }

    // The addresses of every link.
    [[nodiscard]] QSet<QHostAddress> addresses() const
    {
        QSet<QHostAddress> all;
        for (const PcNetwork &network : networks)
            all.insert(network.address);
        return all;
    }

    // Whether the receiver was heard on the link within the last 4 s.
    [[nodiscard]] bool up(int link) const { return sender->linkStats()[link].toMap().value("up").toBool(); }

    [[nodiscard]] QList<qint32> missing(qint32 from, qint32 to) const
    {
        QList<qint32> gaps;
        for (qint32 seq = from; seq < to; ++seq) {
            if (!atListener.contains(seq))
                gaps << seq;
        }
        return gaps;
    }

    [[nodiscard]] bool arrived(qint32 from, qint32 to) const
    {
        for (qint32 seq = from; seq < to; ++seq) {
            if (!atListener.contains(seq))
                return false;
        }
        return true;
    }
};

} // namespace

class TestBondingLoopback : public QObject {
    Q_OBJECT

private slots:
    void clean()
    {
        Loopback loop;
        loop.start();
        loop.connectSrt();
        QCOMPARE(loop.receiver.heard(SrtlaPacket::kReg1, kFirst), 1);
        QCOMPARE(loop.receiver.heard(SrtlaPacket::kReg1, kSecond), 0);
        QCOMPARE(loop.receiver.heard(SrtlaPacket::kReg2, kFirst), 1);
        QCOMPARE(loop.receiver.heard(SrtlaPacket::kReg2, kSecond), 1);
        QVERIFY(loop.log.contains("bonding: group registered"));
        QCOMPARE(loop.log.filter(" connected").size(), 2);
        QCOMPARE(loop.sender->group(), loop.receiver.lastGroup());

        loop.stream(0, 2000);
        QTRY_VERIFY_WITH_TIMEOUT(loop.arrived(0, 2000), 10000);
        // Every packet once, byte for byte, over both links.
        for (qint32 seq = 0; seq < 2000; ++seq)
            QCOMPARE(loop.atListener.value(seq), dataPacket(seq));
        QCOMPARE(loop.duplicatesAtListener, 0);
        QVERIFY(loop.receiver.dataFrom(kSecond) >= 50);
        QVERIFY(loop.receiver.dataFrom(kFirst) > loop.receiver.dataFrom(kSecond));
        // The receiver's acknowledgements opened the windows.
        QTRY_VERIFY_WITH_TIMEOUT(loop.sender->links()[0]->window > SrtlaLink::kFirstWindow, 3000);
        // An SRT ACK from the listener reaches FFmpeg (over each link the receiver sends it on)
        // and clears what it covers.
        const QByteArray ack = QByteArray::fromHex("80020000") + QByteArray(12, '\0') + be32(2000) + QByteArray(24, '\0');
        loop.fromListener(ack);
        QTRY_COMPARE_WITH_TIMEOUT(loop.atCaller.size(), 3, 5000);
        QCOMPARE(loop.atCaller.mid(1), (QList<QByteArray>{ack, ack}));
        QTRY_COMPARE_WITH_TIMEOUT(loop.sender->links()[0]->inFlight + loop.sender->links()[1]->inFlight, 0, 5000);
    }

    void lossOnOneLink()
    {
        Loopback loop;
        loop.start();
        loop.receiver.impair(kFirst, {.dropPercent = 5});
        loop.connectSrt();
        loop.resendOnNak = true;
        const QByteArray header = QByteArray::fromHex("80030000 00000000 0000abcd 00001234");
        qint64 lost = 0;
        for (qint32 from = 0; from < 2000; from += 200) {
            loop.stream(from, from + 200);
            QTest::qWait(100);
            const QList<qint32> gaps = loop.missing(from, from + 200);
            if (gaps.isEmpty())
                continue;
            lost += gaps.size();
            const qint64 firstBefore = loop.receiver.dataFrom(kFirst);
            const qint64 secondBefore = loop.receiver.dataFrom(kSecond);
            // The listener reports the gaps; FFmpeg hears them in a NAK the sender built, and
            // sends them again over the link that didn't lose them.
            QByteArray nak = header;
            for (const qint32 seq : gaps)
                nak += be32(quint32(seq));
            const qsizetype heard = loop.atCaller.size();
            loop.fromListener(nak);
            QTRY_COMPARE_WITH_TIMEOUT(loop.atCaller.size(), heard + 1, 5000);
            QCOMPARE(loop.atCaller.last().left(16), header);
            QCOMPARE(lostIn(loop.atCaller.last()), gaps);
            QTRY_VERIFY_WITH_TIMEOUT(loop.arrived(from, from + 200), 5000);
            QCOMPARE(loop.receiver.dataFrom(kSecond) - secondBefore, gaps.size());
            QCOMPARE(loop.receiver.dataFrom(kFirst), firstBefore);
        }
        QVERIFY(lost > 40);
        QCOMPARE(loop.duplicatesAtListener, 0);
        QCOMPARE(loop.sender->pressure().lossPct, int(lost * 100 / (2000 + lost)));
    }

    void deadFirstLink()
    {
        Loopback loop;
        loop.receiver.impair(kFirst, {.blackhole = true});
        loop.start();
        // The REG1 on the dead link is given up after 4 s; the next goes over the other.
        loop.connectSrt();
        QCOMPARE(loop.receiver.heard(SrtlaPacket::kReg1, kSecond), 1);
        loop.stream(0, 500);
        QTRY_VERIFY_WITH_TIMEOUT(loop.arrived(0, 500), 10000);
        QCOMPARE(loop.receiver.dataFrom(kSecond), 500);
        QVERIFY(!loop.up(0));
    }

    // The receiver's answers to the first REG1s are lost (one per link), and it holds each group
    // a REG1 made for 10 s or more, refusing another REG1 from the same address and port and a
    // REG2 from it to another group. The sender registers through the refusals, every link ends
    // in one group, and while refused it sends none of FFmpeg's handshakes (repeated four times
    // a second, as FFmpeg's caller does) into a link that is no member.
    void aLostReg2Answer_data()
    {
        QTest::addColumn<int>("links");
        QTest::newRow("one link") << 1;
        QTest::newRow("two links") << 2;
    }

    void aLostReg2Answer()
    {
        QFETCH(int, links);
        Loopback loop;
        loop.networks = loop.networks.mid(0, links);
        loop.receiver.loseReg2Answers(links);
        loop.start();
        QTimer caller;
        QObject::connect(&caller, &QTimer::timeout, [&loop] { loop.fromCaller(handshake(1)); });
        caller.start(250);
        QTRY_VERIFY_WITH_TIMEOUT(loop.sender->isRegistered(), 30000);
        caller.stop();
        QCOMPARE(loop.receiver.srtFromStrangers(), 0);
        QVERIFY(loop.log.contains("bonding: Wi-Fi refused, registering from a new port"));
        QTRY_COMPARE_WITH_TIMEOUT(loop.log.filter(" connected").size(), links, 5000);
        QCOMPARE(loop.receiver.refusals(), links);
        QCOMPARE(loop.log.filter("refused").size(), links);
        QCOMPARE(loop.log.count("bonding: group registered"), 1);
        QCOMPARE(loop.receiver.memberships(), QList<QSet<QHostAddress>>{loop.addresses()});

        // The handshakes that waited went on to the listener, whose answer reaches FFmpeg.
        QTRY_VERIFY_WITH_TIMEOUT(!loop.listenerControl.isEmpty(), 5000);
        QCOMPARE(loop.listenerControl.first(), handshake(1));
        loop.fromListener(handshake(0xFFFFFFFF));
        QTRY_VERIFY_WITH_TIMEOUT(loop.sender->isConnected(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(loop.atCaller.contains(handshake(0xFFFFFFFF)), 5000);
        loop.stream(0, 300);
        QTRY_VERIFY_WITH_TIMEOUT(loop.arrived(0, 300), 5000);
    }

    // A receiver that refuses every REG2 for 10 s (it has no room for the links yet), then takes
    // them. Meanwhile each link asks again from a fresh socket about once a second, the refusal is
    // logged once per link and the group stands; once the receiver takes the links, each joins the
    // group with its next REG2 (so within a pass) and they carry the stream.
    void aReceiverRefusingLinksForAWhile_data()
    {
        QTest::addColumn<int>("links");
        QTest::newRow("two links") << 2;
        QTest::newRow("three links") << 3;
    }

    void aReceiverRefusingLinksForAWhile()
    {
        QFETCH(int, links);
        Loopback loop;
        loop.networks << PcNetwork{QStringLiteral("Ethernet"), kThird, false, QStringLiteral("lo")};
        loop.networks = loop.networks.mid(0, links);
        loop.receiver.setRefuseReg2(true);
        loop.start();
        QTRY_VERIFY_WITH_TIMEOUT(loop.sender->isRegistered(), 5000);
        QElapsedTimer refusing;
        refusing.start();
        QTest::qWait(10000);
        const auto heard = [&loop](quint16 type) {
            QList<int> counts;
            for (const PcNetwork &network : std::as_const(loop.networks))
                counts << loop.receiver.heard(type, network.address);
            return counts;
        };
        const QList<int> refused = heard(SrtlaPacket::kReg2);
        loop.receiver.setRefuseReg2(false);
        const qint64 refusedMs = refusing.elapsed();
        const auto reg1s = [&heard] {
            const QList<int> counts = heard(SrtlaPacket::kReg1);
            return std::accumulate(counts.cbegin(), counts.cend(), 0);
        };
        const auto listed = [](const QList<int> &counts) {
            QStringList texts;
            for (const int count : counts)
                texts << QString::number(count);
            return texts.join('/');
        };
        qInfo("%lld ms of refusals: REG2s per link %s, REG1s %d", refusedMs, qPrintable(listed(refused)), reg1s());
        // One REG2 when the group was registered, then at most one a pass, and one to spare for
        // where the measured time's edges fall; a late pass makes fewer, never more.
        for (const int count : refused)
            QVERIFY2(count >= 2 && count <= refusedMs / 1000 + 3, qPrintable(listed(refused)));
        QCOMPARE(reg1s(), 1);
        QStringList expected;
        for (const PcNetwork &network : std::as_const(loop.networks))
            expected << QStringLiteral("bonding: %1 refused, registering from a new port").arg(network.name);
        QStringList logged = loop.log.filter("refused");
        logged.sort();
        expected.sort();
        QCOMPARE(logged, expected);

        QTRY_COMPARE_WITH_TIMEOUT(loop.log.filter(" connected").size(), links, 10000);
        // Each link joined with the REG2 of the next pass, or with one still on its way.
        QList<int> toJoin = heard(SrtlaPacket::kReg2);
        for (int i = 0; i < links; ++i)
            toJoin[i] -= refused[i];
        qInfo("REG2s to join once taken: %s", qPrintable(listed(toJoin)));
        for (const int count : toJoin)
            QVERIFY2(count >= 1 && count <= 2, qPrintable(listed(toJoin)));
        QCOMPARE(loop.log.count("bonding: group registered"), 1);
        QCOMPARE(reg1s(), 1);
        QCOMPARE(loop.receiver.memberships(), QList<QSet<QHostAddress>>{loop.addresses()});
        loop.connectSrt();
        loop.stream(0, 300);
        QTRY_VERIFY_WITH_TIMEOUT(loop.arrived(0, 300), 5000);
    }

    void aLinkGoneAndBack()
    {
        Loopback loop;
        loop.start();
        loop.connectSrt();
        // The phone's network goes away: its link closes, the stream stays on Wi-Fi.
        const PcNetwork phone = loop.networks.takeLast();
        QTRY_VERIFY_WITH_TIMEOUT(loop.log.contains("bonding: Phone (USB) gone"), 5000);
        const qint64 secondBefore = loop.receiver.dataFrom(kSecond);
        loop.stream(0, 300);
        QTRY_VERIFY_WITH_TIMEOUT(loop.arrived(0, 300), 5000);
        QCOMPARE(loop.receiver.dataFrom(kSecond), secondBefore);

        // It comes back: a new link joins the group and carries its share again.
        loop.networks.append(phone);
        QTRY_COMPARE_WITH_TIMEOUT(loop.log.filter("Phone (USB) connected").size(), 2, 5000);
        loop.stream(300, 600);
        QTRY_VERIFY_WITH_TIMEOUT(loop.arrived(300, 600), 5000);
        QVERIFY(loop.receiver.dataFrom(kSecond) > secondBefore);

        // Silent for a while (nothing gets through), then heard again.
        loop.receiver.impair(kSecond, {.blackhole = true});
        QTRY_VERIFY_WITH_TIMEOUT(loop.log.contains("bonding: Phone (USB) silent"), 8000);
        loop.receiver.impair(kSecond, {});
        QTRY_COMPARE_WITH_TIMEOUT(loop.log.filter("Phone (USB) connected").size(), 3, 5000);
        QCOMPARE(loop.log.filter("silent").size(), 1);
    }

    void aLinkThatCantBeTiedToItsInterface()
    {
        Loopback loop;
        loop.networks[1].interfaceName = QStringLiteral("nosuch0");
        loop.start();
        QVERIFY(!loop.log.filter(QRegularExpression("^bonding: Phone \\(USB\\) not tied to nosuch0 \\(.+\\): its packets "
                                                    "leave as the routing table says$"))
                     .isEmpty());
        loop.connectSrt();
        QTRY_VERIFY_WITH_TIMEOUT(loop.up(1), 5000);
    }
};

QTEST_GUILESS_MAIN(TestBondingLoopback)
#include "test_bonding_loopback.moc"
