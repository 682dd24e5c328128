// Where an RTMP destination is: the addresses a user may give, read as the ingest's or refused
// with the sentence that says why.
#include "rtmp_url.h"

#include <QTest>

using namespace beamup;

// Data-driven test of RtmpUrl::read: each row of addresses_data below runs once through addresses.
class TestRtmpUrl : public QObject {
    Q_OBJECT

private slots:
    // Every address reads as the ingest's, or is refused with the sentence that says what is
    // wrong with it: never with the key it carries.
    void addresses_data()
    {
        // An empty why marks a row that must parse, and tcUrl and stream then hold the expected
        // halves.
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("tcUrl");
        QTest::addColumn<QString>("stream");
        QTest::addColumn<QString>("why");
        // Without a port the tcUrl gains 1935 for rtmp, and the last path segment becomes the
        // stream.
        QTest::newRow("plain") << "rtmp://a.example/live2/abcd-1234" << "rtmp://a.example:1935/live2" << "abcd-1234" << "";
        QTest::newRow("rtmps with a port and a query")
            << "rtmps://live.example:443/rtmp/FB-1?s_bl=1&a=b" << "rtmps://live.example:443/rtmp" << "FB-1?s_bl=1&a=b" << "";
        // rtmps defaults to port 443, and the next row shows the scheme is lowercased in the
        // tcUrl.
        QTest::newRow("rtmps default port") << "rtmps://x.example/app/k" << "rtmps://x.example:443/app" << "k" << "";
        QTest::newRow("the scheme in capitals") << "RTMPS://x.example/app/k" << "rtmps://x.example:443/app" << "k" << "";
        // With three segments the first two stay in the tcUrl as application and instance.
        QTest::newRow("application instance") << "rtmp://h:1936/app/inst/key" << "rtmp://h:1936/app/inst" << "key" << "";
        // A segment holding a colon starts the stream, so folder/key stays with it instead of
        // going to the application.
        QTest::newRow("colon in the stream") << "rtmp://h/app/mp4:folder/key" << "rtmp://h:1935/app" << "mp4:folder/key" << "";
        QTest::newRow("IPv6") << "rtmp://[::1]:1935/live/k" << "rtmp://[::1]:1935/live" << "k" << "";
        // Refused rows leave tcUrl and stream empty, and why is a fragment the error sentence must
        // contain.
        QTest::newRow("no stream") << "rtmp://h/app/" << "" << "" << "no stream key";
        // A single segment after the host is refused as a missing application, not read as the
        // key.
        QTest::newRow("no application") << "rtmp://h/key_1234" << "" << "" << "application's name";
        QTest::newRow("a port and no application") << "rtmp://h:1935/key_1234" << "" << "" << "application's name";
        QTest::newRow("nothing after the host") << "rtmp://h:1935" << "" << "" << "application's name";
        // key_1234 and pw sit in refused addresses so that the check in addresses can prove no
        // error echoes them.
        QTest::newRow("a login") << "rtmp://u:pw@h/app/key_1234" << "" << "" << "user name or password";
        QTest::newRow("a bad port") << "rtmp://h:99999/app/key_1234" << "" << "" << "port";
        QTest::newRow("an empty port") << "rtmp://h:/app/key_1234" << "" << "" << "port";
        QTest::newRow("no host") << "rtmp:///app/key_1234" << "" << "" << "no host";
        QTest::newRow("an unclosed IPv6 host") << "rtmp://[::1/app/key_1234" << "" << "" << "host";
        QTest::newRow("another scheme") << "http://h/app/key_1234" << "" << "" << "rtmp://";
    }

    void addresses()
    {
        QFETCH(QString, url);
        QFETCH(QString, tcUrl);
        QFETCH(QString, stream);
        QFETCH(QString, why);
        const std::expected<RtmpUrl, std::string> parsed = RtmpUrl::read(url.toStdString());
        // Parsing must succeed exactly when why is empty.
        QCOMPARE(parsed.has_value(), why.isEmpty());
        if (!parsed) {
            const QString sentence = QString::fromStdString(parsed.error());
            QVERIFY2(sentence.contains(why), qPrintable(sentence));
            // A refusal must carry neither the key nor the password.
            QVERIFY(!sentence.contains(QStringLiteral("key_1234")) && !sentence.contains(QStringLiteral("pw")));
            return;
        }
        QCOMPARE(QString::fromStdString(parsed->tcUrl()), tcUrl);
        QCOMPARE(QString::fromStdString(parsed->stream), stream);
        // where() must not show the key, for example abcd-1234 in the plain row.
        QVERIFY(!QString::fromStdString(parsed->where()).contains(stream));
    }
};

QTEST_GUILESS_MAIN(TestRtmpUrl)
#include "test_rtmp_url.moc"
