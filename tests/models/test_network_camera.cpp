#include "models/network_camera.h"

#include "core/log.h"

#include <QTest>

using namespace beamup;

using Parsed = NetworkCamera::ParsedAddress;
using OptText = std::optional<QString>;

namespace {

NetworkCamera porch()
{
    return {.id = "0a1b2c3d4e5f", .name = "Porch", .brandId = "tapo", .host = "192.168.1.20", .port = 554,
            .path = "stream1", .user = "admin"};
}

// JSON written with single quotes, for readable tables.
QString json(const char *text)
{
    return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}

} // namespace

class TestNetworkCamera : public QObject {
    Q_OBJECT

private slots:
    void init() { Log::resetForTests(nullptr, true); }

    void url_data()
    {
        QTest::addColumn<NetworkCamera>("camera");
        QTest::addColumn<OptText>("password");
        QTest::addColumn<QString>("url");
        QTest::newRow("user and password")
            << porch() << OptText("pw") << "rtsp://admin:pw@192.168.1.20:554/stream1";
        QTest::newRow("reserved characters escaped")
            << NetworkCamera{.host = "cam", .path = "x", .user = "me@home:1"} << OptText("p@ss:w/rd#é")
            << "rtsp://me%40home%3A1:p%40ss%3Aw%2Frd%23%C3%A9@cam:554/x";
        QTest::newRow("unreserved kept")
            << NetworkCamera{.host = "cam", .user = "a-b_c.d!e~f*g'h(i)"} << OptText()
            << "rtsp://a-b_c.d!e~f*g'h(i)@cam:554/";
        QTest::newRow("no user, no password") << NetworkCamera{.host = "cam", .path = "live0"} << OptText()
                                              << "rtsp://cam:554/live0";
        QTest::newRow("empty password is none") << NetworkCamera{.host = "cam", .user = "u"} << OptText("")
                                                << "rtsp://u@cam:554/";
        QTest::newRow("no user, password") << NetworkCamera{.host = "cam", .path = "x"} << OptText("pw")
                                           << "rtsp://:pw@cam:554/x";
        QTest::newRow("ipv6 bracketed") << NetworkCamera{.host = "fe80::5", .port = 8554, .path = "s"} << OptText()
                                        << "rtsp://[fe80::5]:8554/s";
        QTest::newRow("ipv6 already bracketed") << NetworkCamera{.host = "[fe80::5]", .path = "s"} << OptText()
                                                << "rtsp://[fe80::5]:554/s";
        QTest::newRow("query and escapes kept")
            << NetworkCamera{.host = "cam", .path = "cam/realmonitor?channel=1&subtype=0%20x"} << OptText()
            << "rtsp://cam:554/cam/realmonitor?channel=1&subtype=0%20x";
    }
    void url()
    {
        QFETCH(NetworkCamera, camera);
        QFETCH(OptText, password);
        QTEST(camera.url(password), "url");
    }

    void passwordMaskedInLog()
    {
        const QString password = QStringLiteral("correct-horse");
        const QString address = porch().url(password);
        QVERIFY(!Log::scrub("said " + password).contains(password));
        QVERIFY(!Log::scrub("opening " + address).contains(password));
    }

    void toDevice()
    {
        const NetworkCamera camera = porch().copyWith({.hasAudio = true});
        const CaptureDevice withPassword = camera.toDevice(QStringLiteral("pw"));
        const CaptureDevice without = camera.toDevice();
        QCOMPARE(withPassword.id(), QStringLiteral("beamup:net:0a1b2c3d4e5f"));
        QCOMPARE(without.id(), withPassword.id());
        QCOMPARE(withPassword.name, QStringLiteral("Porch"));
        QCOMPARE(withPassword.kind, DeviceKind::video);
        QCOMPARE(*withPassword.url, QStringLiteral("rtsp://admin:pw@192.168.1.20:554/stream1"));
        QVERIFY(withPassword.hasAudio);
        QVERIFY(!withPassword.isDshow());
        QVERIFY(!withPassword.isTest());
    }

