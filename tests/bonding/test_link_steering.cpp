// The once-a-second steering of the bonding sender: its verdict on the upload, resting lossy
// links, and the share of the second link.
#include "sender_rig.h"

#include <QTest>

using namespace beamup;
using namespace beamup::test;

Q_DECLARE_METATYPE(QList<QList<int>>)

namespace {

// One second of virtual time in which the receiver is heard on every link.
void second(SenderRig &rig)
{
    rig.advance(1000);
    for (int i = 0; i < int(rig.sender->links().size()); ++i)
        rig.fromRelay(i, typed(SrtlaPacket::kKeepalive));
}

// Sends `count` data packets and has the receiver report the first `lost` of those that went
// over the first link; the next SRT ACK clears what is in flight.
void traffic(SenderRig &rig, int count, int lost, qint32 &seq)
{
    rig.clearSent();
    for (int i = 0; i < count; ++i)
        rig.fromFfmpeg(dataPacket(seq++));
    const QList<qint32> first = rig.dataTo(0);
    QList<quint32> reported;
    for (int i = 0; i < lost && i < first.size(); ++i)
        reported << quint32(first[i]);
    if (!reported.isEmpty())
        rig.fromRelay(0, nak(reported));
    rig.fromRelay(0, srtAck(quint32(seq)));
}

} // namespace

class TestLinkSteering : public QObject {
    Q_OBJECT

private slots:
    void verdict_data()
    {
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("lost");
        QTest::addColumn<int>("lossPct");
        QTest::addColumn<bool>("backedUp");
        QTest::newRow("nothing sent") << 0 << 0 << 0 << false;
        QTest::newRow("49 sent, all lost: not heavy") << 49 << 49 << 100 << false;
        QTest::newRow("50 sent, 5 lost: heavy") << 50 << 5 << 10 << true;
        QTest::newRow("50 sent, 4 lost") << 50 << 4 << 8 << false;
    }

    void verdict()
    {
        QFETCH(int, sent);
        QFETCH(int, lost);
        QFETCH(int, lossPct);
        QFETCH(bool, backedUp);
        SenderRig rig;
        rig.networks.removeLast();
        rig.startConnected();
        qint32 seq = 0;
        traffic(rig, sent, lost, seq);
        const BondStats verdict = rig.sender->pressure();
        QCOMPARE(verdict.lossPct, lossPct);
        QCOMPARE(verdict.backedUp, backedUp);
        // The counts start again for the next second.
        QCOMPARE(rig.sender->pressure().lossPct, 0);
    }

    // A run of heavy seconds is forgiven for 4 s while a good second link can take over.
    void heavyLossForgiven_data()
    {
        QTest::addColumn<int>("links");
        QTest::addColumn<QList<bool>>("backedUp");
        QTest::newRow("a good second link") << 2 << QList<bool>{false, false, false, false, true, true};
        QTest::newRow("one link") << 1 << QList<bool>{true, true};
    }

    void heavyLossForgiven()
    {
        QFETCH(int, links);
        QFETCH(QList<bool>, backedUp);
        SenderRig rig;
        rig.networks = rig.networks.mid(0, links);
        rig.startConnected();
        qint32 seq = 0;
        QList<bool> verdicts;
        for (int s = 0; s < backedUp.size(); ++s) {
            second(rig);
            // The first link has room for all, so nothing is overfull and the losses stay on it;
            // the second takes little.
            rig.link(0).limit = 600;
            if (links > 1) {
                rig.link(1).window = 1000;
                rig.link(1).limit = 0;
            }
            traffic(rig, 100, 12, seq);
            verdicts << rig.sender->pressure().backedUp;
        }
        QCOMPARE(verdicts, backedUp);
    }

    void overfullSeconds_data()
    {
        QTest::addColumn<QList<int>>("packets");
        QTest::addColumn<QList<bool>>("backedUp");
        QTest::newRow("three in a row") << QList<int>{60, 60, 60, 60} << QList<bool>{false, false, true, true};
        QTest::newRow("a quiet second between") << QList<int>{60, 60, 40, 60, 60, 60}
                                                << QList<bool>{false, false, false, false, false, true};
    }

