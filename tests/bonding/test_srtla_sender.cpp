// The bonding sender's links: choosing a link for each packet, the logs of packets in flight,
// acknowledgements and losses, the send queues, the networks coming and going, and what reaches
// FFmpeg.
#include "sender_rig.h"

#include <QCoroSignal>
#include <QTest>

using namespace beamup;
using namespace beamup::test;

namespace {

// Builds the inclusive list from..to, so range(10, 14) gives five numbers; when from is greater
// than to the loop never runs and the list is empty.
QList<qint32> range(qint32 from, qint32 to)
{
    QList<qint32> numbers;
    for (qint32 n = from; n <= to; ++n)
        numbers << n;
    return numbers;
}

// Room enough that no link fills up in a test that isn't about room.
void roomy(SenderRig &rig)
{
    // Only the links that exist at the call are changed; a link made by a later rescan keeps its
    // own limit.
    for (const auto &link : rig.sender->links())
        link->limit = 600;
}

// Exists only for its signal: a coroutine awaits opened() and stays suspended until the test emits
// it, which lets a rescan be held midway.
class Gate : public QObject {
    Q_OBJECT

signals:
    void opened();
};

} // namespace

class TestSrtlaSender : public QObject {
    Q_OBJECT

private slots:
    // ---- The logs of packets in flight ----

    void srtAckClearsWhatLiesBehind_data()
    {
        QTest::addColumn<quint32>("slot");
        QTest::addColumn<bool>("cleared");
        // Acknowledged: 5 (every packet before it has arrived).
        QTest::newRow("just behind") << 4u << true;
        // Masked to 31 bits, this is 1073741830: 2^30 - 1 behind 5, the farthest an ACK of 5 still
        // clears.
        QTest::newRow("2^30 - 1 behind") << ((5u - ((1u << 30) - 1)) & 0x7FFFFFFF) << true;
        // One step farther: exactly 2^30 behind is treated as not behind, so the slot survives.
        QTest::newRow("2^30 behind") << ((5u - (1u << 30)) & 0x7FFFFFFF) << false;
        QTest::newRow("itself") << 5u << false;
        QTest::newRow("ahead") << 6u << false;
        // 2^30 ahead is also 2^30 behind around the 31-bit wrap, the same borderline case as
        // above, and it is kept.
        QTest::newRow("2^30 ahead") << 5u + (1u << 30) << false;
        // One past 2^30 ahead is 2^31 - (2^30 + 1) = 2^30 - 1 behind once the count wraps, so it
        // is cleared.
        QTest::newRow("2^30 + 1 ahead") << 5u + (1u << 30) + 1 << true;
    }

    void srtAckClearsWhatLiesBehind()
    {
        QFETCH(quint32, slot);
        QFETCH(bool, cleared);
        SrtlaLink link(network("Wi-Fi", "127.0.0.2"), std::make_unique<FakeUdpSocket>(QHostAddress("127.0.0.2"), 1), 1);
        // The same slot is noted twice, so a clearing ACK must count and remove both entries and
        // an ignored one must leave both.
        link.note(qint32(slot));
        link.note(qint32(slot));
        QCOMPARE(link.clearAckedBy(5), cleared ? 2 : 0);
        QCOMPARE(link.inFlight, cleared ? 0 : 2);
    }

    void aLogHas1024Slots()
    {
        SrtlaLink link(network("Wi-Fi", "127.0.0.2"), std::make_unique<FakeUdpSocket>(QHostAddress("127.0.0.2"), 1), 1);
        // 1030 notes into 1024 slots: numbers 0..5 are overwritten by 1024..1029, leaving 6..1029
        // in the log.
        for (qint32 n = 0; n < 1030; ++n)
            link.note(n);
        // Overwritten slots still count until an ACK counts again.
        QCOMPARE(link.inFlight, 1030);
        QCOMPARE(link.peak, 1030);
        // Slot 5 now holds 1029, so 5 is no longer found.
        QVERIFY(!link.take(5));
        QVERIFY(link.take(1029));
        // The log holds 6..1029, 1024 entries, minus 1029 just taken: 1023, and inFlight is then
        // set from that recount rather than from the running 1030.
        QCOMPARE(link.clearAckedBy(2000), 1023);
        QCOMPARE(link.inFlight, 0);
    }

    // A number sent twice over one link is in its log twice, and taken twice.
    void aNumberLoggedTwice()
    {
        SrtlaLink link(network("Wi-Fi", "127.0.0.2"), std::make_unique<FakeUdpSocket>(QHostAddress("127.0.0.2"), 1), 1);
        link.note(7);
        link.note(8);
        link.note(7);
        QVERIFY(link.take(7));
        QVERIFY(link.take(7));
        QVERIFY(!link.take(7));
        QVERIFY(link.take(8));
        link.note(9);
        // After 7, 7 and 8 are taken, only 9 is left, so the ACK of 10 clears exactly one entry
        // and 9 cannot be taken afterwards.
        QCOMPARE(link.clearAckedBy(10), 1);
        QVERIFY(!link.take(9));
    }

