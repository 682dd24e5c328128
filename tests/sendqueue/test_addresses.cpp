// The send queue's program given addresses good and bad: each bad one is given up alone, with a
// sentence that says what is wrong with it and never its key, and the others publish.
#include "send_queue_process.h"

#include "rtmp_ingest_peer.h"

#include <QTest>

#include <csignal>

using namespace beamup;
using namespace beamup::test;

class TestAddresses : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        std::signal(SIGPIPE, SIG_IGN);
        QVERIFY(_ingest.start());
    }

    // Each row puts its address between two good ones. "%1" is the ingest's port; a bad address
    // is told with a sentence holding `what`, an empty `what` marks a good one.
    void eachBadAddressFailsAlone_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("what");
        QTest::newRow("good") << "rtmp://127.0.0.1:%1/live/Addr_Key_1" << "";
        QTest::newRow("scheme in capitals") << "RTMP://127.0.0.1:%1/live/Addr_Key_2" << "";
        QTest::newRow("a login in the address") << "rtmp://someone:s3cretpass@127.0.0.1:%1/live/Addr_Key_3"
                                                << "password";
        QTest::newRow("no application") << "rtmp://127.0.0.1:%1/Addr_Key_4" << "application";
        QTest::newRow("no key") << "rtmp://127.0.0.1:%1/live/" << "stream key";
        QTest::newRow("port out of range") << "rtmp://127.0.0.1:99999/live/Addr_Key_5" << "port";
        QTest::newRow("port not a number") << "rtmp://127.0.0.1:rtmp/live/Addr_Key_6" << "port";
        QTest::newRow("another scheme") << "srt://127.0.0.1:%1/live/Addr_Key_7" << "rtmp://";
        QTest::newRow("no host") << "rtmp://:%1/live/Addr_Key_8" << "host";
    }

    void eachBadAddressFailsAlone()
    {
        QFETCH(QString, address);
        QFETCH(QString, what);
        const bool good = what.isEmpty();
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_');
        const QString url = address.contains(QLatin1String("%1")) ? address.arg(_ingest.port()) : address;
        SendQueueProcess queue({{0, _ingest.publishUrl("before_" + tag)}, {1, url}, {2, _ingest.publishUrl("after_" + tag)}},
                               {"--report-ms", "50"});
        QVERIFY(queue.started);
        for (std::size_t k = 0; k < 3; ++k)
            queue.write(k, flv::start(), 1000);
        queue.broadcast(0, 2000);

        // The others publish, whatever this one is.
        for (const QString &key : {"before_" + tag, "after_" + tag}) {
            QTRY_VERIFY_WITH_TIMEOUT(_ingest.bytesReceived(key) > 15 * 3000, 5000);
            QCOMPARE(_ingest.publishCount(key), 1);
        }
        QCOMPARE(queue.state(0), QStringLiteral("sending"));
        QCOMPARE(queue.state(2), QStringLiteral("sending"));

        const QStringList told = queue.said().filter(QStringLiteral("output 1:"));
        if (good) {
            QCOMPARE(queue.state(1), QStringLiteral("sending"));
            QCOMPARE(_ingest.publishCount(url.section(u'/', -1)), 1);
            return;
        }
        const std::optional<SendQueueReport> report = queue.newest(1);
        QVERIFY(report);
        QCOMPARE(report->state, SendQueueReport::State::closed);
        QCOMPARE(report->why, SendQueueReport::Why::address);
        QVERIFY(!queue.ever(1, SendQueueReport::State::connecting));
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(what) && told.first().endsWith(QLatin1String("given up")), qPrintable(told.first()));
        // Neither the key nor the login ever shows.
        const QByteArray written = queue.written();
        for (const char *secret : {"Addr_Key", "s3cretpass", "someone"})
            QVERIFY2(!written.contains(secret), written.constData());
        // The broadcast's write into its stream fails, as the broadcast drops that output alone.
        QTRY_VERIFY(!queue.write(1, flv::mediaBetween(2000, 3000), 500));
    }

private:
    RtmpIngestPeer _ingest;
};

QTEST_GUILESS_MAIN(TestAddresses)
#include "test_addresses.moc"