    void overfullSeconds()
    {
        QFETCH(QList<int>, packets);
        QFETCH(QList<bool>, backedUp);
        SenderRig rig;
        rig.networks.removeLast();
        rig.startConnected();
        qint32 seq = 0;
        QList<bool> verdicts;
        for (const int count : packets) {
            second(rig);
            // Room for one packet, by the link's delivery: every packet past the second is overfull.
            rig.link(0).window = 1000;
            rig.link(0).limit = 1;
            rig.clearSent();
            for (int i = 0; i < count; ++i)
                rig.fromFfmpeg(dataPacket(seq++));
            verdicts << rig.sender->pressure().backedUp;
            rig.fromRelay(0, srtAck(quint32(seq)));
        }
        QCOMPARE(verdicts, backedUp);
        QVERIFY(rig.sender->linkStats()[0].toMap().value("overfull").toInt() > 0);
    }

    void restsGrowWhileALinkKeepsLosing()
    {
        SenderRig rig;
        rig.startConnected();
        // A link first rested soon after the start rests 10 s.
        second(rig);
        rig.link(0).sent = 200;
        rig.link(1).sent = 40;
        rig.link(1).lost = 20;
        (void)rig.sender->pressure();
        QCOMPARE(rig.link(1).restMs, 10000);
        QCOMPARE(rig.log.last(), "bonding: Phone (USB) rested 10 s, lost 50%");
        const QVariantMap stats = rig.sender->linkStats()[1].toMap();
        QCOMPARE(stats.value("rests").toInt(), 1);
        QCOMPARE(stats.value("restS").toInt(), 10);
        QCOMPARE(stats.value("restLost").toInt(), 50);

        // Rests that follow closely double, up to 30 s; after a long calm they are 5 s again.
        QList<qint64> lengths;
        for (int s = 0; s < 200 && lengths.size() < 5; ++s) {
            second(rig);
            const qint64 rests = rig.link(1).rests;
            const bool calm = lengths.size() == 3 && s < 140;
            rig.link(0).sent = 200;
            if (!calm) {
                rig.link(1).sent = 40;
                rig.link(1).lost = 20;
            }
            (void)rig.sender->pressure();
            if (rig.link(1).rests > rests)
                lengths << rig.link(1).restMs;
        }
        QCOMPARE(lengths, (QList<qint64>{20000, 30000, 30000, 5000, 10000}));
    }

    void notRested_data()
    {
        QTest::addColumn<QString>("why");
        QTest::newRow("it carries half the traffic") << "half";
        QTest::newRow("no other link to take over") << "alone";
        QTest::newRow("too little sent") << "little";
        QTest::newRow("the other loses as much") << "both";
    }

    void notRested()
    {
        QFETCH(QString, why);
        SenderRig rig;
        rig.startConnected();
        rig.advance(20000);
        rig.fromRelay(0, typed(SrtlaPacket::kKeepalive));
        rig.fromRelay(1, typed(SrtlaPacket::kKeepalive));
        rig.link(0).sent = why == "half" ? 40 : 200;
        rig.link(1).sent = why == "little" ? 29 : 40;
        rig.link(1).lost = why == "little" ? 29 : 20;
        if (why == "alone")
            rig.link(0).restUntil = 60000;
        if (why == "both")
            rig.link(0).lost = 90;
        (void)rig.sender->pressure();
        QCOMPARE(rig.link(1).rests, 0);
    }