    void srtAckClearsEveryLink()
    {
        SenderRig rig;
        rig.startConnected();
        rig.link(0).note(3);
        rig.link(1).note(4);
        rig.link(1).note(9);
        // Arriving on link 1, the ACK clears 3 on link 0 and 4 on link 1 but keeps 9, so it acts
        // as 5 on every link; it is also passed to FFmpeg once.
        rig.fromRelay(1, srtAck(0x80000005));
        QCOMPARE(rig.link(0).inFlight, 0);
        QCOMPARE(rig.link(0).delivered, 1);
        QCOMPARE(rig.link(1).inFlight, 1);
        QCOMPARE(rig.link(1).delivered, 1);
        QCOMPARE(rig.toFfmpeg().size(), 1);
    }

    void srtlaAckRaisesWindows_data()
    {
        QTest::addColumn<int>("inFlight");
        QTest::addColumn<int>("window");
        QTest::addColumn<qint32>("number");
        QTest::addColumn<int>("firstWindow");
        QTest::addColumn<int>("otherWindow");
        QTest::addColumn<int>("inFlightAfter");
        // The first link holds 0..inFlight-1; the other link holds 7 as well.
        QTest::newRow("found, little in flight") << 1 << 20000 << 0 << 20001 << 20001 << 0;
        // With 30 in flight against a window of 20000 the holder gains 30, not 1, and the number
        // leaves its log (30 to 29).
        QTest::newRow("found, more in flight than the window") << 30 << 20000 << 0 << 20030 << 20001 << 29;
        // 59990 raised past 60000 stops at 60000, the cap.
        QTest::newRow("window at its most") << 70 << 59990 << 0 << 60000 << 20001 << 69;
        // Both links hold 7, but only link 0's log loses it (10 to 9); link 1 keeps its one entry.
        QTest::newRow("first link first") << 10 << 20000 << 7 << 20001 << 20001 << 9;
        QTest::newRow("not found") << 3 << 20000 << 500 << 20001 << 20001 << 3;
        // A negative number stands for an ACK with no sequence number: windows still gain 1, no
        // log changes.
        QTest::newRow("no sequence number") << 3 << 20000 << -1 << 20001 << 20001 << 3;
    }

    void srtlaAckRaisesWindows()
    {
        QFETCH(int, inFlight);
        QFETCH(int, window);
        QFETCH(qint32, number);
        QFETCH(int, firstWindow);
        QFETCH(int, otherWindow);
        QFETCH(int, inFlightAfter);
        SenderRig rig;
        rig.startConnected();
        rig.link(0).window = window;
        for (qint32 n = 0; n < inFlight; ++n)
            rig.link(0).note(n);
        rig.link(1).note(7);
        rig.fromRelay(1, srtlaAck({number}));
        QCOMPARE(rig.link(0).window, firstWindow);
        QCOMPARE(rig.link(1).window, otherWindow);
        QCOMPARE(rig.link(0).inFlight, inFlightAfter);
        QCOMPARE(rig.link(1).inFlight, 1);
        // SRTLA ACKs stay between relay and sender; nothing reaches FFmpeg.
        QVERIFY(rig.toFfmpeg().isEmpty());
    }

    void srtlaAckRaisesOnlyHeardLinks()
    {
        SenderRig rig;
        rig.start();
        // Before the SRT connection, link 0 is expected at 1002 after an ACK of two numbers, while
        // link 1, never heard from, stays at 20000.
        rig.fromRelay(0, srtlaAck({1, 2}));
        QCOMPARE(rig.link(0).window, 1002);
        QCOMPARE(rig.link(1).window, 20000);
    }

    // ---- Losses ----

    void lossesAreBookedOnce()
    {
        SenderRig rig;
        rig.startConnected();
        roomy(rig);
        for (qint32 seq = 10; seq < 15; ++seq)
            rig.fromFfmpeg(dataPacket(seq));
        // With room to spare and fewer than the share's 33 packets, every data packet takes link
        // 0.
        QCOMPARE(rig.dataTo(0), range(10, 14));

        rig.fromRelay(1, nak({11, 12}));
        // The two numbers go on to FFmpeg as one range: 11 with the top bit set, then 12.
        QCOMPARE(rig.toFfmpeg(), QList{nakHeader() + be32(0x8000000B) + be32(12)});
        QCOMPARE(rig.link(0).lost, 2);
        // Each booked loss costs 100: two losses take 20000 to 19800.
        QCOMPARE(rig.link(0).window, 20000 - 200);
        // A NAK books losses but leaves the packets in the log, so all five still count in flight.
        QCOMPARE(rig.link(0).inFlight, 5);

        // Within 100 ms a number is reported once.
        rig.advance(50);
        rig.fromRelay(1, nak({11, 13}));
        QCOMPARE(rig.toFfmpeg().last(), nakHeader() + be32(13));
        // 11, 12 and 13 were all reported within the last 100 ms, so this NAK sends nothing and
        // the count stays at 2.
        rig.fromRelay(1, nak({11, 0x8000000C, 13}));
        QCOMPARE(rig.toFfmpeg().size(), 2);

        // Later it is passed on again, but costs the link nothing more.
        rig.advance(100);
        rig.fromRelay(1, nak({11}));
        QCOMPARE(rig.toFfmpeg().last(), nakHeader() + be32(11));
        // lost is 3 because 13 was booked at 50 ms; the resent 11 adds nothing, and the window
        // stays at 20000 - 300.
        QCOMPARE(rig.link(0).lost, 3);
        QCOMPARE(rig.link(0).window, 20000 - 300);

        // Three of five lost in this second.
        QCOMPARE(rig.sender->pressure().lossPct, 60);
    }

