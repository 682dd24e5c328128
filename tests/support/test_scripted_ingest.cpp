// The scripted ingest speaks RTMP as FFmpeg's own client expects it to, and tells what came: so
// what the send queue's tests see of it is the ingest's script, not a fault of the stand-in.
#include "scripted_ingest_peer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

using namespace beamup::test;

namespace {

const QString kKey = QStringLiteral("peer_secret_key_1");

// FFmpeg publishing two seconds of a test picture with sound to `url`, as a broadcast does; its
// exit code.
int publish(const QString &url)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-f", "lavfi", "-i",
                  "testsrc=size=160x120:rate=30", "-f", "lavfi", "-i", "sine=frequency=440", "-t", "2", "-c:v",
                  "libx264", "-preset", "ultrafast", "-g", "30", "-c:a", "aac", "-f", "flv", url});
    if (!ffmpeg.waitForFinished(30000)) {
        ffmpeg.kill();
        ffmpeg.waitForFinished();
        return -1;
    }
    return ffmpeg.exitStatus() == QProcess::NormalExit ? ffmpeg.exitCode() : -1;
}

QStringList names(const QList<QJsonObject> &commands)
{
    QStringList all;
    for (const QJsonObject &command : commands)
        all << command.value("name").toString();
    return all;
}

} // namespace

class TestScriptedIngest : public QObject {
    Q_OBJECT

private slots:
    // Answers that FFmpeg's client takes: it publishes, every picture and sound arrives on the
    // stream the ingest gave, and it ends with its goodbye and a FIN. The key shows only as its
    // hash.
    void publishes_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int>("stream");
        QTest::newRow("healthy") << QByteArray("{}") << 1;
        QTest::newRow("releaseStream refused")
            << QByteArray(R"({"releaseStream": {"error": "NetConnection.Call.Failed", "description": "Method not found (releaseStream)."}})")
            << 1;
        QTest::newRow("FCPublish refused")
            << QByteArray(R"({"FCPublish": {"error": "NetConnection.Call.Failed", "description": "Method not found (FCPublish)."}})")
            << 1;
        QTest::newRow("stream 7") << QByteArray(R"({"createStream": {"result": [null, 7]}})") << 7;
        QTest::newRow("AMF0's rarer types")
            << QByteArray(R"({"connect": {"result": [{"$ecma": {"fmsVer": {"$long": "FMS/3,5,7,7009"}, "capabilities": 31,
                            "when": {"$date": 1700000000000}}},
                           {"$ecma": {"level": "status", "code": "NetConnection.Connect.Success",
                            "description": {"$long": "Connection succeeded."}, "data": {"$ecma": {"version": "3,5"}},
                            "objectEncoding": 0, "extra": {"$undefined": null}}}]}})")
            << 1;
        QTest::newRow("large chunks, little window") << QByteArray(R"({"chunk_size": 60000, "window": 2500})") << 1;
    }

    void publishes()
    {
        QFETCH(QByteArray, script);
        QFETCH(int, stream);
        ScriptedIngestPeer ingest(script);
        QVERIFY(ingest.start());
        QCOMPARE(publish(ingest.publishUrl(kKey)), 0);
        QVERIFY(ingest.waitFor("end", 5000));

        QCOMPARE(names(ingest.events("command")),
                 QStringList({"connect", "releaseStream", "FCPublish", "createStream", "publish", "FCUnpublish", "deleteStream"}));
        const QJsonObject published = ingest.commands("publish").first();
        QCOMPARE(published.value("stream").toInt(), stream);
        QCOMPARE(published.value("key").toString(), ScriptedIngestPeer::keyHash(kKey));
        for (const QJsonObject &event : ingest.events())
            QVERIFY(!QJsonDocument(event).toJson().contains(kKey.toUtf8()));
        QCOMPARE(ingest.commands("connect").first().value("app").toString(), QStringLiteral("live"));

        const QList<QJsonObject> media = ingest.events("media");
        int pictures = 0;
        for (const QJsonObject &m : media) {
            QCOMPARE(m.value("stream").toInt(), stream);
            pictures += m.value("type").toInt() == 9 ? 1 : 0;
        }
        // Two seconds at 30 a second, and the sequence header.
        QVERIFY2(pictures >= 61, qPrintable(QString::number(pictures)));
        QVERIFY(std::ranges::any_of(media, [](const QJsonObject &m) { return m.value("type").toInt() == 8; }));

        const QJsonObject end = ingest.events("end").first();
        QCOMPARE(end.value("how").toString(), QStringLiteral("fin"));
        QCOMPARE(end.value("goodbye").toArray(), QJsonArray({"FCUnpublish", "deleteStream"}));
        QVERIFY(ingest.events("error").isEmpty());
    }

    // Answers that end FFmpeg's publish: it fails, and nothing of its media was taken.
    void refuses_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("how");
        QTest::newRow("already publishing")
            << QByteArray(R"({"publish": {"status": "NetStream.Publish.BadName", "description": "Already publishing"}})")
            << "fin";
        QTest::newRow("denied")
            << QByteArray("{\"publish\": {\"status\": \"NetStream.Publish.Denied\", "
                          "\"description\": \"Slave muxer #0 failed\\n\\u001b[2J\"}}")
            << "fin";
        QTest::newRow("connect refused")
            << QByteArray(R"({"connect": {"error": "NetConnection.Connect.Rejected", "description": "no"}})") << "fin";
    }

    void refuses()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, how);
        ScriptedIngestPeer ingest(script);
        QVERIFY(ingest.start());
        QVERIFY(publish(ingest.publishUrl(kKey)) != 0);
        QVERIFY(ingest.waitFor("end", 5000));
        QCOMPARE(ingest.events("end").first().value("how").toString(), how);
        QVERIFY(ingest.events("media").isEmpty());
    }

    // An ingest that closes a publish it took tells so; the publisher's media came until then.
    void closes()
    {
        ScriptedIngestPeer ingest(R"({"close_ms": 500})");
        QVERIFY(ingest.start());
        QVERIFY(publish(ingest.publishUrl(kKey)) != 0);
        QVERIFY(ingest.waitFor("end", 5000));
        QCOMPARE(ingest.events("end").first().value("how").toString(), QStringLiteral("closed"));
        QVERIFY(!ingest.events("media").isEmpty());
    }

    // With a little window and pings while live, the publisher answers pings and acknowledges
    // what the ingest sent, each acknowledgement counting the bytes it had received after the
    // handshake.
    void acknowledgesAndAnswersPings()
    {
        ScriptedIngestPeer ingest(R"({"window": 400, "flood": {"message": "ping", "at": "live", "rate": 1000, "read": true}})");
        QVERIFY(ingest.start());
        QCOMPARE(publish(ingest.publishUrl(kKey)), 0);
        QVERIFY(ingest.waitFor("end", 5000));
        QVERIFY(ingest.events("end").first().value("pongs").toInt() > 0);
        const QList<QJsonObject> acks = ingest.events("ack");
        QVERIFY2(acks.size() >= 2, qPrintable(QString::number(acks.size())));
        qint64 last = 0;
        for (const QJsonObject &ack : acks) {
            const qint64 sequence = ack.value("sequence").toInteger();
            QVERIFY(sequence > last);
            QVERIFY(sequence <= ack.value("sent").toInteger());
            last = sequence;
        }
    }
};

QTEST_GUILESS_MAIN(TestScriptedIngest)
#include "test_scripted_ingest.moc"
