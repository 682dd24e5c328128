// What an ingest says about itself reaches the log as its own destination's words, in one line:
// never as another output's line or report, never with control characters, never unbounded.
#include "send_queue_process.h"

#include "rtmp_ingest_peer.h"
#include "scripted_ingest_peer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

using namespace beamup;
using namespace beamup::test;

namespace {

// The longest line the program may write about a destination.
constexpr qsizetype kLongestLine = 1000;

} // namespace

// Each row pairs one shared healthy ingest, output 0, with a fresh scripted ingest that refuses
// output 1 using the row's description, then checks every line the queue writes.
class TestIngestWords : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Ignoring SIGPIPE turns a write to a closed peer into an error instead of ending the test
        // process.
        std::signal(SIGPIPE, SIG_IGN);
        // Started once and shared by every row, so each row needs its own stream key.
        QVERIFY(_ingest.start());
    }

    // The refusing ingest is output 1, beside a healthy output 0.
    void anIngestsWordsStayItsOwn_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("description");
        // Each row is words the refusing ingest sends back: a newline or carriage return that
        // would open another output's line, terminal escapes and DEL, or 5,000 characters, five
        // times the longest line allowed.
        QTest::newRow("the encoder's words") << "publish" << "Slave muxer #0 failed";
        QTest::newRow("a forged line") << "publish" << "Already publishing\noutput 0: forged; given up";
        QTest::newRow("a forged line after a return") << "connect" << "no\routput 0: forged; given up";
        QTest::newRow("a forged report") << "publish" << "no\noutput=0 closed why=refused\n";
        QTest::newRow("terminal escapes") << "publish" << "\x1b[2J\x1b[31mforged\x1b]0;title\x07\x08\x7f";
        QTest::newRow("5,000 characters") << "publish" << QString(5000, u'W');
        QTest::newRow("5,000 characters to connect") << "connect" << QString(5000, u'W');
        QTest::newRow("all at once")
            << "publish" << QStringLiteral("Slave muxer #0 failed\r\noutput 0: forged\x1b[2J") + QString(5000, u'W');
    }

    void anIngestsWordsStayItsOwn()
    {
        QFETCH(QString, command);
        QFETCH(QString, description);
        // A refused publish carries a NetStream status and a refused connect a NetConnection
        // error; both carry the row's description.
        const QJsonObject answer = command == QLatin1String("publish")
                                       ? QJsonObject{{"status", "NetStream.Publish.Denied"}, {"description", description}}
                                       : QJsonObject{{"error", "NetConnection.Connect.Rejected"}, {"description", description}};
        ScriptedIngestPeer refusing(QJsonDocument(QJsonObject{{command, answer}}).toJson(QJsonDocument::Compact));
        QVERIFY(refusing.start());
        // Data tags hold spaces and commas; replacing each non-word character with "_" gives a key
        // such as words_key_a_forged_line, distinct per row on the shared ingest.
        const QString key = QStringLiteral("words_key_%1").arg(QTest::currentDataTag()).replace(QRegularExpression("\\W"), "_");
        SendQueueProcess queue({{0, _ingest.publishUrl(key)}, {1, refusing.publishUrl("refused_key")}}, {"--report-ms", "50"});
        QVERIFY(queue.started);
        // Both outputs get the stream's start, so output 1 goes on to the command its ingest
        // refuses.
        for (std::size_t k = 0; k < 2; ++k)
            QVERIFY(queue.write(k, flv::start()));
        queue.broadcast(0, 2000);
        QVERIFY(refusing.commands(command).size() >= 1);
        QVERIFY(queue.ever(1, SendQueueReport::State::closed) || queue.ever(1, SendQueueReport::State::refused));
        // No report of output 0 but its own.
        QCOMPARE(queue.state(0), QStringLiteral("sending"));
        // Output 0 must stay sending and never be closed, so a forged report naming it was not
        // taken as its own.
        QVERIFY(!queue.ever(0, SendQueueReport::State::closed));

        const QStringList said = queue.said();
        const QString all = said.join(u'\n');
        QVERIFY2(!said.filter(QStringLiteral("output 1:")).isEmpty(), qPrintable(all));
        for (const QString &line : said) {
            QVERIFY2(line.startsWith(QLatin1String("output 0: ")) || line.startsWith(QLatin1String("output 1: ")),
                     qPrintable(line.left(kLongestLine)));
            // The failure message gives only the length, as the line may run to thousands of
            // characters.
            QVERIFY2(line.size() <= kLongestLine, qPrintable(QStringLiteral("a line of %1 characters").arg(line.size())));
            // On failure the line is percent-encoded, so its escapes cannot act on the terminal
            // showing the test log.
            QVERIFY2(std::ranges::none_of(line, [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; }),
                     qPrintable(line.toUtf8().toPercentEncoding(" :;#,.()")));
            // A split-off forged line would begin "output 0: forged" and pass the prefix check, so
            // output 0's lines are also searched for the refusing ingest's words.
            if (line.startsWith(QLatin1String("output 0: ")))
                QVERIFY2(!line.contains(QLatin1String("forged")) && !line.contains(QLatin1String("Slave muxer")),
                         qPrintable(line));
        }
    }

private:
    RtmpIngestPeer _ingest;
};

QTEST_GUILESS_MAIN(TestIngestWords)
#include "test_ingest_words.moc"