    void lossesKeepTheWindowAboveItsLeast()
    {
        SenderRig rig;
        rig.startConnected();
        rig.link(0).window = 1050;
        rig.link(0).note(4);
        rig.fromRelay(0, nak({4}));
        // One loss would take 1050 down to 950; the window is held at kLeastWindow instead.
        QCOMPARE(rig.link(0).window, SrtlaLink::kLeastWindow);
    }

    // Only packets a link still has in flight (or a loss already booked) can be lost: a loss list
    // is read as the numbers of those it names, in its order, each once, and never written out.
    void onlyWhatIsInFlightCanBeLost_data()
    {
        QTest::addColumn<QList<qint32>>("onFirst");
        QTest::addColumn<QList<qint32>>("onSecond");
        QTest::addColumn<QList<quint32>>("entries");
        QTest::addColumn<QByteArray>("reported"); // the NAK's entries for FFmpeg; empty: none sent
        QTest::addColumn<qint64>("booked");
        const QList<qint32> sent{10, 11, 12, 13, 14};
        // The range 0..100 covers all of 10..14, which go out as one range and cost five losses.
        QTest::newRow("a range over what is in flight") << sent << QList<qint32>{} << QList<quint32>{0x80000000, 100}
                                                        << be32(0x8000000A) + be32(14) << qint64(5);
        QTest::newRow("2^31 wide") << sent << QList<qint32>{} << QList<quint32>{0x80000000, 0x7FFFFFFF}
                                   << be32(0x8000000A) + be32(14) << qint64(5);
        // A range whose start comes after its end, 9..5, runs up over the wrap, and its first
        // numbers from 9 include 10..14.
        QTest::newRow("reversed") << sent << QList<qint32>{} << QList<quint32>{0x80000009, 5} << be32(0x8000000A) + be32(14) << qint64(5);
        // Only the first 1000 numbers of a range, 0..999 here, are looked at, so 1000 and 1001 are
        // not found and no NAK goes out.
        QTest::newRow("beyond a range's first 1000") << QList<qint32>{1000, 1001} << QList<qint32>{}
                                                     << QList<quint32>{0x80000000, 5000} << QByteArray() << qint64(0);
        QTest::newRow("nothing sent") << QList<qint32>{} << QList<qint32>{} << QList<quint32>{7, 0x80000000, 999}
                                      << QByteArray() << qint64(0);
        // 9 and 20 were never sent; 12 stands alone and the range 14..20 yields only 14, which is
        // written as a single number because it is one.
        QTest::newRow("numbers nobody sent are left out") << sent << QList<qint32>{} << QList<quint32>{9, 12, 0x8000000E, 20}
                                                          << be32(12) + be32(14) << qint64(2);
        // A range repeated in one NAK books each number once: two losses, one range reported.
        QTest::newRow("the same range again") << sent << QList<qint32>{}
                                              << QList<quint32>{0x8000000B, 12, 0x8000000B, 12, 0x8000000B, 12}
                                              << be32(0x8000000B) + be32(12) << qint64(2);
        // 13 is reported first where it was named, so the later range 10..14 is split around it
        // into 10..12 and 14.
        QTest::newRow("taken at its first place") << sent << QList<qint32>{} << QList<quint32>{13, 0x8000000A, 14}
                                                  << be32(13) + be32(0x8000000A) + be32(12) + be32(14) << qint64(5);
        // The range from 0x7FFFFFFE over the wrap to 1 finds 0x7FFFFFFF and 1 on link 0 and 0 on
        // link 1; 2 lies outside. The result is reported as the range 0x7FFFFFFF..1 and books
        // three losses across both links.
        QTest::newRow("both links, over the wrap") << QList<qint32>{0x7FFFFFFF, 1} << QList<qint32>{0, 2}
                                                   << QList<quint32>{0xFFFFFFFE, 1}
                                                   << be32(0xFFFFFFFF) + be32(1) << qint64(3);
    }

    void onlyWhatIsInFlightCanBeLost()
    {
        QFETCH(QList<qint32>, onFirst);
        QFETCH(QList<qint32>, onSecond);
        QFETCH(QList<quint32>, entries);
        QFETCH(QByteArray, reported);
        QFETCH(qint64, booked);
        SenderRig rig;
        rig.startConnected();
        for (const qint32 seq : onFirst)
            rig.link(0).note(seq);
        for (const qint32 seq : onSecond)
            rig.link(1).note(seq);
        rig.fromRelay(0, nak(entries));
        // An empty expected entry list means no NAK at all reaches FFmpeg, not a NAK with no
        // entries.
        QCOMPARE(rig.toFfmpeg(), reported.isEmpty() ? QList<QByteArray>{} : QList{nakHeader() + reported});
        QCOMPARE(rig.link(0).lost + rig.link(1).lost, booked);
    }

