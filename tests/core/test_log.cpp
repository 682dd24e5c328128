#include "core/log.h"

#include "platform/app_folders.h"
#include "test_folders.h"

#include <QFile>
#include <QTest>

#include <ctime>

using namespace beamup;
using namespace std::chrono;

namespace {
// 2026-05-04T21:07:03 UTC plus the given microseconds.
system_clock::time_point at(long micros)
{
    return system_clock::time_point(seconds(1777928823)) + microseconds(micros);
}
} // namespace

class TestLog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qputenv("TZ", "UTC");
        ::tzset();
    }
    void init() { Log::resetForTests(nullptr, true); }

    void scrub_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("scrubbed");
        // Ingest addresses.
        QTest::newRow("push address") << "to rtmp://a.rtmp.example.com/live2/abcd-efgh-1234 now"
                                      << "to rtmp://a.rtmp.example.com/live2/<redacted> now";
        QTest::newRow("rtmps, mixed case") << "RTMPS://Live.Example.com:443/rtmp/FB-123?s_bl=1"
                                           << "RTMPS://Live.Example.com:443/rtmp/<redacted>";
        QTest::newRow("query right after app") << "rtmp://h/app?key=1" << "rtmp://h/app<redacted>";
        QTest::newRow("bare address stays") << "rtmp://h.example/app" << "rtmp://h.example/app";
        QTest::newRow("bare address with slash stays") << "rtmp://h.example/app/" << "rtmp://h.example/app/";
        QTest::newRow("no slash after server") << "rtmp://h.example:1935" << "rtmp://h.example:1935";
        QTest::newRow("login") << "rtmp://user:pw@h/app" << "rtmp://<redacted>@h/app";
        QTest::newRow("login and key") << "rtmp://user:pw@h/app/k/x" << "rtmp://<redacted>@h/app/<redacted>";
        QTest::newRow("two addresses") << "rtmp://h/a/k1 | rtmps://g/b/k2" << "rtmp://h/a/<redacted> | rtmps://g/b/<redacted>";
        QTest::newRow("quoted address") << "\"rtmp://h/a/key\"" << "\"rtmp://h/a/<redacted>\"";
        QTest::newRow("bracketed address") << "<rtmp://h/a/key>: refused" << "<rtmp://h/a/<redacted>>: refused";
        QTest::newRow("quoted bare address stays") << "'rtmp://h.example/app/'" << "'rtmp://h.example/app/'";
        // A key may hold any character; the whole of it is hidden.
        QTest::newRow("a key with a quote") << "rtmp://h/app/ab'cd/ef failed" << "rtmp://h/app/<redacted> failed";
        QTest::newRow("a key with a double quote") << "\"rtmp://h/app/ab\"cd/ef\"" << "\"rtmp://h/app/<redacted>\"";
        QTest::newRow("a key with a bar") << "rtmp://h/app/ab|cd/ef" << "rtmp://h/app/<redacted>";
        QTest::newRow("a key with angle brackets") << "rtmp://h/app/a<b>c/ef" << "rtmp://h/app/<redacted>";
        QTest::newRow("keys hidden already") << "rtmp://h/live/<key:20 chars>, rtmp://h/live/<key>: Broken pipe"
                                             << "rtmp://h/live/<key:20 chars>, rtmp://h/live/<key>: Broken pipe";
        QTest::newRow("a login before a key hidden already") << "rtmp://u:p@h/live/<key:20 chars>"
                                                             << "rtmp://<redacted>@h/live/<key:20 chars>";
        QTest::newRow("in JSON") << "{\"url\":\"rtmp://h/a/ab'cd/ef\"}," << "{\"url\":\"rtmp://h/a/<redacted>\"},";
        QTest::newRow("a quote in the application") << "rtmp://h/ap'p/key" << "rtmp://h/ap<redacted>";
        QTest::newRow("FFmpeg's tee outputs") << "[f=flv]rtmp://h/a/k\\'1/x|[f=flv]rtmps://g/b/k\\|2"
                                              << "[f=flv]rtmp://h/a/<redacted>|[f=flv]rtmps://g/b/<redacted>";
        // Camera logins.
        QTest::newRow("camera login") << "rtsp://admin:s3cr%40t@192.168.1.20:554/stream1"
                                      << "rtsp://<redacted>@192.168.1.20:554/stream1";
        QTest::newRow("camera without login") << "rtsp://192.168.1.20:554/stream1" << "rtsp://192.168.1.20:554/stream1";
        QTest::newRow("rtsps login") << "RTSPS://u:p@cam/x" << "RTSPS://<redacted>@cam/x";
        // Tokens.
        QTest::newRow("access token in query") << "GET /me?access_token=EAAB|xyz&fields=id"
                                               << "GET /me?access_token=<redacted>&fields=id";
        QTest::newRow("passphrase in srt") << "srt://h:5000?passphrase=abcd1234&latency=2000"
                                           << "srt://h:5000?passphrase=<redacted>&latency=2000";
        QTest::newRow("password and pwd") << "Password=hunter2 pwd=x" << "Password=<redacted> pwd=<redacted>";
        QTest::newRow("bearer") << "Authorization: bearer  abc.def" << "Authorization: bearer  <redacted>";
        QTest::newRow("nothing to hide") << "read .env" << "read .env";
        // What the log adds to those rules.
        QTest::newRow("refresh token form") << "refresh_token=1//0g&client_secret=GOCSPX-x&code_verifier=v"
                                            << "refresh_token=<redacted>&client_secret=<redacted>&code_verifier=<redacted>";
        QTest::newRow("id token and token") << "id_token=a.b.c token=zz" << "id_token=<redacted> token=<redacted>";
        QTest::newRow("sign-in codes") << "GET /?state=s&code=4/0AbC&scope=x device_code=dev-1"
                                       << "GET /?state=s&code=<redacted>&scope=x device_code=<redacted>";
        QTest::newRow("json codes") << "{\"device_code\": \"d-1\", \"code\":\"c-2\", \"user_code\": \"AB\"}"
                                    << "{\"device_code\": \"<redacted>\", \"code\":\"<redacted>\", \"user_code\": \"AB\"}";
        QTest::newRow("a numeric json code stays") << "{\"error\": {\"code\": 401}}" << "{\"error\": {\"code\": 401}}";
        QTest::newRow("streamid") << "srt://r:5000?streamid=publish:s/abc&latency=1"
                                  << "srt://r:5000?streamid=<redacted>&latency=1";
        QTest::newRow("json tokens") << "{\"access_token\": \"ya29.x\", \"refresh_token\":\"1//y\", \"expires_in\": 3599}"
                                     << "{\"access_token\": \"<redacted>\", \"refresh_token\":\"<redacted>\", \"expires_in\": 3599}";
        QTest::newRow("stream key") << "{\"data\":[{\"stream_key\":\"live_1_abc\"}]} stream_key=live_1_abc&x=1"
                                    << "{\"data\":[{\"stream_key\":\"<redacted>\"}]} stream_key=<redacted>&x=1";
        QTest::newRow("identity json tokens")
            << "{\"localId\":\"u1\",\"idToken\":\"eyJ.a\",\"refreshToken\":\"AMf-b\",\"postBody\":\"id_token=x\"}"
            << "{\"localId\":\"u1\",\"idToken\":\"<redacted>\",\"refreshToken\":\"<redacted>\",\"postBody\":\"<redacted>\"}";
        QTest::newRow("identity token in a form") << "state=s1&idToken=eyJ.a.b" << "state=s1&idToken=<redacted>";
        QTest::newRow("json escaped quote") << "{\"password\":\"a\\\"b\"}" << "{\"password\":\"<redacted>\"}";
        QTest::newRow("https login") << "https://admin:pw@10.0.0.5/onvif/device_service"
                                     << "https://<redacted>@10.0.0.5/onvif/device_service";
        QTest::newRow("plain url stays") << "https://example.com/a?b=c" << "https://example.com/a?b=c";
    }
    void scrub()
    {
        QFETCH(QString, message);
        QFETCH(QString, scrubbed);
        QCOMPARE(Log::scrub(message), scrubbed);
    }

    // Paths under the home folder are written from "~", so the log doesn't carry the user's name;
    // a folder that only begins like the home folder stays as it is.
    void homeFolder_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("scrubbed");
        QTest::newRow("a file below") << "read {home}/.config/beamup/.env" << "read ~/.config/beamup/.env";
        QTest::newRow("the folder itself") << "HOME is {home}" << "HOME is ~";
        QTest::newRow("quoted, twice") << "'{home}/a' and \"{home}/b\"" << "'~/a' and \"~/b\"";
        QTest::newRow("followed by a colon") << "could not read {home}: denied" << "could not read ~: denied";
        QTest::newRow("another folder alike") << "{home}.old/x and {home}2/y" << "{home}.old/x and {home}2/y";
    }
    void homeFolder()
    {
        QFETCH(QString, message);
        QFETCH(QString, scrubbed);
        const QByteArray before = qgetenv("HOME");
        const QString home = QStringLiteral("/home/ana.silva");
        qputenv("HOME", home.toUtf8());
        const QString logged = Log::scrub(QString(message).replace(QStringLiteral("{home}"), home));
        qputenv("HOME", before);
        QCOMPARE(logged, QString(scrubbed).replace(QStringLiteral("{home}"), home));
    }

    void knownSecretsAreMasked()
    {
        Log::addSecret(QStringLiteral("short"));
        Log::addSecret(QStringLiteral("live_1234/abcd"));
        QCOMPARE(Log::scrub(QStringLiteral("key live_1234/abcd and live_1234%2Fabcd, short stays")),
                 QStringLiteral("key <redacted> and <redacted>, short stays"));
        // A key that is the first path segment of an address is caught by the mask alone.
        QCOMPARE(Log::scrub(QStringLiteral("rtmp://ingest.example/live_1234/abcd")),
                 QStringLiteral("rtmp://ingest.example/<redacted>"));
    }

    void tagIsNeverScrubbed()
    {
        Log::i(QStringLiteral("password=tag"), QStringLiteral("password=x"));
        QVERIFY(Log::dump().endsWith(QStringLiteral("[password=tag] password=<redacted>")));
    }

    void lineFormat_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<long>("micros");
        QTest::addColumn<QString>("line");
        QTest::newRow("info with micros") << int(LogLevel::info) << 412518L << "2026-05-04T21:07:03.412518 INFO  [config] read .env";
        QTest::newRow("whole millis") << int(LogLevel::warn) << 412000L << "2026-05-04T21:07:03.412 WARN  [config] read .env";
        QTest::newRow("zero") << int(LogLevel::debug) << 0L << "2026-05-04T21:07:03.000 DEBUG [config] read .env";
        QTest::newRow("one micro") << int(LogLevel::error) << 1L << "2026-05-04T21:07:03.000001 ERROR [config] read .env";
    }
    void lineFormat()
    {
        QFETCH(int, level);
        QFETCH(long, micros);
        QFETCH(QString, line);
        Log::resetForTests([micros] { return at(micros); }, true);
        const QString message = QStringLiteral("read .env");
        switch (LogLevel(level)) {
        case LogLevel::debug: Log::d(QStringLiteral("config"), message); break;
        case LogLevel::info: Log::i(QStringLiteral("config"), message); break;
        case LogLevel::warn: Log::w(QStringLiteral("config"), message); break;
        case LogLevel::error: Log::e(QStringLiteral("config"), message); break;
        }
        QCOMPARE(Log::dump(), line);
    }

    // A list from outside makes a line of bounded length, however many items and however long.
    void listed_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("line");
        QStringList twelve;
        for (int i = 1; i <= 12; ++i)
            twelve.append(QStringLiteral("p%1 640x360").arg(i));
        const QString smile = QStringLiteral("\U0001F600");
        QTest::newRow("none") << QStringList() << QString();
        QTest::newRow("a few, all of them") << QStringList{"main 1920x1080", "sub 640x360"} << "main 1920x1080, sub 640x360";
        QTest::newRow("as many as a line lists") << twelve.first(10) << twelve.first(10).join(", ");
        QTest::newRow("more: how many more") << twelve << twelve.first(10).join(", ") + ", and 2 more";
        QTest::newRow("as long as an item may be") << QStringList{QString(80, u'a')} << QString(80, u'a');
        QTest::newRow("longer: cut") << QStringList{QString(81, u'a'), "b"} << QString(79, u'a') + u'…' + ", b";
        QTest::newRow("never between a character's halves")
            << QStringList{QString(78, u'a') + smile + "b"} << QString(78, u'a') + u'…';
    }
    void listed()
    {
        QFETCH(QStringList, items);
        QFETCH(QString, line);
        QCOMPARE(Log::listed(items), line);
    }

    void ringKeepsLast2000()
    {
        const qint64 start = Log::total();
        for (int i = 1; i <= 5000; ++i)
            Log::d(QStringLiteral("t"), QString::number(i));
        QCOMPARE(Log::total() - start, 5000);
        QCOMPARE(Log::since(Log::total()), QStringList());
        const QStringList all = Log::since(0);
        QCOMPARE(all.size(), 2000);
        QVERIFY(all.first().endsWith(QStringLiteral("] 3001")));
        QVERIFY(all.last().endsWith(QStringLiteral("] 5000")));
        const QStringList ten = Log::since(Log::total() - 10);
        QCOMPARE(ten.size(), 10);
        QVERIFY(ten.first().endsWith(QStringLiteral("] 4991")));
        QCOMPARE(Log::dump().count(u'\n'), 1999);
    }

    void fileIsCutOnlyWhenOver2MiB_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("cut");
        QTest::newRow("exactly 2 MiB is appended to") << qint64(2097152) << false;
        QTest::newRow("one byte more is emptied") << qint64(2097153) << true;
        QTest::newRow("small file appended to") << qint64(10) << false;
    }
    void fileIsCutOnlyWhenOver2MiB()
    {
        QFETCH(qint64, size);
        QFETCH(bool, cut);
        test::TestFolders folders;
        {
            QFile file(Log::filePath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(size, 'x'));
        }
        Log::resetForTests(nullptr, false);
        Log::i(QStringLiteral("t"), QStringLiteral("first"));
        Log::i(QStringLiteral("t"), QStringLiteral("second"));
        QFile file(Log::filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY(content.endsWith(" [t] second\n"));
        QCOMPARE(content.startsWith("xxxxxxxxxx"), !cut);
        QCOMPARE(content.count('\n'), 2);
        Log::resetForTests(nullptr, true);
    }

    void underTestWritesNoFile()
    {
        test::TestFolders folders;
        Log::resetForTests(nullptr, true);
        Log::i(QStringLiteral("t"), QStringLiteral("x"));
        QVERIFY(!QFile::exists(Log::filePath()));
        QVERIFY(Log::dump().endsWith(QStringLiteral("[t] x")));
    }

    void unwritableFolderNeverFails()
    {
        test::TestFolders folders;
        // The temporary folder's parent is a regular file, so the log file can't be created.
        QFile blocker(folders.root() + QStringLiteral("/blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        AppFolders::useForTests(folders.support(), blocker.fileName() + QStringLiteral("/tmp"));
        Log::resetForTests(nullptr, false);
        Log::e(QStringLiteral("t"), QStringLiteral("still kept"));
        Log::e(QStringLiteral("t"), QStringLiteral("and again"));
        QVERIFY(Log::dump().endsWith(QStringLiteral("[t] and again")));
        Log::resetForTests(nullptr, true);
    }
};

QTEST_GUILESS_MAIN(TestLog)
#include "test_log.moc"