    void copyWithKeepsWhatIsNotGiven()
    {
        const NetworkCamera camera = porch().copyWith({.mac = "aa:bb:cc:dd:ee:ff"});
        const NetworkCamera moved = camera.copyWith({.host = "192.168.1.44"});
        QCOMPARE(moved.host, QStringLiteral("192.168.1.44"));
        QCOMPARE(moved.mac, OptText("aa:bb:cc:dd:ee:ff"));
        QCOMPARE(moved.hasAudio, false);
        QCOMPARE(moved.id, camera.id);
    }

    void passwordKeyAndBrand()
    {
        QCOMPARE(porch().passwordKey(), QStringLiteral("netcam.0a1b2c3d4e5f"));
        QCOMPARE(porch().brand().label, QStringLiteral("TP-Link Tapo"));
    }

    void encodeKeepsOrder_data()
    {
        QTest::addColumn<NetworkCamera>("camera");
        QTest::addColumn<QString>("text");
        QTest::newRow("without mac")
            << porch()
            << json("{'id':'0a1b2c3d4e5f','name':'Porch','brand':'tapo','host':'192.168.1.20','port':554,'path':'stream1','user':'admin','audio':false}");
        QTest::newRow("with mac, quotes and escapes")
            << NetworkCamera{.id = "ffffffffffff", .name = "Back \"yard\"", .host = "fe80::5", .port = 8554,
                             .path = "a%2Fb?x=%41&y=1", .user = "", .hasAudio = true, .mac = "aa:bb:cc:dd:ee:ff"}
            << json("{'id':'ffffffffffff','name':'Back \\'yard\\'','brand':'other','host':'fe80::5','port':8554,'path':'a%2Fb?x=%41&y=1','user':'','audio':true,'mac':'aa:bb:cc:dd:ee:ff'}");
    }
    void encodeKeepsOrder()
    {
        QFETCH(NetworkCamera, camera);
        QFETCH(QString, text);
        QCOMPARE(camera.encode(), text);
        QCOMPARE(NetworkCamera::decode(text), std::optional(camera));
        QStringList keys;
        for (const auto &field : camera.toJson())
            keys.append(field.first);
        QCOMPARE(keys.contains("mac"), camera.mac.has_value());
    }