    void retransmissionsAvoidTheLosingLink()
    {
        SenderRig rig;
        rig.startConnected();
        roomy(rig);
        for (qint32 seq = 1; seq <= 5; ++seq)
            rig.fromFfmpeg(dataPacket(seq));
        // 77 was never sent, so only 3 is booked, against link 0.
        rig.fromRelay(0, nak({3, 77}));
        rig.fromFfmpeg(dataPacket(3));
        // The resent 3 avoids link 0, which lost it; link 1 logs it but its sent count stays at 0.
        QCOMPARE(rig.dataTo(1), QList<qint32>{3});
        QCOMPARE(rig.link(1).inFlight, 1);
        QCOMPARE(rig.link(1).sent, 0);
        // A number no link sent goes the usual way.
        rig.fromFfmpeg(dataPacket(77));
        QCOMPARE(rig.dataTo(0).last(), 77);

        // Reported again later: passed on and taken from the log, but it costs nothing more, and
        // the next retransmission still avoids the link that lost it first.
        const int window = rig.link(1).window;
        rig.advance(150);
        // This NAK arrives 150 ms later, past the 100 ms within which a number is reported once,
        // so 3 is passed on again.
        rig.fromRelay(0, nak({3}));
        QCOMPARE(rig.toFfmpeg().last(), nakHeader() + be32(3));
        QCOMPARE(rig.link(1).lost, 0);
        QCOMPARE(rig.link(1).window, window);
        QVERIFY(!rig.link(1).take(3));
        rig.fromFfmpeg(dataPacket(3));
        QCOMPARE(rig.dataTo(1), (QList<qint32>{3, 3}));
        // Eight data packets went out (the retransmissions count), one lost.
        QCOMPARE(rig.sender->pressure().lossPct, 12);
    }

    void aRetransmissionTakesTheOnlyLinkThereIs()
    {
        SenderRig rig;
        // With one network left, the retransmission below has no other link and goes back where it
        // was lost.
        rig.networks.removeLast();
        rig.startConnected();
        rig.fromFfmpeg(dataPacket(8));
        rig.fromRelay(0, nak({8}));
        rig.fromFfmpeg(dataPacket(8));
        QCOMPARE(rig.dataTo(0), (QList<qint32>{8, 8}));
    }

    void anInductionForgetsTheLosses()
    {
        SenderRig rig;
        rig.startConnected();
        rig.fromFfmpeg(dataPacket(8));
        rig.fromRelay(0, nak({8}));
        // A new handshake from FFmpeg, answered by the relay, starts the connection again; the
        // record of which link lost 8 is dropped.
        rig.fromFfmpeg(handshake(1));
        rig.fromRelay(0, handshake(0xFFFFFFFF));
        rig.fromFfmpeg(dataPacket(8));
        // Without that reset, 8 would avoid link 0 and go to link 1, as it does in
        // retransmissionsAvoidTheLosingLink.
        QCOMPARE(rig.dataTo(0), (QList<qint32>{8, 8}));
    }

    // ---- Choosing a link ----

    void ranking_data()
    {
        QTest::addColumn<bool>("firstMobile");
        QTest::addColumn<int>("secondWindow");
        QTest::addColumn<int>("resting");
        QTest::addColumn<int>("chosen");
        QTest::newRow("join order") << false << 20000 << 0 << 0;
        QTest::newRow("a larger window first") << false << 30000 << 0 << 1;
        // A mobile first network ranks below the second even though the second's window is only
        // 1000.
        QTest::newRow("mobile last") << true << 1000 << 0 << 1;
        QTest::newRow("the first rests") << false << 20000 << 1 << 1;
        // When both links rest, neither is preferred and join order decides again.
        QTest::newRow("both rest") << false << 20000 << 2 << 0;
    }

    void ranking()
    {
        QFETCH(bool, firstMobile);
        QFETCH(int, secondWindow);
        QFETCH(int, resting);
        QFETCH(int, chosen);
        SenderRig rig;
        rig.networks = {network("First", "127.0.0.2", firstMobile), network("Second", "127.0.0.3")};
        rig.start();
        // Registered but not connected, so the share never sends a packet to link 1 and only the
        // ranking decides.
        rig.registerGroup();
        rig.clearSent();
        rig.link(1).window = secondWindow;
        for (int i = 0; i < resting; ++i)
            rig.link(i).restUntil = 5000;
        rig.fromFfmpeg(dataPacket(1));
        QCOMPARE(rig.dataTo(chosen), QList<qint32>{1});
    }

    void theSecondLinkGetsItsShare()
    {
        SenderRig rig;
        rig.startConnected();
        roomy(rig);
        for (qint32 seq = 0; seq < 100; ++seq) {
            rig.fromFfmpeg(dataPacket(seq));
            // Control packets don't count towards the share.
            rig.fromFfmpeg(QByteArray::fromHex("80010000") + QByteArray(12, '\0'));
        }
        // One data packet in 33 goes to link 1: seq 33, 66 and 99; the other 97 take link 0.
        QCOMPARE(rig.dataTo(1), (QList<qint32>{33, 66, 99}));
        // Exactly three datagrams went out on link 1, so none of the control packets took it.
        QCOMPARE(rig.socket(1)->sent.size(), 3);
    }

    void noShareBeforeTheConnection()
    {
        SenderRig rig;
        rig.start();
        rig.registerGroup();
        roomy(rig);
        for (qint32 seq = 0; seq < 100; ++seq)
            rig.fromFfmpeg(dataPacket(seq));
        // Registered but with no SRT connection, the share never sends a packet to link 1.
        QVERIFY(rig.dataTo(1).isEmpty());
    }

