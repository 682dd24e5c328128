/*
 * Checks how a StreamTarget hides its stream key: redacted() keeps the address up to the last
 * slash before any query and replaces the rest with its length in characters, and toString()
 * prefixes the label. Building a target also lets Log::scrub mask the key in log lines, while the
 * host of an address stays readable.
 */
#include "models/stream_target.h"

#include "core/log.h"

#include <QTest>

using namespace beamup;

class TestStreamTarget : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function and resets the log, so scrubbing state from one test function
    // doesn't carry into the next.
    void init() { Log::resetForTests(nullptr, true); }

    void redacted_data()
    {
        QTest::addColumn<QString>("platformId");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("redacted");
        const QString key40(40, QLatin1Char('k'));
        // Everything after the last path slash is counted: 40 characters here, and 0 when the
        // address ends in a slash.
        QTest::newRow("app and 40-char key") << "twitch_api" << "rtmps://ingest.example.net:443/app/" + key40
                                             << "rtmps://ingest.example.net:443/app/<key:40 chars>";
        QTest::newRow("trailing slash") << "kick" << "rtmps://ingest.example.net/app/"
                                        << "rtmps://ingest.example.net/app/<key:0 chars>";
        QTest::newRow("key right after host") << "custom1" << "rtmp://h.example/abc123"
                                              << "rtmp://h.example/<key:6 chars>";
        // The query belongs to the key: "key?x=1" is 7 characters.
        QTest::newRow("query counted") << "youtube" << "rtmp://h/live2/key?x=1" << "rtmp://h/live2/<key:7 chars>";
        // The split is at the last slash before the query, so all of "FB-SECRET-1?next=a/b", 20
        // characters, stays hidden.
        QTest::newRow("slash in query hides the key")
            << "facebook" << "rtmps://h/rtmp/FB-SECRET-1?next=a/b" << "rtmps://h/rtmp/<key:20 chars>";
        // With no slash, or only a leading one, nothing of the address is shown and the platform
        // id takes the place of the scheme.
        QTest::newRow("no slash") << "custom1" << "justakey" << "custom1://<redacted>";
        QTest::newRow("only slash first") << "custom1" << "/justakey" << "custom1://<redacted>";
        QTest::newRow("empty") << "relay" << "" << "relay://<redacted>";
        // Counts QString characters: the four Cyrillic letters are eight bytes in UTF-8 but count
        // as 4.
        QTest::newRow("characters, not bytes") << "custom1" << QString::fromUtf8("rtmp://h/a/ключ")
                                               << "rtmp://h/a/<key:4 chars>";
    }
    void redacted()
    {
        QFETCH(QString, platformId);
        QFETCH(QString, url);
        QFETCH(QString, redacted);
        const StreamTarget target(platformId, "Label", url);
        QCOMPARE(target.redacted(), redacted);
        // toString() is the label, an arrow and the redacted address.
        QCOMPARE(target.toString(), "Label -> " + redacted);
    }

    void keyMaskedInLog_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("key");
        QTest::newRow("key after app") << "rtmps://h:443/app/live_1234_abcdefgh" << "live_1234_abcdefgh";
        QTest::newRow("key with query") << "rtmp://h/live2/abcd-efgh-ijkl?bkup=1" << "abcd-efgh-ijkl";
        QTest::newRow("key right after host") << "rtmp://h.example/sk_us-east_0123" << "sk_us-east_0123";
    }
    void keyMaskedInLog()
    {
        QFETCH(QString, url);
        QFETCH(QString, key);
        // The key is never handed to Log directly; constructing the target is what lets scrub mask
        // it afterwards.
        const StreamTarget target("custom1", "Mine", url, true);
        QVERIFY(target.upright);
        const QString line = Log::scrub("pasted " + key + " into the form");
        QVERIFY2(!line.contains(key), qPrintable(line));
    }

    // A relay's SRT address has no path: its host is no secret.
    void hostOfSrtAddressStaysReadable()
    {
        const StreamTarget target("relay", "Beamup relay", "srt://relay.example.org:5000?streamid=publish:abc");
        QCOMPARE(Log::scrub("relay.example.org:5000"), QStringLiteral("relay.example.org:5000"));
        QCOMPARE(target.redacted(), QStringLiteral("srt://<key:43 chars>"));
    }
};

QTEST_GUILESS_MAIN(TestStreamTarget)
#include "test_stream_target.moc"
