// Addresses opened in the user's browser: web addresses only, and every refusal or failure in
// the log with the address, never its query.
#include "core/log.h"
#include "platform/url_opener.h"

#include "task_await.h"

#include <QTest>

using namespace beamup;

class TestUrlOpener : public QObject {
    Q_OBJECT

private slots:
    // Clears the log before every row, so open() can read from position 0 and see only the lines
    // that row wrote.
    void init() { Log::resetForTests({}, true); }

    void open_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("desktopOpens");
        QTest::addColumn<bool>("handedOver");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QString>("logged");

        QTest::newRow("https") << "https://www.example.com/live?v=1" << true << true << true << "";
        QTest::newRow("http") << "http://127.0.0.1:8080/done" << true << true << true << "";
        QTest::newRow("scheme in capitals") << "HTTPS://example.com/" << true << true << true << "";
        QTest::newRow("desktop can't open it")
            << "https://example.com/" << false << true << false
            << "could not open https://example.com/: the desktop has no program to open it";
        // The expected line keeps only scheme, host and path: the user and password before the
        // host, the query holding the state value and the fragment all stay out of the log, while
        // the address still counts as handed over.
        QTest::newRow("a sign-in page the desktop can't open")
            << "https://ana:pw@accounts.example.com/o/oauth2/v2/auth?client_id=c&state=St4te-S3cret#x" << false << true
            << false << "could not open https://accounts.example.com/o/oauth2/v2/auth: the desktop has no program to open it";
        QTest::newRow("local file") << "file:///etc/passwd" << true << false << false
                                    << "could not open file:///etc/passwd: only web addresses are opened";
        QTest::newRow("script") << "javascript:alert(1)" << true << false << false
                                << "could not open javascript:alert(1): only web addresses are opened";
        QTest::newRow("other handler") << "ms-settings:network" << true << false << false
                                       << "could not open ms-settings:network: only web addresses are opened";
        // A web scheme with an empty host is refused before the desktop is asked, like any address
        // that isn't a web one.
        QTest::newRow("web scheme without a host") << "https:///path" << true << false << false
                                                   << "could not open https:///path: only web addresses are opened";
        QTest::newRow("no scheme") << "example.com" << true << false << false
                                   << "could not open example.com: only web addresses are opened";
    }

    void open()
    {
        QFETCH(QString, address);
        QFETCH(bool, desktopOpens);
        QFETCH(bool, handedOver);
        QFETCH(bool, opened);
        QFETCH(QString, logged);

        QList<QUrl> handed;
        const UrlOpener opener([&](const QUrl &url) {
            handed.append(url);
            return desktopOpens;
        });
        QCOMPARE(test::await(opener.open(QUrl(address))), opened);
        QCOMPARE(handed.size(), handedOver ? 1 : 0);

        const QStringList lines = Log::since(0);
        if (logged.isEmpty()) {
            QVERIFY2(lines.isEmpty(), qPrintable(lines.join('\n')));
            return;
        }
        QCOMPARE(lines.size(), 1);
        // Only the end of the line is compared, so whatever the log writes before the level is
        // left unchecked.
        QVERIFY2(lines.first().endsWith(QStringLiteral("WARN  [app] ") + logged), qPrintable(lines.first()));
    }
};

QTEST_GUILESS_MAIN(TestUrlOpener)
#include "test_url_opener.moc"