    void fullLinksHandOn()
    {
        SenderRig rig;
        rig.start();
        rig.registerGroup();
        rig.clearSent();
        // Room for 20 on each: the 21st goes to the second link.
        for (qint32 seq = 0; seq < 40; ++seq)
            rig.fromFfmpeg(dataPacket(seq));
        QCOMPARE(rig.dataTo(0), range(0, 19));
        QCOMPARE(rig.dataTo(1), range(20, 39));
        // Every link full: the one with the most room for what it holds.
        for (qint32 n = 1000; n < 1010; ++n)
            rig.link(0).note(n);
        rig.fromFfmpeg(dataPacket(40));
        QCOMPARE(rig.dataTo(1).last(), 40);
    }

    void busyQueuesHandOn()
    {
        SenderRig rig;
        rig.start();
        rig.registerGroup();
        roomy(rig);
        rig.clearSent();
        // With the socket blocking, every datagram queues, so after kLimit sends link 0's queue is
        // full.
        rig.socket(0)->outcome = UdpSocket::Sent::wouldBlock;
        for (int i = 0; i < UdpOut::kLimit; ++i)
            QCOMPARE(rig.link(0).out.send("x", rig.relay), UdpOut::Sent::ok);
        rig.fromFfmpeg(dataPacket(1));
        QCOMPARE(rig.dataTo(1), QList<qint32>{1});
        QCOMPARE(rig.link(1).sent, 1);

        rig.socket(1)->outcome = UdpSocket::Sent::wouldBlock;
        for (int i = 0; i < UdpOut::kLimit; ++i)
            rig.link(1).out.send("x", rig.relay);
        rig.fromFfmpeg(dataPacket(2));
        // Link 1 already had sent 1 and inFlight 1 from packet 1; the sums stay at 1, so packet 2
        // is neither counted nor logged on any link when every queue is full.
        QCOMPARE(rig.link(0).sent + rig.link(1).sent, 1);
        QCOMPARE(rig.link(0).inFlight + rig.link(1).inFlight, 1);
    }

    void aFailedSendTakesTheLinkOut()
    {
        SenderRig rig;
        rig.startConnected();
        // Keepalives on both links each second keep them heard, so only the failed send can take
        // link 0 out.
        for (int second = 0; second < 5; ++second) {
            rig.advance(1000);
            rig.fromRelay(0, typed(kKeepalive));
            rig.fromRelay(1, typed(kKeepalive));
        }
        rig.socket(0)->outcome = UdpSocket::Sent::failed;
        rig.fromFfmpeg(dataPacket(1));
        // The failed send marks link 0 as last heard at 1 and leaves nothing in its log.
        QCOMPARE(rig.link(0).lastHeard, 1);
        QCOMPARE(rig.link(0).inFlight, 0);
        rig.socket(0)->outcome = UdpSocket::Sent::taken;
        rig.fromFfmpeg(dataPacket(2));
        QCOMPARE(rig.dataTo(1), QList<qint32>{2});
        rig.advance(1000);
        // A second later link 0 sends one REG2 to join the group again, and it is not logged as
        // gone silent.
        QCOMPARE(rig.socket(0)->countSent(kReg2), 1);
        QVERIFY(rig.log.filter("silent").isEmpty());
    }

    // ---- No link yet ----

    void packetsWaitForTheFirstLink()
    {
        SenderRig rig;
        rig.start();
        for (qint32 seq = 0; seq < 100; ++seq)
            rig.fromFfmpeg(dataPacket(seq));
        // Only the newest 64 wait: 100 - 64 = 36, so seq 0..35 are gone.
        QCOMPARE(rig.sender->pending(), 64);
        // Not registered yet: no sign of a backed-up upload.
        QVERIFY(!rig.sender->pressure().backedUp);
        rig.registerGroup();
        QCOMPARE(rig.sender->pending(), 0);
        // The waiting packets all go to the first link once the group is registered; link 1 gets
        // none.
        QCOMPARE(rig.dataTo(0), range(36, 99));
        QCOMPARE(rig.link(0).inFlight, 64);
        QVERIFY(rig.dataTo(1).isEmpty());
    }

    void noLinkWhileRegisteredIsBackedUp()
    {
        SenderRig rig;
        rig.startConnected();
        // After 5 s with nothing heard from the relay, no link can take a packet.
        rig.advance(5000);
        QVERIFY(!rig.sender->pressure().backedUp);
        rig.fromFfmpeg(dataPacket(1));
        QCOMPARE(rig.sender->pending(), 1);
        // A packet waiting while registered raises the flag.
        QVERIFY(rig.sender->pressure().backedUp);
        // Reading pressure() again gives false: each read clears the flag.
        QVERIFY(!rig.sender->pressure().backedUp);
    }

    // ---- Send queues ----

