// The send queue's program against ingests that answer as ingests do, not only as nginx does: it
// publishes through every answer a publish survives, keeps its window's acknowledgements, asks
// an ingest that drops each publish again at a bounded pace, takes a fresh connection past
// "already publishing", and ends with the whole stream and its goodbye through a slow reader.
#include "send_queue_process.h"

#include "scripted_ingest_peer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <csignal>

using namespace beamup;
using namespace beamup::test;

namespace {

int mediaOn(const QList<QJsonObject> &media, int stream)
{
    return int(std::ranges::count_if(media, [&](const QJsonObject &m) { return m.value("stream").toInt() == stream; }));
}

} // namespace

class TestIngestAnswers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { std::signal(SIGPIPE, SIG_IGN); }

    // Only the answers to connect, createStream and publish can refuse; the announcements before
    // a publish are a custom an ingest may not know. Answers in AMF0's rarer forms are read as
    // what they carry, and the stream is the one createStream gave.
    void publishesThroughTheAnswers_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int>("stream");
        QTest::newRow("releaseStream unknown")
            << QByteArray(R"({"releaseStream": {"error": "NetConnection.Call.Failed", "description": "Method not found (releaseStream)."}})")
            << 1;
        QTest::newRow("FCPublish unknown")
            << QByteArray(R"({"FCPublish": {"error": "NetConnection.Call.Failed", "description": "Method not found (FCPublish)."}})")
            << 1;
        QTest::newRow("both unanswered") << QByteArray(R"({"releaseStream": "none", "FCPublish": "none"})") << 1;
        QTest::newRow("stream 7") << QByteArray(R"({"createStream": {"result": [null, 7]}})") << 7;
        QTest::newRow("ECMA arrays, long strings, undefined, dates")
            << QByteArray(R"({"connect": {"result": [{"$ecma": {"fmsVer": {"$long": "FMS/3,5,7,7009"}, "capabilities": 31,
                            "mode": 1, "when": {"$date": 1700000000000}}},
                           {"$ecma": {"level": "status", "code": "NetConnection.Connect.Success",
                            "description": {"$long": "Connection succeeded."}, "objectEncoding": 0,
                            "data": {"$ecma": {"version": "3,5,7,7009"}}, "extra": {"$undefined": null}}}]},
                          "createStream": {"result": [{"$undefined": null}, 3]}})")
            << 3;
        QTest::newRow("small chunks both ways") << QByteArray(R"({"chunk_size": 1, "window": 0})") << 1;
    }

    void publishesThroughTheAnswers()
    {
        QFETCH(QByteArray, script);
        QFETCH(int, stream);
        ScriptedIngestPeer ingest(script);
        QVERIFY(ingest.start());
        SendQueueProcess queue({{0, ingest.publishUrl("answers_key")}}, {"--report-ms", "50"});
        QVERIFY(queue.write(0, flv::start()));
        queue.broadcast(0, 2000);
        QVERIFY2(!queue.ever(0, SendQueueReport::State::closed), qPrintable(queue.said().join(u'\n')));
        QCOMPARE(queue.newest(0)->state, SendQueueReport::State::sending);
        const QList<QJsonObject> published = ingest.commands("publish");
        QCOMPARE(published.size(), 1);
        QCOMPARE(published.first().value("stream").toInt(), stream);
        QCOMPARE(published.first().value("key").toString(), ScriptedIngestPeer::keyHash("answers_key"));
        QTRY_VERIFY(mediaOn(ingest.events("media"), stream) > 30);
        QCOMPARE(mediaOn(ingest.events("media"), stream), ingest.events("media").size());
        QCOMPARE(ingest.connections(), 1);

        queue.end();
        QVERIFY(queue.ends(5000));
        QVERIFY(ingest.waitFor("end", 5000));
        const QJsonArray goodbye = ingest.events("end").first().value("goodbye").toArray();
        QVERIFY(goodbye.contains("deleteStream"));
        QCOMPARE(ingest.commands("deleteStream").first().value("id").toInt(), stream);
    }

    // An ingest that asks for acknowledgements every 2,500 bytes and sends a ping now and then
    // gets them, each counting what it had sent after the handshake.
    void acknowledgesTheWindow()
    {
        constexpr int kWindow = 2500;
        ScriptedIngestPeer ingest(R"({"window": 2500, "flood": {"message": "ping", "at": "live", "rate": 3000, "read": true}})");
        QVERIFY(ingest.start());
        SendQueueProcess queue({{0, ingest.publishUrl("acks_key")}});
        QVERIFY(queue.write(0, flv::start()));
        queue.broadcast(0, 6000);
        queue.end();
        QVERIFY(queue.ends(5000));
        QVERIFY(ingest.waitFor("end", 5000));
        const QJsonObject end = ingest.events("end").first();
        const qint64 sent = end.value("sent").toInteger();
        QVERIFY(end.value("pongs").toInt() > 0);
        const QList<QJsonObject> acks = ingest.events("ack");
        const QString seen = QStringLiteral("%1 acknowledgements of %2 bytes").arg(acks.size()).arg(sent);
        // One for each window received, but perhaps the last.
        QVERIFY2(acks.size() >= sent / kWindow - 1, qPrintable(seen));
        qint64 last = 0;
        for (const QJsonObject &ack : acks) {
            const qint64 sequence = ack.value("sequence").toInteger();
            QVERIFY2(sequence >= last + kWindow && sequence <= ack.value("sent").toInteger(),
                     qPrintable(QStringLiteral("%1 after %2, %3 sent").arg(sequence).arg(last).arg(ack.value("sent").toInteger())));
            last = sequence;
        }
    }

    // An ingest that takes each publish and closes at once (as one does with an application name
    // it doesn't serve) is asked again at a bounded pace, and nobody is told that the destination
    // is back while nothing was taken.
    void aPublishDroppedAtOnce()
    {
        ScriptedIngestPeer ingest(R"({"close_ms": 0})");
        QVERIFY(ingest.start());
        SendQueueProcess queue({{0, ingest.publishUrl("dropped_key")}}, {"--report-ms", "50"});
        QVERIFY(queue.write(0, flv::start()));
        queue.broadcast(0, 20000);
        const QStringList said = queue.said();
        const QString seen = QStringLiteral("%1 connections in 20 s; %2").arg(ingest.connections()).arg(said.join(u'\n'));
        // One every two seconds at most, as a road's dead spot needs no more.
        QVERIFY2(ingest.connections() <= 10, qPrintable(seen));
        QVERIFY2(said.filter(QStringLiteral("gets through again")).isEmpty(), qPrintable(seen));
        QVERIFY2(queue.newest(0)->state != SendQueueReport::State::sending, qPrintable(seen));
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
        QCOMPARE(queue.newest(0)->state, SendQueueReport::State::sending);
    }

    // Through an ingest that reads a little slower than the stream comes, the end still brings
    // every picture, then the goodbye, then a FIN.
    void theEndThroughASlowReader()
    {
        // About 105 kB/s of stream.
        ScriptedIngestPeer ingest(R"({"read_rate": 95000})");
        QVERIFY(ingest.start());
        SendQueueProcess queue({{0, ingest.publishUrl("slow_key")}});
        QVERIFY(queue.write(0, flv::start()));
        queue.broadcast(0, 5000);
        queue.end();
        QVERIFY(queue.ends(8000));
        QVERIFY(ingest.waitFor("end", 10000));
        const QJsonObject end = ingest.events("end").first();
        const QList<QJsonObject> media = ingest.events("media");
        const QString seen = QStringLiteral("ended by %1 after %2, the last picture or sound at %3 ms")
                                 .arg(end.value("how").toString(),
                                      QString::fromUtf8(QJsonDocument(end.value("goodbye").toArray()).toJson(QJsonDocument::Compact)))
                                 .arg(media.isEmpty() ? -1 : media.last().value("timestamp").toInteger());
        QVERIFY2(end.value("how") == QLatin1String("fin"), qPrintable(seen));
        QVERIFY2(end.value("goodbye").toArray().contains("deleteStream"), qPrintable(seen));
        const int pictures =
            int(std::ranges::count_if(media, [](const QJsonObject &m) { return m.value("type").toInt() == 9; }));
        // Every picture and the sequence header.
        QCOMPARE(pictures, 5 * 30 + 1);
    }
};

QTEST_GUILESS_MAIN(TestIngestAnswers)
#include "test_ingest_answers.moc"
