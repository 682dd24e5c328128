// Registering the links as one group at the relay's receiver, keeping them alive, and what the
// sender passes back to FFmpeg.
#include "sender_rig.h"

#include <QTest>

using namespace beamup;
using namespace beamup::test;

class TestSrtlaRegistration : public QObject {
    Q_OBJECT

private slots:
    void firstRegistration()
    {
        SenderRig rig;
        rig.start();
        const QByteArray own = rig.sender->group();
        QCOMPARE(rig.socket(0)->countSent(kReg1), 1);
        QCOMPARE(rig.socket(1)->countSent(kReg1), 0);
        QCOMPARE(rig.toRelay(0).first(), typed(kReg1, own));
        QCOMPARE(rig.log, (QStringList{"bonding: Wi-Fi joined", "bonding: Phone (USB) joined", "bonding: listening"}));

        const QByteArray accepted = rig.accepted();
        rig.fromRelay(0, typed(kReg2, accepted) + QByteArray(5, 'x'));
        QVERIFY(rig.sender->isRegistered());
        QCOMPARE(rig.sender->group(), accepted);
        QCOMPARE(rig.toRelay(0).last(), typed(kReg2, accepted));
        QCOMPARE(rig.toRelay(1).last(), typed(kReg2, accepted));
        QVERIFY(rig.log.contains("bonding: group registered"));
        // A REG2 is no sign of the link itself.
        QCOMPARE(rig.link(0).lastHeard, 0);

        rig.fromRelay(0, typed(kReg3));
        rig.fromRelay(1, typed(kReg3));
        QCOMPARE(rig.log.filter(" connected"), (QStringList{"bonding: Wi-Fi connected", "bonding: Phone (USB) connected"}));
        QVERIFY(rig.link(0).alive(2) && rig.link(1).alive(2));
        QCOMPARE(rig.link(1).window, SrtlaLink::kFirstWindow);
    }

    void everyStartDrawsANewGroup()
    {
        SenderRig one;
        one.start();
        SenderRig two;
        two.start();
        QCOMPARE(one.sender->group().size(), 256);
        QVERIFY(one.sender->group() != two.sender->group());
        QVERIFY(one.sender->group() != QByteArray(256, '\0'));
    }