    void sendQueue()
    {
        FakeUdpSocket socket(QHostAddress("127.0.0.2"), 1);
        UdpOut out(socket);
        const UdpPeer to{0x7F000001, 5000};
        socket.outcome = UdpSocket::Sent::wouldBlock;
        // "a" is refused with wouldBlock but still accepted into the queue, and the socket is
        // asked for write events.
        QCOMPARE(out.send("a", to), UdpOut::Sent::ok);
        QVERIFY(socket.writeEvents);
        socket.outcome = UdpSocket::Sent::taken;
        // Behind a waiting datagram the others wait too, in order.
        QCOMPARE(out.send("b", to), UdpOut::Sent::ok);
        QVERIFY(socket.sent.isEmpty());
        for (int i = 2; i < UdpOut::kLimit; ++i)
            out.send("c", to);
        // The queue now holds a, b and kLimit - 2 copies of c, kLimit in all, so d is refused as
        // busy and not queued.
        QCOMPARE(out.send("d", to), UdpOut::Sent::busy);
        socket.script = {UdpSocket::Sent::taken, UdpSocket::Sent::failed, UdpSocket::Sent::wouldBlock};
        // The scripted outcomes answer the next three writes in order: a goes, b fails, the first
        // c blocks.
        socket.drain();
        // "b" was refused and dropped; the socket blocked again on the first "c".
        QCOMPARE(socket.sentTo(to), QList<QByteArray>{"a"});
        QVERIFY(socket.writeEvents);
        QCOMPARE(out.queued(), UdpOut::kLimit - 2);
        socket.drain();
        QCOMPARE(out.queued(), 0);
        // a plus the kLimit - 2 copies of c: kLimit - 1 datagrams; b was dropped.
        QCOMPARE(socket.sent.size(), UdpOut::kLimit - 1);
        socket.outcome = UdpSocket::Sent::failed;
        // With nothing queued, a failing write is reported to the caller as failed rather than
        // queued.
        QCOMPARE(out.send("e", to), UdpOut::Sent::failed);
    }

    // ---- Once a second ----

    void deliveryLimit_data()
    {
        QTest::addColumn<int>("delivered");
        QTest::addColumn<int>("rtt");
        QTest::addColumn<int>("limit");
        // 500 delivered in the second at 100 ms gives a limit of 250.
        QTest::newRow("100 ms") << 500 << 100 << 250;
        // With no round-trip sample, 500 delivered gives 200.
        QTest::newRow("no sample") << 500 << -1 << 200;
        // 2000 delivered is capped at 600.
        QTest::newRow("at most 600") << 2000 << 100 << 600;
    }

    void deliveryLimit()
    {
        QFETCH(int, delivered);
        QFETCH(int, rtt);
        QFETCH(int, limit);
        SenderRig rig;
        rig.startConnected();
        rig.link(0).delivered = delivered;
        if (rtt >= 0)
            rig.link(0).rtts = {rtt + 20, rtt, rtt + 5};
        rig.advance(1000);
        QCOMPARE(rig.link(0).limit, limit);
        // The once-a-second pass starts a new count of delivered packets, and with nothing in
        // flight room() equals the new limit.
        QCOMPARE(rig.link(0).delivered, 0);
        QCOMPARE(rig.link(0).room(), limit);
    }

    void linkStats()
    {
        SenderRig rig;
        rig.startConnected();
        (void)rig.sender->linkStats();
        rig.link(0).rtts = {12};
        rig.fromFfmpeg(dataPacket(1, 1000));
        rig.fromFfmpeg(dataPacket(2, 316));
        // Both links hold twice their room: the next packet is overfull.
        for (int i = 0; i < 2; ++i) {
            rig.link(i).window = 1000;
            rig.link(i).limit = 5;
            for (qint32 n = 100; n < (i == 0 ? 108 : 110); ++n)
                rig.link(i).note(n);
        }
        // Link 0 has 10 in flight (1, 2 and 100..107) and link 1 has 10; the packet goes to link
        // 0, whose 11 in flight become its peak.
        rig.fromFfmpeg(dataPacket(3, 100));
        QVERIFY(!rig.sender->pressure().backedUp);

        const QVariantList stats = rig.sender->linkStats();
        QCOMPARE(stats.size(), 2);
        const QVariantMap wifi = stats[0].toMap();
        // QVariantMap keeps its keys sorted, so the list is alphabetical.
        QCOMPARE(wifi.keys(), (QStringList{"bytes", "limit", "lossPct", "name", "overfull", "peak", "restLost", "restS",
                                           "rests", "rttMs", "share", "up"}));
        QCOMPARE(wifi.value("name").toString(), "Wi-Fi");
        QCOMPARE(wifi.value("up").toBool(), true);
        // All three packets took link 0: 1000 + 316 + 100 = 1416 bytes.
        QCOMPARE(wifi.value("bytes").toLongLong(), 1416);
        QCOMPARE(wifi.value("peak").toLongLong(), 11);
        QCOMPARE(wifi.value("limit").toLongLong(), 5);
        QCOMPARE(wifi.value("rests").toLongLong(), 0);
        QCOMPARE(wifi.value("restS").toLongLong(), 5);
        QCOMPARE(wifi.value("lossPct").toInt(), 0);
        QCOMPARE(wifi.value("share").toInt(), 3);
        QCOMPARE(wifi.value("rttMs").toInt(), 12);
        QCOMPARE(wifi.value("overfull").toLongLong(), 1);
        const QVariantMap phone = stats[1].toMap();
        // Link 1 has no round-trip sample, so the key is left out rather than sent as zero.
        QVERIFY(!phone.contains("rttMs"));
        QCOMPARE(phone.value("overfull").toLongLong(), 1);

        const QVariantList next = rig.sender->linkStats();
        // Bytes and overfull counts start again after each call; the peak does not.
        QCOMPARE(next[0].toMap().value("bytes").toLongLong(), 0);
        QCOMPARE(next[0].toMap().value("overfull").toLongLong(), 0);
        QCOMPARE(next[0].toMap().value("peak").toLongLong(), 11);
        // Peaks are cleared with the first statistics 30 s or more after the last clearing.
        rig.advance(30000);
        // The call that finds 30 s gone still reports the peak it clears; the following call shows
        // 0.
        QCOMPARE(rig.sender->linkStats()[0].toMap().value("peak").toLongLong(), 11);
        QCOMPARE(rig.sender->linkStats()[0].toMap().value("peak").toLongLong(), 0);
    }

