// The send queue's program beside an ingest that floods it: whatever one ingest sends, every
// destination's reports keep coming, the healthy one's recording has every picture, the flooding
// one is given up within bounds (or carries on once the flood is over), and the program's memory
// stays small.
#include "send_queue_process.h"

#include "rtmp_ingest_peer.h"
#include "scripted_ingest_peer.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

using namespace beamup;
using namespace beamup::test;

namespace {

// How long the broadcast runs, and the program's limit for a destination that takes nothing.
constexpr std::uint32_t kBroadcastMs = 12000;
constexpr int kGoneMs = 6000;
// Reports come every 200 ms; on a loaded machine one may come a few hundred ms late, never a
// second.
constexpr qint64 kLargestReportGapMs = 1000;
// What the program may hold, whatever it is sent.
constexpr qint64 kMemoryKib = 64 * 1024;

} // namespace

class TestFloods : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        std::signal(SIGPIPE, SIG_IGN);
        QVERIFY(_ingest.start());
    }

    void aFloodingIngestHoldsUpNobody_data()
    {
        QTest::addColumn<QByteArray>("script");
        // Given up by this time of the broadcast; 0 for one that carries on.
        QTest::addColumn<int>("givenUpByMs");
        QTest::newRow("1 MiB of pings at once, unread")
            << QByteArray(R"({"flood": {"message": "ping", "at": "live", "bytes": 1048576}})") << 0;
        QTest::newRow("30 kB/s of pings, never read")
            << QByteArray(R"({"flood": {"message": "ping", "at": "live", "rate": 30000}})") << kGoneMs + 4000;
        QTest::newRow("pings unpaced, never read")
            << QByteArray(R"({"flood": {"message": "ping", "at": "live"}})") << kGoneMs + 4000;
        // Valid messages, as fast as the program takes them, and no answer ever.
        QTest::newRow("data messages in the greeting, never read")
            << QByteArray(R"({"flood": {"message": "data", "at": "greeting"}})") << 8000 + 2000;
    }

    void aFloodingIngestHoldsUpNobody()
    {
        QFETCH(QByteArray, script);
        QFETCH(int, givenUpByMs);
        ScriptedIngestPeer flooding(script);
        QVERIFY(flooding.start());
        const QString key = QStringLiteral("flood_key_%1").arg(QTest::currentDataTag()).replace(QRegularExpression("\\W"), "_");
        SendQueueProcess queue({{0, _ingest.publishUrl(key)}, {1, flooding.publishUrl("flooded_key")}},
                               {"--gone-ms", QString::number(kGoneMs)});
        QVERIFY(queue.started);
        for (std::size_t k = 0; k < 2; ++k)
            QVERIFY(queue.write(k, flv::start()));
        std::optional<qint64> givenUpAt;
        queue.broadcast(0, kBroadcastMs, [&](std::uint32_t) {
            const std::optional<SendQueueReport> report = queue.newest(1);
            if (!givenUpAt && report && report->state == SendQueueReport::State::closed)
                givenUpAt = queue.elapsed();
        });
        const qint64 endedAt = queue.elapsed();
        const QString seen = QStringLiteral("given up at %1 ms; reports of the healthy one at most %2 ms apart, of the "
                                            "flooded one %3 ms; at most %4 KiB")
                                 .arg(givenUpAt.value_or(-1))
                                 .arg(queue.largestReportGap(0, endedAt))
                                 .arg(queue.largestReportGap(1, givenUpAt ? 0 : endedAt))
                                 .arg(queue.peakKib);
        qInfo("%s", qPrintable(seen));

        QVERIFY2(queue.largestReportGap(0, endedAt) <= kLargestReportGapMs, qPrintable(seen));
        QVERIFY2(queue.largestReportGap(1, givenUpAt ? 0 : endedAt) <= kLargestReportGapMs, qPrintable(seen));
        QVERIFY2(queue.peakKib > 0 && queue.peakKib <= kMemoryKib, qPrintable(seen));
        QCOMPARE(queue.state(0), QStringLiteral("sending"));
        if (givenUpByMs > 0) {
            QVERIFY2(givenUpAt && *givenUpAt <= givenUpByMs, qPrintable(seen));
        } else {
            QVERIFY2(!givenUpAt, qPrintable(seen));
            QCOMPARE(queue.state(1), QStringLiteral("sending"));
            // Pictures of the broadcast's last seconds reached it.
            const QList<QJsonObject> media = flooding.events("media");
            QVERIFY(!media.isEmpty());
            QVERIFY(media.last().value("timestamp").toInteger() >= kBroadcastMs - 3000);
        }

        queue.end();
        QVERIFY2(queue.ends(8000), qPrintable(queue.said().join(u'\n')));
        qint64 flooded = 0;
        for (const QJsonObject &end : flooding.events("end"))
            flooded += end.value("sent").toInteger();
        qInfo("the flooding ingest sent %lld MiB over %d connections", flooded >> 20, flooding.connections());
        QTRY_COMPARE(_ingest.publishEndings(key), QList<bool>{true});
        // The healthy one recorded every picture, one after the other.
        int pictures = 0;
        std::uint32_t last = 0;
        std::uint32_t largestGap = 0;
        for (const FlvTag &tag : flvTagsOfFile(_ingest.recordedFile(key))) {
            if (tag.type != 9 || tag.isHeader())
                continue;
            largestGap = std::max(largestGap, pictures > 0 ? tag.ms - last : 0);
            last = tag.ms;
            ++pictures;
        }
        QCOMPARE(pictures, int(kBroadcastMs * 30 / 1000));
        QVERIFY2(largestGap <= 34, qPrintable(QString::number(largestGap)));
    }

private:
    RtmpIngestPeer _ingest;
};

QTEST_GUILESS_MAIN(TestFloods)
#include "test_floods.moc"
