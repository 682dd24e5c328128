// Which sender is held up by an ingest that takes nothing, from the reports of the broadcast and
// of its senders as the program reads them.
#include "services/ffmpeg/sender_watch.h"

#include <QTest>

using namespace beamup;
using ms = std::chrono::milliseconds;

class TestSenderWatch : public QObject {
    Q_OBJECT

private slots:
    // Each event, in the order the program reads it: "b <read at, ms> <media µs>" for the
    // broadcast's report, "s<output> <media µs>" for a sender's, "forget <output>" for a sender
    // that ended. The judgement comes last, at the time of the last event: each held-up sender as
    // "<output>:<ms it has been behind>".
    void heldUp_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("heldUp");

        QTest::newRow("sends as the broadcast goes")
            << QStringList{"b 0 0", "s0 0", "b 500 500000", "s0 480000", "b 1000 1000000", "s0 990000", "b 1500 1500000",
                           "b 2000 2000000", "s0 1950000", "b 2500 2500000"}
            << QStringList{};
        QTest::newRow("its ingest stops taking: not yet")
            << QStringList{"b 0 0", "s0 0", "b 500 500000", "s0 500000", "b 1000 1000000", "b 1500 1500000",
                           "b 1999 1999000"}
            << QStringList{};
        QTest::newRow("its ingest stops taking")
            << QStringList{"b 0 0", "s0 0", "b 500 500000", "s0 500000", "b 1000 1000000", "b 1500 1500000",
                           "b 2000 2000000", "b 2500 2500000"}
            << QStringList{"0:1500"};
        QTest::newRow("it sends again") << QStringList{"b 0 0", "s0 0", "b 500 500000", "b 2000 2000000", "s0 600000",
                                                       "b 2500 2500000"}
                                        << QStringList{};
        QTest::newRow("one of two") << QStringList{"b 0 0", "s0 0", "s1 0", "b 500 500000", "s1 500000", "b 1000 1000000",
                                                   "s1 1000000", "b 1500 1500000", "s1 1500000", "b 2000 2000000"}
                                    << QStringList{"0:1500"};
        QTest::newRow("ended") << QStringList{"b 0 0", "s0 0", "b 500 500000", "b 2500 2500000", "forget 0", "b 3000 3000000"}
                               << QStringList{};
        QTest::newRow("still starting") << QStringList{"b 0 0", "b 5000 5000000"} << QStringList{};
        // A sender has nothing to send while the broadcast has nothing new: a camera that paused,
        // then delivers what it held all at once.
        QTest::newRow("the broadcast pauses")
            << QStringList{"b 0 0", "s0 0", "b 500 500000", "s0 500000", "b 1000 500000", "b 3000 500000",
                           "b 3500 3000000"}
            << QStringList{};
        // The outputs hold the picture back until the sound has begun, then hand it over at once:
        // the broadcast jumps ahead, and the sender needs a moment to send what it got.
        QTest::newRow("the broadcast jumps ahead at its start")
            << QStringList{"b 0 490000", "s0 1000", "b 250 2090000", "s0 900000", "b 750 2590000", "s0 1800000",
                           "b 1250 3090000", "s0 2400000", "b 1750 3590000"}
            << QStringList{};
        // A sender that starts late has seconds to catch up on; it sends something new in every
        // report, however far behind it is.
        QTest::newRow("a late start") << QStringList{"b 0 30000000", "s0 0", "b 500 30500000", "s0 4000000",
                                                     "b 1000 31000000", "s0 9000000", "b 1500 31500000", "s0 15000000",
                                                     "b 2000 32000000", "s0 21000000", "b 2500 32500000"}
                                      << QStringList{};
        // The program did not run for 8 s: what the sender wrote meanwhile is read before the
        // broadcast's reports are judged.
        QTest::newRow("the program froze")
            << QStringList{"b 1000 1000000", "s0 1000000", "b 1500 1500000", "s0 9400000", "b 9500 2000000",
                           "b 9500 5000000", "b 9500 9500000"}
            << QStringList{};
        QTest::newRow("held up before the program froze")
            << QStringList{"b 1000 1000000", "s0 1000000", "b 1500 1500000", "b 9500 2000000", "b 9500 9500000"}
            << QStringList{"0:8000"};
    }

    void heldUp()
    {
        QFETCH(QStringList, events);
        QFETCH(QStringList, heldUp);
        SenderWatch watch;
        ms now{0};
        for (const QString &event : std::as_const(events)) {
            const QStringList words = event.split(u' ');
            if (words.at(0) == u"b") {
                now = ms(words.at(1).toLongLong());
                watch.broadcastAt(words.at(2).toLongLong(), now);
            } else if (words.at(0) == u"forget") {
                watch.forget(words.at(1).toInt());
            } else {
                watch.senderAt(words.at(0).mid(1).toInt(), words.at(1).toLongLong());
            }
        }
        QStringList found;
        for (const SenderWatch::Stall &stall : watch.heldUp(now))
            found << QStringLiteral("%1:%2").arg(stall.output).arg(stall.waited.count());
        QCOMPARE(found, heldUp);
    }
};

QTEST_GUILESS_MAIN(TestSenderWatch)
#include "test_sender_watch.moc"