    void rejectedReg2_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<int>("on");
        QTest::addColumn<int>("fromPort");
        QTest::newRow("other first half") << "wrong half" << 0 << 5000;
        QTest::newRow("257 bytes") << "short" << 0 << 5000;
        QTest::newRow("on the other link") << "right" << 1 << 5000;
        QTest::newRow("from another port") << "right" << 0 << 5001;
    }

    void rejectedReg2()
    {
        QFETCH(QString, shape);
        QFETCH(int, on);
        QFETCH(int, fromPort);
        SenderRig rig;
        rig.start();
        QByteArray reg2 = typed(kReg2, rig.accepted());
        if (shape == "wrong half")
            reg2[60] = char(reg2[60] ^ 1);
        else if (shape == "short")
            reg2.chop(1);
        rig.socket(on)->deliver(reg2, {rig.relay.address, quint16(fromPort)});
        QVERIFY(!rig.sender->isRegistered());
        QCOMPARE(rig.link(on).lastHeard, 0);
        QVERIFY(!rig.log.contains("bonding: group registered"));

        // The REG1 is given up after 4 s, and the next goes to the link after the one tried.
        rig.advance(4000);
        QCOMPARE(rig.socket(1)->countSent(kReg1), 0);
        rig.advance(1000);
        QCOMPARE(rig.socket(0)->countSent(kReg1), 1);
        QCOMPARE(rig.socket(1)->countSent(kReg1), 1);
    }

    // A dead first link doesn't keep the others from registering: REG1 goes round the links
    // that aren't alive.
    void reg1GoesRoundTheSilentLinks()
    {
        SenderRig rig;
        rig.networks << network("Ethernet", "127.0.0.4");
        rig.start();
        QStringList order;
        for (int round = 0; round < 4; ++round) {
            for (int i = 0; i < 3; ++i) {
                if (rig.socket(i)->countSent(kReg1))
                    order << rig.networks[i].name;
                rig.socket(i)->sent.clear();
            }
            rig.advance(5000);
        }
        QCOMPARE(order, (QStringList{"Wi-Fi", "Phone (USB)", "Ethernet", "Wi-Fi"}));
    }

    void registersOverTheSecondLinkWhenTheFirstIsDead()
    {
        SenderRig rig;
        rig.start();
        rig.advance(5000);
        QCOMPARE(rig.socket(1)->countSent(kReg1), 1);
        rig.fromRelay(1, typed(kReg2, rig.accepted()));
        rig.fromRelay(1, typed(kReg3));
        QVERIFY(rig.sender->isRegistered());
        rig.socket(0)->sent.clear();
        // The dead link is asked to join once a second.
        rig.advance(3000);
        QCOMPARE(rig.socket(0)->countSent(kReg2), 3);
        QCOMPARE(rig.socket(0)->countSent(kReg1), 0);
        rig.fromFfmpeg(handshake(1));
        rig.fromRelay(1, handshake(0xFFFFFFFF));
        rig.fromFfmpeg(dataPacket(1));
        QCOMPARE(rig.dataTo(1), QList<qint32>{1});
        QVERIFY(rig.dataTo(0).isEmpty());
    }

    // The receiver doesn't know the group: REG_NGP for a packet of it, REG_ERR refusing a REG2.
    // Only when every link is silent and no REG1 waits does the sender register anew.
    void groupUnknown_data()
    {
        QTest::addColumn<quint16>("type");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("startsAgain");
        QTest::newRow("REG_NGP, a link is alive") << kRegNgp << "alive" << false;
        QTest::newRow("REG_NGP, a REG1 waits") << kRegNgp << "waiting" << false;
        QTest::newRow("REG_NGP, every link silent") << kRegNgp << "silent" << true;
        QTest::newRow("REG_ERR, a link is alive") << kRegErr << "alive" << false;
        QTest::newRow("REG_ERR, a REG1 waits on the other link") << kRegErr << "waiting" << false;
        QTest::newRow("REG_ERR, every link silent") << kRegErr << "silent" << true;
    }

    void groupUnknown()
    {
        QFETCH(quint16, type);
        QFETCH(QString, state);
        QFETCH(bool, startsAgain);
        SenderRig rig;
        rig.start();
        if (state != "waiting")
            rig.registerGroup();
        if (state == "silent") {
            rig.advance(6000);
            QVERIFY(!rig.link(0).alive(6001) && !rig.link(1).alive(6001));
        }
        rig.clearSent();
        const qint64 heard = rig.link(1).lastHeard;
        rig.fromRelay(1, typed(type));
        QCOMPARE(rig.link(1).lastHeard, heard);
        QCOMPARE(rig.socket(1)->countSent(kReg1), startsAgain ? 1 : 0);
        QCOMPARE(rig.socket(0)->countSent(kReg1), 0);
        QCOMPARE(rig.sender->isRegistered(), state == "alive" || (state == "silent" && !startsAgain));
        if (startsAgain) {
            // The receiver takes the group again: every link joins it anew.
            rig.registerGroup(1);
            QVERIFY(rig.link(0).alive(6002) && rig.link(1).alive(6002));
        }
    }

    // The answer to a REG1 went astray, and the receiver refuses the next REG1 from the same
    // address and port while it holds the group that REG1 made. The refusal is no sign of life:
    // nothing goes over the link. The next pass sends REG1 from a freshly bound socket on the
    // same network, whichever link would have been next, and the receiver's answer to it
    // registers the group.
    void refusedReg1GoesFromAFreshSocket_data()
    {
        QTest::addColumn<int>("links");
        QTest::newRow("one link") << 1;
        QTest::newRow("two links") << 2;
    }

    void refusedReg1GoesFromAFreshSocket()
    {
        QFETCH(int, links);
        SenderRig rig;
        rig.networks = rig.networks.mid(0, links);
        rig.start();
        const QPointer<FakeUdpSocket> first = rig.socket(0);
        // The answer is lost; the pass more than 4 s later gives the REG1 up.
        rig.advance(5000);
        if (links == 2) {
            QCOMPARE(rig.socket(1)->countSent(kReg1), 1);
            rig.advance(5000);
        }
        QCOMPARE(first->countSent(kReg1), 2);
        rig.clearSent();
        rig.fromRelay(0, typed(kRegErr));
        QCOMPARE(rig.link(0).lastHeard, 0);
        rig.fromFfmpeg(handshake(1));
        QCOMPARE(rig.sender->pending(), 1);
        QVERIFY(first->sent.isEmpty());

        rig.advance(1000);
        QVERIFY(!first);
        FakeUdpSocket *fresh = rig.socket(0);
        QCOMPARE(fresh->countSent(kReg1), 1);
        if (links == 2)
            QCOMPARE(rig.socket(1)->countSent(kReg1), 0);
        QVERIFY(rig.log.contains("bonding: Wi-Fi refused, registering from a new port"));
        rig.registerGroup();
        QCOMPARE(fresh->countSent(kReg2), 1);
        // The handshake that waited goes out over the link that joined.
        QCOMPARE(fresh->countSent(0x8000), 1);
    }

    void keepalivesAndRoundTrips()
    {
        SenderRig rig;
        rig.start();
        rig.registerGroup();
        rig.clearSent();
        rig.advance(1000);
        QCOMPARE(rig.socket(0)->countSent(kKeepalive), 1);
        QCOMPARE(rig.socket(1)->countSent(kKeepalive), 1);
        rig.advance(30);
        rig.fromRelay(0, typed(kKeepalive));
        QCOMPARE(rig.link(0).rtts, std::deque<int>{30});
        // An echo that no keepalive waits for adds nothing.
        rig.fromRelay(0, typed(kKeepalive));
        QCOMPARE(rig.link(0).rtts.size(), size_t(1));
        // Link 2's keepalive waits for its echo: none again until 3 s have gone by.
        rig.advance(2970);
        QCOMPARE(rig.socket(1)->countSent(kKeepalive), 1);
        rig.fromRelay(1, srtAck(0));
        rig.advance(1000);
        QCOMPARE(rig.socket(1)->countSent(kKeepalive), 2);
        // Ten samples at most, newest last.
        for (int i = 1; i <= 11; ++i) {
            rig.advance(1000);
            rig.fromRelay(0, typed(kKeepalive));
        }
        QCOMPARE(rig.link(0).rtts.size(), size_t(10));
        QCOMPARE(rig.sender->linkStats().first().toMap().value("rttMs").toInt(), 0);
        QVERIFY(!rig.sender->linkStats().last().toMap().contains("rttMs"));
    }

    void firstPacketAfterSilence_data()
    {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<bool>("heard");
        QTest::addColumn<int>("window");
        QTest::newRow("SRT ACK") << srtAck(0) << true << 1000;
        QTest::newRow("keepalive echo") << typed(kKeepalive) << true << 1000;
        QTest::newRow("SRTLA ACK") << srtlaAck({}) << true << 1000;
        QTest::newRow("REG3") << typed(kReg3) << true << 20000;
        QTest::newRow("REG_NGP") << typed(kRegNgp) << false << 20000;
        QTest::newRow("REG_ERR") << typed(kRegErr) << false << 20000;
        QTest::newRow("REG2 not asked for") << typed(kReg2, QByteArray(256, 'x')) << false << 20000;
    }

    void firstPacketAfterSilence()
    {
        QFETCH(QByteArray, packet);
        QFETCH(bool, heard);
        QFETCH(int, window);
        SenderRig rig;
        rig.start();
        // The second link has never been heard and still has its first window.
        rig.advance(10);
        rig.fromRelay(1, packet);
        QCOMPARE(rig.link(1).lastHeard, heard ? 11 : 0);
        QCOMPARE(rig.link(1).window, window);
    }

    void silenceAndReturn()
    {
        SenderRig rig;
        rig.start();
        // A link heard in the sender's first millisecond (time 1) would read as one whose send
        // failed, which goes silent without a word.
        rig.advance(10);
        rig.registerGroup();
        rig.connectSrt();
        rig.clearSent();
        for (int second = 1; second <= 8; ++second) {
            rig.advance(1000);
            rig.fromRelay(0, typed(kKeepalive));
        }
        QCOMPARE(rig.log.filter("silent"), QStringList{"bonding: Phone (USB) silent"});
        QVERIFY(rig.sender->linkStats().last().toMap().value("up") == false);
        QVERIFY(rig.socket(1)->countSent(kReg2) >= 4);
        QCOMPARE(rig.link(1).window, SrtlaLink::kLeastWindow);

        rig.fromRelay(1, typed(kReg3));
        QCOMPARE(rig.log.filter("Phone (USB) connected").size(), 2);
        QCOMPARE(rig.link(1).window, SrtlaLink::kFirstWindow);
        QVERIFY(rig.sender->linkStats().last().toMap().value("up") == true);
    }

    void passOn_data()
    {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("passed");
        QTest::newRow("handshake, not connected") << handshake(1) << false << true;
        QTest::newRow("short handshake") << handshake(0xFFFFFFFF, 39) << false << true;
        QTest::newRow("ACK, not connected") << srtAck(5) << false << false;
        QTest::newRow("ACK, connected") << srtAck(5) << true << true;
        QTest::newRow("short ACK, connected") << srtAck(5).left(19) << true << true;
        QTest::newRow("SRT keepalive, not connected") << QByteArray::fromHex("80010000") << false << false;
        QTest::newRow("SRT keepalive, connected") << QByteArray::fromHex("80010000") << true << true;
        QTest::newRow("data, connected") << dataPacket(9, 100) << true << true;
        QTest::newRow("unnamed SRTLA type, connected") << QByteArray::fromHex("93000000") << true << true;
        QTest::newRow("NAK") << nakHeader() << true << false;
        QTest::newRow("keepalive echo") << typed(kKeepalive) << true << false;
        QTest::newRow("SRTLA ACK") << srtlaAck({5}) << true << false;
        QTest::newRow("REG3") << typed(kReg3) << true << false;
    }

    void passOn()
    {
        QFETCH(QByteArray, packet);
        QFETCH(bool, connected);
        QFETCH(bool, passed);
        SenderRig rig;
        rig.start();
        rig.registerGroup();
        if (connected)
            rig.connectSrt();
        else
            rig.fromFfmpeg(handshake(1));
        rig.clearSent();
        rig.fromRelay(1, packet);
        QCOMPARE(rig.toFfmpeg(), passed ? QList<QByteArray>{packet} : QList<QByteArray>{});
        QCOMPARE(rig.sender->isConnected(), connected);
    }

    void nothingReachesFfmpegBeforeItsFirstPacket()
    {
        SenderRig rig;
        rig.start();
        rig.registerGroup();
        rig.fromRelay(0, handshake(0xFFFFFFFF));
        QVERIFY(rig.sender->isConnected());
        QVERIFY(rig.local()->sent.isEmpty());
    }

    void inductionStartsTheConnectionAgain()
    {
        SenderRig rig;
        rig.start();
        rig.fromFfmpeg(handshake(1));
        QCOMPARE(rig.log.last(), "bonding: handshake out over no link yet");
        rig.registerGroup();
        rig.fromRelay(1, handshake(1));
        QCOMPARE(rig.log.last(), "bonding: handshake back over Phone (USB)");
        rig.fromRelay(1, handshake(0xFFFFFFFF));
        QVERIFY(rig.sender->isConnected());
        rig.fromFfmpeg(handshake(1));
        QVERIFY(!rig.sender->isConnected());
        QCOMPARE(rig.log.last(), "bonding: handshake out over Wi-Fi");
    }

    void stopClosesEverything()
    {
        SenderRig rig;
        rig.startConnected();
        rig.sender->stop();
        QCOMPARE(rig.log.last(), "bonding: stopped");
        QVERIFY(!rig.local());
        QVERIFY(!rig.socket(0) && !rig.socket(1));
        QVERIFY(rig.sender->links().empty());
        QCOMPARE(rig.clock.activeTimers(), 0);
        rig.advance(5000);
        QCOMPARE(rig.log.last(), "bonding: stopped");
    }
};

QTEST_GUILESS_MAIN(TestSrtlaRegistration)
#include "test_srtla_registration.moc"
