// The send queue's program against ingests whose sessions end otherwise than by the broadcast's
// end: it asks an ingest that drops each publish again at a bounded pace, takes a fresh
// connection past "already publishing", and ends with the whole stream, its goodbye and a FIN
// through a reader slower than the stream.
#include "send_queue_process.h"

#include "scripted_ingest_peer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <csignal>
#include <optional>

using namespace beamup;
using namespace beamup::test;

class TestIngestSessions : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { std::signal(SIGPIPE, SIG_IGN); }

    // An ingest that, once the first publish has gone on for two seconds, takes each publish and
    // closes at once (as one does with an application name it doesn't serve) is asked again at a
    // bounded pace, and nobody is told that the destination is back while nothing was taken.
    void aPublishDroppedAtOnce()
    {
        ScriptedIngestPeer ingest(R"([{"close_ms": 2000}, {"close_ms": 0}])");
        QVERIFY(ingest.start());
        SendQueueProcess queue({{0, ingest.publishUrl("dropped_key")}}, {"--report-ms", "50"});
        QVERIFY(queue.write(0, flv::start()));
        queue.broadcast(0, 20000);
        const QStringList said = queue.said();
        const QString seen = QStringLiteral("%1 connections in 20 s; %2").arg(ingest.connections()).arg(said.join(u'\n'));
        // One every two seconds at most, as a road's dead spot needs no more.
        QVERIFY2(ingest.connections() <= 10, qPrintable(seen));
        QVERIFY2(said.filter(QStringLiteral("gets through again")).isEmpty(), qPrintable(seen));
        QVERIFY2(queue.state(0) != QLatin1String("sending"), qPrintable(seen));
    }

    // An ingest that, once the first publish has gone on for two seconds, takes each publish
    // and never reads a byte of its stream: what its system holds unread is not taken, so
    // nobody is told the destination is back, and the bytes said taken grow by the greetings
    // alone, which the ingest answered.
    void aPublishNeverRead()
    {
        ScriptedIngestPeer ingest(R"([{"stop_reading_ms": 2000}, {"stop_reading_ms": 0}])");
        QVERIFY(ingest.start());
        SendQueueProcess queue({{0, ingest.publishUrl("unread_key")}}, {"--report-ms", "50"});
        QVERIFY(queue.write(0, flv::start()));
        std::optional<std::int64_t> takenEarly;
        // 6 Mbit/s, as a broadcast at a high preset.
        queue.broadcast(0, 20000, [&](std::uint32_t ms) {
            if (ms == 8000)
                takenEarly = queue.newest(0).value_or(SendQueueReport()).takenBytes;
        }, 25000);
        const QStringList said = queue.said();
        const std::int64_t taken = queue.newest(0).value_or(SendQueueReport()).takenBytes;
        const QString seen = QStringLiteral("%1 connections in 20 s; taken %2 bytes at 8 s, %3 at 20 s; %4")
                                 .arg(ingest.connections()).arg(takenEarly.value_or(-1)).arg(taken).arg(said.join(u'\n'));
        QVERIFY2(said.filter(QStringLiteral("gets through again")).isEmpty(), qPrintable(seen));
        QVERIFY2(queue.state(0) != QLatin1String("sending"), qPrintable(seen));
        QVERIFY2(takenEarly && taken - *takenEarly < 64 * 1024, qPrintable(seen));
    }

    // A fresh connection refused "already publishing" while the old one still holds the publish
    // at the ingest: the old one is ended, and the next fresh one tried at once.
    void alreadyPublishingOnAFreshConnection()
    {
        ScriptedIngestPeer ingest(R"([{"stop_reading_ms": 2000},
                                      {"publish": {"status": "NetStream.Publish.BadName", "description": "Already publishing"}},
                                      {}])");
        QVERIFY(ingest.start());
        SendQueueProcess queue({{0, ingest.publishUrl("taken_key")}}, {"--report-ms", "50"});
        QVERIFY(queue.write(0, flv::start()));
        queue.broadcast(0, 12000, {}, 25000);
        const QString seen = queue.said().join(u'\n');
        QVERIFY2(ingest.connections() >= 3, qPrintable(seen));
        QVERIFY2(!queue.ever(0, SendQueueReport::State::closed), qPrintable(seen));
        // The first connection ends before the third publishes.
        const QList<QJsonObject> ends = ingest.events("end", 1);
        const QList<QJsonObject> third = ingest.commands("publish", 3);
        QVERIFY2(!ends.isEmpty() && !third.isEmpty(), qPrintable(seen));
        QVERIFY2(ends.first().value("t").toInteger() <= third.first().value("t").toInteger(), qPrintable(seen));
        // Tried again at once: within a second of the refusal.
        const QJsonObject refused = ingest.commands("publish", 2).first();
        QVERIFY2(third.first().value("t").toInteger() - refused.value("t").toInteger() <= 1000, qPrintable(seen));
        QVERIFY(!ingest.events("media", 3).isEmpty());
        QCOMPARE(queue.state(0), QStringLiteral("sending"));
    }

    // Through an ingest that reads a little slower than the stream comes (89 %, a link of 5.5
    // Mbit/s for 6.2), the end still brings the last picture, then the goodbye, then a FIN.
    void theEndThroughASlowReader()
    {
        // About 93 kB/s of stream.
        ScriptedIngestPeer ingest(R"({"read_rate": 83000})");
        QVERIFY(ingest.start());
        // The tail takes the reader more than a second; what ends within the program's 2 s on a calm
        // machine may not on a busy one, whose reader falls below its rate: the end is given 6 s,
        // and a reset or a lost tail still shows.
        SendQueueProcess queue({{0, ingest.publishUrl("slow_key")}}, {"--ending-ms", "6000"});
        QVERIFY(queue.write(0, flv::start()));
        queue.broadcast(0, 10000);
        queue.end();
        QVERIFY(queue.ends(10000));
        QVERIFY(ingest.waitFor("end", 10000));
        const QJsonObject end = ingest.events("end").first();
        std::int64_t lastPicture = -1;
        for (const QJsonObject &m : ingest.events("media")) {
            if (m.value("type").toInt() == 9)
                lastPicture = m.value("timestamp").toInteger();
        }
        const QString seen = QStringLiteral("ended by %1 after %2, the last picture at %3 ms")
                                 .arg(end.value("how").toString(),
                                      QString::fromUtf8(QJsonDocument(end.value("goodbye").toArray()).toJson(QJsonDocument::Compact)))
                                 .arg(lastPicture);
        QVERIFY2(lastPicture == 9966, qPrintable(seen));
        QVERIFY2(end.value("goodbye").toArray().contains("deleteStream"), qPrintable(seen));
        QVERIFY2(end.value("how") == QLatin1String("fin"), qPrintable(seen));
    }
};

QTEST_GUILESS_MAIN(TestIngestSessions)
#include "test_ingest_sessions.moc"