    void linkShare_data()
    {
        QTest::addColumn<QList<QList<int>>>("steps");
        // Each step: now, first link's loss, first link lost now (0/1), second link's loss,
        // then the share expected after it.
        QTest::newRow("first link losing 10 %") << QList<QList<int>>{{1000, 10, 1, 0, 25}, {2000, 10, 1, 0, 40},
                                                                    {3000, 10, 1, 0, 55}, {4000, 10, 1, 0, 70},
                                                                    {5000, 10, 1, 0, 85}, {6000, 10, 1, 0, 97},
                                                                    {7000, 10, 1, 0, 97}};
        QTest::newRow("first link losing 25 %") << QList<QList<int>>{{1000, 25, 1, 0, 25}, {2000, 25, 1, 0, 50},
                                                                    {3000, 25, 1, 0, 97}};
        QTest::newRow("second link worse") << QList<QList<int>>{{1000, 25, 1, 0, 25}, {2000, 25, 1, 0, 50},
                                                               {3000, 2, 0, 7, 25}, {4000, 2, 0, 7, 12},
                                                               {5000, 2, 0, 7, 6}, {6000, 2, 0, 7, 3},
                                                               {7000, 0, 0, 5, 3}};
        QTest::newRow("calm after the hold") << QList<QList<int>>{{1000, 10, 1, 0, 25}, {5000, 0, 0, 0, 25},
                                                                 {10999, 0, 0, 0, 25}, {11000, 0, 0, 0, 20},
                                                                 {12000, 0, 0, 0, 15}, {13000, 1, 0, 0, 15},
                                                                 {14000, 2, 0, 0, 15}, {15000, 4, 0, 0, 15},
                                                                 {16000, 0, 0, 0, 10}, {17000, 0, 0, 0, 5},
                                                                 {18000, 0, 0, 0, 3}, {19000, 0, 0, 0, 3}};
        QTest::newRow("small losses don't raise it") << QList<QList<int>>{{1000, 2, 1, 0, 3}, {2000, 3, 1, 0, 25}};
    }

    void linkShare()
    {
        QFETCH(QList<QList<int>>, steps);
        LinkShare share;
        QCOMPARE(share.share(), 3);
        for (const QList<int> &step : steps) {
            share.update(step[0], step[1], step[2] != 0, step[3]);
            QCOMPARE(share.share(), step[4]);
        }
        share.reset();
        QCOMPARE(share.share(), 3);
        QCOMPARE(share.holdUntil(), 0);
    }

    void theSenderMovesTheShare()
    {
        SenderRig rig;
        rig.startConnected();
        rig.link(0).sent = 100;
        rig.link(0).lost = 10;
        (void)rig.sender->pressure();
        QCOMPARE(rig.sender->share(), 25);
        QCOMPARE(rig.log.last(), "bonding: Phone (USB) share 25%, Wi-Fi lost 10%, Phone (USB) 0%");
        const int lines = rig.log.size();
        // A second in which the share stays writes nothing.
        rig.link(0).sent = 100;
        (void)rig.sender->pressure();
        QCOMPARE(rig.sender->share(), 25);
        QCOMPARE(rig.log.size(), lines);

        // While the better link rests, the share stays.
        rig.link(0).restUntil = 30000;
        (void)rig.sender->pressure();
        QCOMPARE(rig.sender->share(), 25);
        // With only one link alive, it goes back to the least.
        rig.link(0).restUntil = 0;
        for (int s = 0; s < 5; ++s) {
            rig.advance(1000);
            rig.fromRelay(0, typed(SrtlaPacket::kKeepalive));
        }
        (void)rig.sender->pressure();
        QCOMPARE(rig.sender->share(), 3);
    }

    // The link share in the stream: more of the data goes to the second link while the first
    // loses.
    void lossOnTheFirstLinkMovesTrafficAway()
    {
        SenderRig rig;
        rig.startConnected();
        qint32 seq = 0;
        int secondLinkData = 0;
        for (int s = 0; s < 4; ++s) {
            second(rig);
            for (const auto &link : rig.sender->links())
                link->limit = 600;
            traffic(rig, 100, 10, seq);
            secondLinkData = int(rig.dataTo(1).size());
            (void)rig.sender->pressure();
        }
        QCOMPARE(rig.sender->share(), 70);
        QVERIFY(secondLinkData >= 50);
    }
};

QTEST_GUILESS_MAIN(TestLinkSteering)
#include "test_link_steering.moc"
