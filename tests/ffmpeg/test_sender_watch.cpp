// How each sender fares, judged from its send queue's reports in the broadcast's own time.
#include "services/ffmpeg/sender_watch.h"

#include <QTest>

using namespace beamup;

class TestSenderWatch : public QObject {
    Q_OBJECT

private slots:
    // Each event in order: "c<output>" for a sender that connected, "f<output>" for one that
    // ended, "<output> <received ms> <idle ms> <waited ms> <dropped groups>" for a report. Each
    // change of state the watch gives, as "<output>:<state>".
    void read_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("changes");

        QTest::newRow("takes the broadcast as it comes")
            << QStringList{"c0", "0 200 0 0 0", "0 400 33 20 0", "0 600 0 0 0", "0 60000 40 30 0"} << QStringList{};
        QTest::newRow("still connecting: not judged") << QStringList{"0 90000 90000 90000 3"} << QStringList{};
        QTest::newRow("nothing gets through")
            << QStringList{"c0", "0 1000 0 0 0", "0 2900 1900 1900 0", "0 3100 2100 2100 0"} << QStringList{"0:heldUp"};
        QTest::newRow("through again")
            << QStringList{"c0", "0 1000 0 0 0", "0 3100 2100 2100 0", "0 3300 0 0 0", "0 5299 100 50 0", "0 5300 0 0 0"}
            << QStringList{"0:heldUp", "0:sending"};
        // An ingest that stopped reading takes a little now and then: nothing gets through still,
        // and after a minute of that the sender is given up.
        QTest::newRow("a take now and then")
            << QStringList{"c0", "0 1000 0 0 0", "0 3100 2100 2100 0", "0 4400 0 0 0", "0 5500 1100 1100 0",
                           "0 30000 0 0 0", "0 31500 1500 1500 0", "0 60999 1000 900 0", "0 61000 1000 900 0"}
            << QStringList{"0:heldUp", "0:gone"};
        QTest::newRow("far longer than a dead spot")
            << QStringList{"c0", "0 1000 0 0 0", "0 3100 2100 2100 0", "0 61000 59999 59999 14", "0 61200 60000 60000 14"}
            << QStringList{"0:heldUp", "0:gone"};
        // A sender one piece behind when the camera pauses: the broadcast has nothing new, so
        // however long the pause lasts by the clock, the sender failed to take nothing.
        QTest::newRow("the broadcast pauses")
            << QStringList{"c0", "0 5000 33 20 0", "0 5000 33 3000 0", "0 5000 33 8000 0"} << QStringList{};
        // The camera sends what it held all at once after a pause; the sender takes it in a moment.
        QTest::newRow("a burst after a pause")
            << QStringList{"c0", "0 5000 33 8000 0", "0 10000 5000 10 0", "0 10200 0 0 0"} << QStringList{};
        QTest::newRow("a resume after a pause, then a dead spot")
            << QStringList{"c0", "0 5000 33 8000 0", "0 10000 0 0 0", "0 12100 2100 2100 0"} << QStringList{"0:heldUp"};
        QTest::newRow("an upload too slow")
            << QStringList{"c0", "0 10000 300 200 0", "0 12000 400 300 1", "0 41999 300 200 2", "0 71999 300 200 2",
                           "0 72000 300 200 2"}
            << QStringList{"0:tooSlow", "0:sending"};
        // The groups left out while nothing got through belong to the dead spot.
        QTest::newRow("a dead spot leaves groups out")
            << QStringList{"c0", "0 7000 0 0 0", "0 10000 3000 3000 0", "0 16000 9000 9000 2", "0 16200 0 0 2", "0 18200 0 0 2"}
            << QStringList{"0:heldUp", "0:sending"};
        // Groups left out while it catches up after a dead spot are the dead spot's too.
        QTest::newRow("catching up after a dead spot")
            << QStringList{"c0", "0 7000 0 0 0", "0 10000 3000 3000 0", "0 16000 9000 9000 2", "0 16200 0 0 2", "0 18000 300 200 3",
                           "0 25999 300 200 4", "0 27999 300 200 5", "0 28100 300 200 6"}
            << QStringList{"0:heldUp", "0:sending", "0:tooSlow"};
        // What it failed to take while it connected (a far ingest's greeting takes seconds) counts
        // against nobody.
        QTest::newRow("connecting to a far ingest")
            << QStringList{"0 2000 2000 1500 0", "c0", "0 2200 2200 1700 0", "0 2400 0 0 0", "0 4300 1900 1900 0",
                           "0 4500 2100 2100 0"}
            << QStringList{"0:heldUp"};
        QTest::newRow("one of two")
            << QStringList{"c0", "c1", "1 1000 0 0 0", "0 3100 0 0 0", "1 3100 2100 2100 0", "0 3300 0 0 0"}
            << QStringList{"1:heldUp"};
        QTest::newRow("ended") << QStringList{"c0", "0 1000 0 0 0", "f0", "0 3100 2100 2100 0"} << QStringList{};
        QTest::newRow("its sender gone") << QStringList{"c0", "0 closed"} << QStringList{};
    }

    void read()
    {
        QFETCH(QStringList, events);
        QFETCH(QStringList, changes);
        SenderWatch watch;
        QStringList found;
        for (const QString &event : std::as_const(events)) {
            if (event.startsWith(u'c')) {
                watch.connected(event.mid(1).toInt());
                continue;
            }
            if (event.startsWith(u'f')) {
                watch.forget(event.mid(1).toInt());
                continue;
            }
            const QStringList n = event.split(u' ');
            SendQueueReport report{.output = n.at(0).toInt()};
            if (n.at(1) == u"closed") {
                report.closed = true;
            } else {
                report.receivedMs = n.at(1).toLongLong();
                report.idleMs = n.at(2).toLongLong();
                report.waitedMs = n.at(3).toLongLong();
                report.droppedGroups = n.at(4).toLongLong();
            }
            if (const std::optional<SenderWatch::State> state = watch.read(report)) {
                static const QStringList names{"sending", "tooSlow", "heldUp", "gone"};
                found << QStringLiteral("%1:%2").arg(report.output).arg(names.at(int(*state)));
            }
        }
        QCOMPARE(found, changes);
    }

    // How long nothing has got through counts from when the sender last took the broadcast
    // steadily, whatever it took now and then since.
    void heldUpFor()
    {
        SenderWatch watch;
        watch.connected(0);
        const auto report = [&watch](qint64 received, qint64 idle) {
            return watch.read({.output = 0, .receivedMs = received, .idleMs = idle, .waitedMs = idle});
        };
        (void)report(1000, 0);
        QCOMPARE(watch.heldUpMs(0), 0);
        QCOMPARE(report(3100, 2100), SenderWatch::State::heldUp);
        QCOMPARE(watch.heldUpMs(0), 2100);
        (void)report(4400, 0);
        QCOMPARE(watch.heldUpMs(0), 3400);
        QCOMPARE(report(61000, 1500), SenderWatch::State::gone);
        QCOMPARE(watch.heldUpMs(0), 60000);
    }
};

QTEST_GUILESS_MAIN(TestSenderWatch)
#include "test_sender_watch.moc"