    void decode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<NetworkCamera>>("camera");
        const NetworkCamera bare{.id = "i", .name = "n", .host = "h"};
        QTest::newRow("defaults for absent members") << json("{'id':'i','name':'n','host':'h'}") << std::optional(bare);
        QTest::newRow("port 554.0") << json("{'id':'i','name':'n','host':'h','port':554.0}") << std::optional(bare);
        QTest::newRow("port cut to integer") << json("{'id':'i','name':'n','host':'h','port':8554.9}")
                                             << std::optional(NetworkCamera{.id = "i", .name = "n", .host = "h", .port = 8554});
        QTest::newRow("unknown brand kept") << json("{'id':'i','name':'n','host':'h','brand':'acme'}")
                                            << std::optional(NetworkCamera{.id = "i", .name = "n", .brandId = "acme", .host = "h"});
        const std::optional<NetworkCamera> none;
        QTest::newRow("not json") << "rtsp://cam/x" << none;
        QTest::newRow("empty text") << "" << none;
        QTest::newRow("list") << json("[{'id':'i','name':'n','host':'h'}]") << none;
        QTest::newRow("no id") << json("{'name':'n','host':'h'}") << none;
        QTest::newRow("no host") << json("{'id':'i','name':'n'}") << none;
        QTest::newRow("id a number") << json("{'id':5,'name':'n','host':'h'}") << none;
        QTest::newRow("port a text") << json("{'id':'i','name':'n','host':'h','port':'554'}") << none;
        QTest::newRow("port null") << json("{'id':'i','name':'n','host':'h','port':null}") << none;
        QTest::newRow("port huge") << json("{'id':'i','name':'n','host':'h','port':1e300}") << none;
        QTest::newRow("port 65536") << json("{'id':'i','name':'n','host':'h','port':65536}") << none;
        QTest::newRow("port 0") << json("{'id':'i','name':'n','host':'h','port':0}") << none;
        QTest::newRow("port negative") << json("{'id':'i','name':'n','host':'h','port':-554}") << none;
        QTest::newRow("audio a text") << json("{'id':'i','name':'n','host':'h','audio':'true'}") << none;
        QTest::newRow("brand a number") << json("{'id':'i','name':'n','host':'h','brand':1}") << none;
        QTest::newRow("path null") << json("{'id':'i','name':'n','host':'h','path':null}") << none;
        QTest::newRow("user a list") << json("{'id':'i','name':'n','host':'h','user':[]}") << none;
        QTest::newRow("mac a number") << json("{'id':'i','name':'n','host':'h','mac':12}") << none;
    }
    void decode()
    {
        QFETCH(QString, text);
        QTEST(NetworkCamera::decode(text), "camera");
    }

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<Parsed>>("parsed");
        QTest::newRow("plain") << "rtsp://192.168.1.20/stream1"
                               << std::optional(Parsed{.host = "192.168.1.20", .path = "stream1"});
        QTest::newRow("rtsps, user without password, port, query, fragment")
            << "  rtsps://viewer@cam.local:8554/cam/realmonitor?channel=1&subtype=0#top \n"
            << std::optional(Parsed{.host = "cam.local", .path = "cam/realmonitor?channel=1&subtype=0", .port = 8554,
                                    .user = "viewer"});
        QTest::newRow("escaped login decoded, path escapes kept")
            << "rtsp://ad%20min:p%40ss%3Aw@cam/a%2Fb/c?x=%41"
            << std::optional(Parsed{.host = "cam", .password = "p@ss:w", .path = "a%2Fb/c?x=%41", .user = "ad min"});
        QTest::newRow("empty password differs from none")
            << "rtsp://admin:@cam/x" << std::optional(Parsed{.host = "cam", .password = "", .path = "x", .user = "admin"});
        QTest::newRow("password only") << "rtsp://:pw@cam/x"
                                       << std::optional(Parsed{.host = "cam", .password = "pw", .path = "x", .user = ""});
        QTest::newRow("upper-case scheme") << "RTSP://cam" << std::optional(Parsed{.host = "cam"});
        QTest::newRow("ipv6 without brackets") << "rtsp://[fe80::5]:554/s"
                                               << std::optional(Parsed{.host = "fe80::5", .path = "s"});
        QTest::newRow("query without path") << "rtsp://cam?user=a" << std::optional(Parsed{.host = "cam", .path = "?user=a"});
        const std::optional<Parsed> none;
        QTest::newRow("http") << "http://cam/stream1" << none;
        QTest::newRow("no host") << "rtsp:///stream1" << none;
        QTest::newRow("no uri") << "not an address" << none;
        QTest::newRow("empty") << "" << none;
        QTest::newRow("port out of range") << "rtsp://cam:70000/x" << none;
        QTest::newRow("unescaped @ in password") << "rtsp://admin:p@ss@cam/x" << none;
    }
    void parse()
    {
        QFETCH(QString, text);
        QTEST(NetworkCamera::parse(text), "parsed");
    }

    void parsedPasswordMaskedInLog()
    {
        const auto parsed = NetworkCamera::parse(QStringLiteral("rtsp://admin:pasted-secret@cam/x"));
        QVERIFY(parsed);
        QVERIFY(!Log::scrub(QStringLiteral("pw is pasted-secret")).contains(QStringLiteral("pasted-secret")));
    }

    void brands_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("brand");
        QTest::newRow("tapo") << "tapo" << "tapo";
        QTest::newRow("hikvision") << "hikvision" << "hikvision";
        QTest::newRow("case-sensitive") << "Tapo" << "other";
        QTest::newRow("empty") << "" << "other";
    }
    void brands()
    {
        QFETCH(QString, id);
        QTEST(CameraBrand::byId(id).id, "brand");
    }

    void brandTable()
    {
        QStringList ids;
        for (const CameraBrand &brand : CameraBrand::all()) {
            ids.append(brand.id);
            QCOMPARE(brand.port, 554);
            QVERIFY(!brand.steps.isEmpty());
        }
        QCOMPARE(ids, (QStringList{"tapo", "reolink", "eufy", "amcrest", "hikvision", "other"}));
        QCOMPARE(CameraBrand::byId("amcrest").mainPath, OptText("cam/realmonitor?channel=1&subtype=0"));
        QCOMPARE(CameraBrand::byId("eufy").subPath, OptText());
        QCOMPARE(CameraBrand::byId("reolink").defaultUser, OptText("admin"));
    }
};

QTEST_GUILESS_MAIN(TestNetworkCamera)
#include "test_network_camera.moc"