    void noLinksNoStats()
    {
        SenderRig rig;
        rig.networks.clear();
        rig.start();
        QVERIFY(rig.sender->linkStats().isEmpty());
    }

    // ---- Networks coming and going ----

    void aNetworkGoesAndComesBack()
    {
        SenderRig rig;
        rig.startConnected();
        const QPointer<FakeUdpSocket> wifi = rig.socket(0);
        // Removing Wi-Fi from the list makes the next rescan drop its link.
        const PcNetwork gone = rig.networks.takeFirst();
        rig.advance(2000);
        QVERIFY(rig.log.contains("bonding: Wi-Fi gone"));
        // The QPointer goes null, so the link's socket has been destroyed.
        QVERIFY(!wifi);
        QCOMPARE(rig.sender->links().size(), size_t(1));
        rig.clearSent();
        rig.fromFfmpeg(dataPacket(1));
        // With Wi-Fi gone the phone link is index 0 and takes the packet.
        QCOMPARE(rig.dataTo(0), QList<qint32>{1});

        // Back: a new link with fresh fields asks to join the group.
        rig.networks.append(gone);
        rig.advance(2000);
        // Two joins: one at start, one now.
        QCOMPARE(rig.log.filter("Wi-Fi joined").size(), 2);
        // The returning link is appended, so it is index 1; the group is already registered, so it
        // sends REG2 rather than starting over with REG1.
        QCOMPARE(rig.socket(1)->countSent(kReg2), 1);
        QCOMPARE(rig.sender->links().back()->window, SrtlaLink::kFirstWindow);
        QCOMPARE(rig.sender->links().back()->lastHeard, 0);
    }

    void aRenamedNetworkIsANewLink()
    {
        SenderRig rig;
        rig.networks = {network("Ethernet", "127.0.0.2"), network("Ethernet 2", "127.0.0.3")};
        rig.start();
        rig.networks = {network("Ethernet", "127.0.0.3")};
        rig.advance(2000);
        // Neither old link survives: the same name on a new address and a new name on the old
        // address are both new links. mid(3) skips the log's first three lines.
        QCOMPARE(rig.log.mid(3), (QStringList{"bonding: Ethernet gone", "bonding: Ethernet 2 gone", "bonding: Ethernet joined"}));
    }

    void theRegistrationGoesOnWhenItsLinkGoes()
    {
        SenderRig rig;
        rig.start();
        QCOMPARE(rig.socket(0)->countSent(kReg1), 1);
        // A raw pointer is safe here because the phone link stays in the list.
        FakeUdpSocket *phone = rig.socket(1);
        rig.networks.removeFirst();
        // The REG1 went with its link: the next pass sends one on the link that is left.
        rig.advance(2000);
        QCOMPARE(phone->countSent(kReg1), 0);
        rig.advance(1000);
        QCOMPARE(phone->countSent(kReg1), 1);
    }

    void listingFails()
    {
        SenderRig rig;
        rig.startConnected();
        rig.listError = AppError{QStringLiteral("no list"), QStringLiteral("netlink refused")};
        rig.advance(2000);
        QCOMPARE(rig.log.last(), "bonding: networks: netlink refused");
        // A failed listing is logged and the existing links are kept as they were.
        QCOMPARE(rig.sender->links().size(), size_t(2));
    }

    void aSocketThatCantBind()
    {
        SenderRig rig;
        rig.net.refused.insert("127.0.0.3");
        rig.start();
        rig.advance(4000);
        // Three failures: at start and at the rescans at 2000 and 4000 ms; each retry is logged.
        QCOMPARE(rig.log.filter("socket:").size(), 3);
        QCOMPARE(rig.log.filter("socket:").first(), "bonding: Phone (USB) socket: Cannot assign requested address");
        QCOMPARE(rig.sender->links().size(), size_t(1));
        rig.net.refused.clear();
        rig.advance(2000);
        // Once binding works, the next rescan adds the link.
        QCOMPARE(rig.sender->links().size(), size_t(2));
    }

    void aLinkThatCantBeTiedToItsInterface()
    {
        SenderRig rig;
        rig.networks = {network("Wi-Fi", "127.0.0.2", false, "nosuch0"), network("Ethernet", "127.0.0.3", false, "lo")};
        rig.net.refusedDevices.insert("nosuch0");
        rig.start();
        // Failing to tie a socket to its device is not fatal: the link is made anyway and the
        // failure is logged with its reason.
        QCOMPARE(rig.log.first(), "bonding: Wi-Fi not tied to nosuch0 (No such device): its packets leave as the routing table says");
        QCOMPARE(rig.socket(0)->device, QString());
        QCOMPARE(rig.socket(1)->device, "lo");
        QCOMPARE(rig.socket(0)->countSent(kReg1), 1);
        // The socket still gets its 8 MiB buffer and sends REG1 like a tied link.
        QCOMPARE(rig.socket(0)->bufferBytes, 8 * 1024 * 1024);
    }

