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

    // The receiver doesn't know the group. Only when every link is silent and no REG1 waits does
    // the sender register anew, at once unless a REG1 went out within the last pass.
    void groupUnknown_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("atOnce");
        QTest::addColumn<bool>("startsAgain");
        QTest::newRow("a link is alive") << "alive" << false << false;
        QTest::newRow("a REG1 waits") << "waiting" << false << false;
        QTest::newRow("every link silent") << "silent" << true << true;
        QTest::newRow("every link silent, right after registering") << "just registered" << false << true;
    }

    void groupUnknown()
    {
        QFETCH(QString, state);
        QFETCH(bool, atOnce);
        QFETCH(bool, startsAgain);
        SenderRig rig;
        rig.start();
        rig.advance(10);
        if (state == "alive" || state == "silent")
            rig.registerGroup();
        if (state == "silent") {
            rig.advance(6000);
            QVERIFY(!rig.link(0).alive(6011) && !rig.link(1).alive(6011));
        }
        if (state == "just registered")
            rig.fromRelay(0, typed(kReg2, rig.accepted()));
        rig.clearSent();
        const qint64 heard = rig.link(1).lastHeard;
        rig.fromRelay(1, typed(kRegNgp));
        QCOMPARE(rig.link(1).lastHeard, heard);
        QCOMPARE(rig.socket(1)->countSent(kReg1), atOnce ? 1 : 0);
        QCOMPARE(rig.socket(0)->countSent(kReg1), 0);
        QCOMPARE(rig.sender->isRegistered(), !startsAgain && state != "waiting");
        if (!startsAgain)
            return;
        // Otherwise the next pass sends it.
        rig.advance(1000);
        QCOMPARE(rig.socket(0)->countSent(kReg1) + rig.socket(1)->countSent(kReg1), 1);
        // The receiver takes the group again: every link joins it anew.
        const int asked = rig.socket(0)->countSent(kReg1) ? 0 : 1;
        rig.registerGroup(asked);
        QVERIFY(rig.link(0).alive(rig.clock.elapsed().count()) && rig.link(1).alive(rig.clock.elapsed().count()));
    }

    // A REG3 answers the REG2 a link sent to join the group: one that answers no REG2 of the
    // current registration, or comes after the group was given up, neither makes the link work
    // nor sends it what waits.
    void reg3CountsForTheCurrentGroup_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("taken");
        QTest::newRow("asked to join the group") << "asked" << true;
        QTest::newRow("not asked") << "not asked" << false;
        QTest::newRow("asked to join a group given up") << "given up" << false;
    }

    void reg3CountsForTheCurrentGroup()
    {
        QFETCH(QString, state);
        QFETCH(bool, taken);
        SenderRig rig;
        rig.start();
        rig.advance(10);
        rig.fromFfmpeg(handshake(1));
        if (state != "not asked")
            rig.fromRelay(0, typed(kReg2, rig.accepted()));
        if (state == "given up") {
            rig.fromRelay(0, typed(kRegNgp));
            QVERIFY(!rig.sender->isRegistered());
        }
        rig.fromRelay(1, typed(kReg3));
        QCOMPARE(rig.link(1).alive(11), taken);
        QCOMPARE(rig.log.contains("bonding: Phone (USB) connected"), taken);
        QCOMPARE(rig.sender->pending(), taken ? 0 : 1);
        QCOMPARE(rig.socket(1)->countSent(0x8000), taken ? 1 : 0);
    }

    // The receiver refuses a link's REG2 (REG_ERR): it still holds the link's address for the
    // group of a REG1 whose answer went astray, or has no room for the link yet. Whether the
    // refusal comes before or after the other link's REG3, or while every link is silent, the
    // sender keeps its group and sends nothing at once; the next pass asks again for the refused
    // link to join the same group, from a fresh socket.
    void refusedReg2KeepsTheGroup_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("before the other link's REG3") << "before";
        QTest::newRow("after the other link's REG3") << "after";
        QTest::newRow("while every link is silent") << "silent";
    }

    void refusedReg2KeepsTheGroup()
    {
        QFETCH(QString, when);
        SenderRig rig;
        rig.start();
        rig.advance(10);
        rig.fromRelay(0, typed(kReg2, rig.accepted()));
        QVERIFY(rig.sender->isRegistered());
        const QByteArray group = rig.sender->group();
        if (when == "silent")
            rig.advance(6000);
        rig.clearSent();
        const QPointer<FakeUdpSocket> refused = rig.socket(0);
        if (when == "after")
            rig.fromRelay(1, typed(kReg3));
        rig.fromRelay(0, typed(kRegErr));
        if (when == "before")
            rig.fromRelay(1, typed(kReg3));
        QVERIFY(rig.sender->isRegistered());
        QCOMPARE(rig.sender->group(), group);
        QCOMPARE(rig.link(0).lastHeard, 0);
        QVERIFY(refused->sent.isEmpty());
        QCOMPARE(rig.socket(1)->countSent(kReg1), 0);
        QCOMPARE(rig.link(1).alive(rig.clock.elapsed().count() + 1), when != "silent");

        rig.advance(1000);
        QVERIFY(!refused);
        QCOMPARE(rig.toRelay(0), QList<QByteArray>{typed(kReg2, group)});
        QCOMPARE(rig.log.filter("refused"), QStringList{"bonding: Wi-Fi refused, registering from a new port"});
        rig.fromRelay(0, typed(kReg3));
        QVERIFY(rig.link(0).alive(rig.clock.elapsed().count() + 1));
        QCOMPARE(rig.log.count("bonding: group registered"), 1);
        QCOMPARE(rig.socket(0)->countSent(kReg1) + rig.socket(1)->countSent(kReg1), 0);
    }

    // A receiver that turns every REG2 away for 10 s, refusing it (REG_ERR) or not knowing its
    // group (REG_NGP), and then takes the links. Meanwhile each link sends at most one REG1 and
    // one REG2 a second, and a refusal is logged once; once the receiver takes them, the links
    // join within a second.
    void aReceiverTurningLinksAway_data()
    {
        QTest::addColumn<quint16>("answer");
        QTest::newRow("refusing") << kRegErr;
        QTest::newRow("not knowing the group") << kRegNgp;
    }

    void aReceiverTurningLinksAway()
    {
        QFETCH(quint16, answer);
        constexpr qint64 kTurnedAwayUntil = 10000;
        SenderRig rig;
        rig.start();
        // When each registration step went out, by link and type.
        QHash<QPair<int, quint16>, QList<qint64>> steps;
        qint64 joined[2] = {0, 0};
        // Answers what the links sent, and what the sender sends in answer, until it sends no
        // more; false when it goes on answering at once without end.
        const auto answerAll = [&] {
            for (int round = 0; round < 20; ++round) {
                bool more = false;
                const qint64 now = rig.clock.elapsed().count() + 1;
                for (int i = 0; i < 2; ++i) {
                    const QList<QByteArray> out = rig.toRelay(i);
                    rig.socket(i)->sent.clear();
                    for (const QByteArray &packet : out) {
                        const quint16 type = SrtlaPacket::type(packet);
                        if (type != kReg1 && type != kReg2)
                            continue;
                        more = true;
                        steps[{i, type}].append(now);
                        if (type == kReg1) {
                            rig.fromRelay(i, typed(kReg2, packet.mid(2, SrtlaPacket::kGroupHalf) + QByteArray(128, 'r')));
                        } else if (now < kTurnedAwayUntil) {
                            rig.fromRelay(i, typed(answer));
                        } else {
                            rig.fromRelay(i, typed(kReg3));
                            joined[i] = joined[i] ? joined[i] : now;
                        }
                    }
                }
                if (!more)
                    return true;
            }
            return false;
        };
        QVERIFY2(answerAll(), "registration steps without a pause");
        while (rig.clock.elapsed().count() < kTurnedAwayUntil + 3000) {
            rig.advance(100);
            QVERIFY2(answerAll(), "registration steps without a pause");
        }

        for (auto step = steps.cbegin(); step != steps.cend(); ++step) {
            for (qsizetype i = 1; i < step->size(); ++i)
                QVERIFY2(step->at(i) - step->at(i - 1) >= 1000,
                         qPrintable(QStringLiteral("link %1, type %2: %3 ms apart")
                                        .arg(step.key().first)
                                        .arg(step.key().second, 0, 16)
                                        .arg(step->at(i) - step->at(i - 1))));
        }
        for (int i = 0; i < 2; ++i) {
            QVERIFY(steps.value({i, kReg2}).size() >= kTurnedAwayUntil / 1000);
            QVERIFY2(joined[i] >= kTurnedAwayUntil && joined[i] - kTurnedAwayUntil <= 1000, qPrintable(QString::number(joined[i])));
            QVERIFY(rig.link(i).alive(rig.clock.elapsed().count() + 1));
        }
        if (answer == kRegErr) {
            // The group stands all along; each link asks to join it again from a fresh socket.
            QCOMPARE(steps.value({0, kReg1}).size() + steps.value({1, kReg1}).size(), 1);
            QCOMPARE(rig.log.count("bonding: group registered"), 1);
            QCOMPARE(rig.log.filter("refused"), (QStringList{"bonding: Wi-Fi refused, registering from a new port",
                                                             "bonding: Phone (USB) refused, registering from a new port"}));
        } else {
            // A new registration a second at most.
            QList<qint64> reg1s = steps.value({0, kReg1}) + steps.value({1, kReg1});
            std::ranges::sort(reg1s);
            for (qsizetype i = 1; i < reg1s.size(); ++i)
                QVERIFY(reg1s[i] - reg1s[i - 1] >= 1000);
            QVERIFY(rig.log.count("bonding: group registered") <= kTurnedAwayUntil / 1000 + 2);
            QVERIFY(rig.log.filter("refused").isEmpty());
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
