// The send queue's program against ingests that answer as ingests do, not only as nginx does: it
// publishes through every answer a publish survives, keeps its window's acknowledgements, and
// sends times past 24 bits in full.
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

    // Times past what 24 bits hold go out in full, the time of exactly 0xffffff included, in
    // pictures larger than a chunk.
    void timesAcross24Bits()
    {
        ScriptedIngestPeer ingest;
        QVERIFY(ingest.start());
        SendQueueProcess queue({{0, ingest.publishUrl("times_key")}});
        // 80 pictures 33 ms apart, the 41st at 0xffffff, a key frame every 30, each with a sound.
        flv::Bytes stream = flv::start();
        QList<std::uint32_t> written;
        for (std::uint32_t i = 0; i < 80; ++i) {
            const std::uint32_t ms = 0xffffff - 40 * 33 + i * 33;
            flv::append(stream, flv::picture(ms, i % 30 == 0, 3000));
            flv::append(stream, flv::sound(ms + 5));
            written << ms << ms + 5;
        }
        const QByteArray bytes(reinterpret_cast<const char *>(stream.data()), qsizetype(stream.size()));
        queue.play(bytes.left(13), flvTags(bytes));
        queue.end();
        QVERIFY(queue.ends(5000));
        QVERIFY(ingest.waitFor("end", 5000));
        QVERIFY(ingest.events("error").isEmpty());
        QList<std::uint32_t> arrived;
        for (const QJsonObject &m : ingest.events("media")) {
            // Not the codec set-ups, which come at time 0.
            if (m.value("type").toInt() != 18 && m.value("size").toInt() > 8)
                arrived << std::uint32_t(m.value("timestamp").toInteger());
        }
        QCOMPARE(arrived, written);
    }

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
        QCOMPARE(queue.state(0), QStringLiteral("sending"));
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
};

QTEST_GUILESS_MAIN(TestIngestAnswers)
#include "test_ingest_answers.moc"