    void stopDuringARescan()
    {
        SenderRig rig;
        rig.start();
        Gate gate;
        bool listed = false;
        // The hook holds the rescan before it lists networks until the gate opens; it captures by
        // reference, and gate and listed live until the end of this test.
        rig.beforeList = [&gate, &listed]() -> QCoro::Task<> {
            co_await qCoro(&gate, &Gate::opened);
            listed = true;
        };
        rig.networks.append(network("Ethernet", "127.0.0.4"));
        // The rescan at 2000 ms starts and is suspended in the hook, with Ethernet waiting to be
        // added.
        rig.advance(2000);
        rig.sender->stop();
        emit gate.opened();
        // The rescan goes on with the list of a sender that has stopped, and adds nothing.
        QTRY_VERIFY(listed);
        QCOMPARE(rig.log.last(), "bonding: stopped");
        QVERIFY(!rig.net.socket(QHostAddress("127.0.0.4")));
    }

    // ---- The FFmpeg side ----

    void onlyTheFfmpegThatFeedsIsHeard()
    {
        SenderRig rig;
        rig.startConnected();
        // Same address as the encoder but a different port, so neither its data nor its handshake
        // is forwarded.
        const UdpPeer stranger{rig.ffmpeg.address, 41001};
        rig.fromFfmpeg(dataPacket(1), stranger);
        rig.fromFfmpeg(handshake(1), stranger);
        QVERIFY(rig.socket(0)->sent.isEmpty() && rig.socket(1)->sent.isEmpty());
        QVERIFY(rig.sender->isConnected());
        rig.fromRelay(0, srtAck(1));
        QCOMPARE(rig.toFfmpeg().size(), 1);
        // The ACK from the relay reaches only the encoder already connected.
        QVERIFY(rig.local()->sentTo(stranger).isEmpty());

        // The encoder started again: its handshake is taken once the old one has gone quiet.
        rig.advance(2000);
        const UdpPeer again{rig.ffmpeg.address, 41002};
        rig.fromFfmpeg(handshake(1), again);
        QVERIFY(!rig.sender->isConnected());
        QCOMPARE(rig.toRelay(0).last(), handshake(1));
        rig.fromRelay(0, handshake(0xFFFFFFFF));
        // The relay's handshake reply goes to the new port.
        QCOMPARE(rig.local()->sentTo(again), QList{handshake(0xFFFFFFFF)});
        rig.fromFfmpeg(dataPacket(2));
        // Data from the old port is no longer forwarded.
        QVERIFY(rig.dataTo(0).isEmpty() && rig.dataTo(1).isEmpty());
    }

    void strangersOnALinkAreNotHeard()
    {
        SenderRig rig;
        rig.start();
        // Wrong address, then wrong port: both REG3s are ignored.
        rig.socket(0)->deliver(typed(SrtlaPacket::kReg3), {rig.relay.address + 1, rig.relay.port});
        rig.socket(0)->deliver(typed(SrtlaPacket::kReg3), {rig.relay.address, quint16(rig.relay.port + 1)});
        rig.fromRelay(0, QByteArray(1, char(0x92)));
        // A one-byte packet and an empty one must be dropped without marking the link as heard.
        rig.fromRelay(0, QByteArray());
        QCOMPARE(rig.link(0).lastHeard, 0);
        QVERIFY(rig.log.filter("connected").isEmpty());
    }

    // Every type at every length up to 2 bytes past its size, from both sides: nothing breaks
    // and nothing grows without bound.
    void everyLengthOfEveryType()
    {
        SenderRig rig;
        rig.startConnected();
        // Each shape pairs a full packet with its length; a REG2 carrying the accepted group is
        // among them, so the group must come out unchanged.
        const QList<QPair<QByteArray, int>> shapes{
            {handshake(0xFFFFFFFF, 40), 40}, {srtAck(3), 20}, {nak({0x80000001, 900}), 24},
            {typed(kKeepalive), 2}, {srtlaAck({1, 2}), 12}, {typed(kReg1, QByteArray(256, 'a')), 258},
            {typed(kReg2, rig.accepted()), 258}, {typed(SrtlaPacket::kReg3), 2}, {typed(SrtlaPacket::kRegNgp), 2},
            {dataPacket(5, 4), 4}};
        for (const auto &[full, size] : shapes) {
            for (int length = 0; length <= size + 2; ++length) {
                // Two 0x7f bytes are appended before cutting, so lengths up to size + 2 also test
                // over-long packets.
                const QByteArray packet = (full + QByteArray(2, '\x7f')).left(length);
                rig.fromRelay(0, packet);
                rig.fromRelay(1, packet);
                rig.fromFfmpeg(packet);
            }
        }
        // The once-a-second pass runs over whatever state the packets left behind.
        rig.advance(1000);
        QVERIFY(rig.sender->pending() <= 64);
        for (const auto &link : rig.sender->links()) {
            // Each link's count, window and queue must stay within their bounds after every
            // malformed input.
            QVERIFY(link->inFlight >= 0 && link->inFlight <= SrtlaLink::kSlots);
            QVERIFY(link->window >= SrtlaLink::kLeastWindow && link->window <= SrtlaLink::kMostWindow);
            QVERIFY(link->out.queued() <= UdpOut::kLimit);
        }
        QVERIFY(rig.sender->isRegistered());
        QCOMPARE(rig.sender->group(), rig.accepted());
    }
};

// QTEST_GUILESS_MAIN runs the tests without a GUI application; the moc include is needed because
// Gate and the test class declare Q_OBJECT in this .cpp.
QTEST_GUILESS_MAIN(TestSrtlaSender)
#include "test_srtla_sender.moc"
