/*
 * Checks CameraDiscovery's offline logic with no network: parse turns one answer text plus its
 * sender address into an optional FoundCamera, brandFrom maps free text to a maker id,
 * FoundCamera::label formats a camera, and _probe builds the probe message. DiscoveryResponderPeer
 * supplies the answer texts through probeMatches and announcement, and its read() judges probe
 * messages, both _probe's output and hand-written forms, reporting a fault string for any probe it
 * would not answer. Each check is table-driven: a _data function adds rows, and the test function
 * reads them with QFETCH.
 */
#include "services/cameras/camera_discovery.h"

#include "discovery_responder_peer.h"

#include <QRegularExpression>
#include <QTest>

using namespace beamup;
using test::DiscoveryResponderPeer;

namespace {

// Passed to parse as the sender; rows with no usable device service address expect it as the
// camera's address.
const QString kSender = QStringLiteral("10.77.5.50");

// A camera's answer as cameras write it: a "d" prefix on the discovery elements.
QString match(const QString &xaddrs, const QString &scopes)
{
    // parse takes no MessageID, so a fixed one serves for every row.
    return QString::fromUtf8(DiscoveryResponderPeer::probeMatches(QStringLiteral("uuid:1"), xaddrs, scopes));
}

// The type and location scopes always come first, so the name and hardware must be picked out from
// among other scopes; an empty name or hardware leaves its scope out. For example, scopes("Porch")
// gives three space-separated scopes, ending in ".../name/Porch".
QString scopes(const QString &name, const QString &hardware = {})
{
    QStringList out{QStringLiteral("onvif://www.onvif.org/type/video_encoder"),
                    QStringLiteral("onvif://www.onvif.org/location/country/china")};
    if (!name.isEmpty())
        out.append(QStringLiteral("onvif://www.onvif.org/name/") + name);
    if (!hardware.isEmpty())
        out.append(QStringLiteral("onvif://www.onvif.org/hardware/") + hardware);
    return out.join(u' ');
}

const QString kDevice = QStringLiteral("http://10.77.5.50/onvif/device_service");

} // namespace

class TestDiscoveryParse : public QObject {
    Q_OBJECT

private slots:
    void parse_data()
    {
        // address is the expected host, xaddr the expected device service URL, name the built
        // name, and brand the maker id.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("xaddr"); // empty: none
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("brand");

        // Device service addresses.
        QTest::newRow("IPv6 first, IPv4 second")
            << match("http://[fe80::1]/onvif/device_service " + kDevice, scopes("Porch")) << true << "10.77.5.50"
            << kDevice << "Porch" << "other";
        // With only IPv6 device addresses, the address falls back to the sender and xaddr is left
        // empty.
        QTest::newRow("IPv6 only: the sender") << match("http://[fe80::1]/onvif/device_service", scopes("Porch")) << true
                                               << kSender << "" << "Porch" << "other";
        QTest::newRow("pieces over lines and tabs, a broken one first")
            << match("\n\t http://[::1/onvif \n\t http://10.77.5.51:8080/onvif/device_service\n", "") << true
            << "10.77.5.51" << "http://10.77.5.51:8080/onvif/device_service" << "" << "other";
        // Schemes other than http and https are skipped, so the third piece is used.
        QTest::newRow("only http and https are device services")
            << match("rtsp://10.77.5.60/x file:///etc/passwd https://10.77.5.61/onvif/device_service", "") << true
            << "10.77.5.61" << "https://10.77.5.61/onvif/device_service" << "" << "other";
        QTest::newRow("a host name") << match("http://porch-cam.local/onvif/device_service", "") << true << "porch-cam.local"
                                     << "http://porch-cam.local/onvif/device_service" << "" << "other";
        // With no XAddrs, the sender is the address.
        QTest::newRow("no XAddrs") << match("", scopes("Porch")) << true << kSender << "" << "Porch" << "other";
        // An attribute on XAddrs means it is not read; the sender is used, and the name is empty
        // because no scopes were given.
        QTest::newRow("XAddrs with an attribute is not read")
            << QString(match(kDevice, "")).replace("<d:XAddrs>", "<d:XAddrs a=\"1\">") << true << kSender << "" << ""
            << "other";
        // Elements are found by local name, with any prefix or none.
        QTest::newRow("other prefixes") << QString(match(kDevice, scopes("Porch")))
                                               .replace("d:XAddrs", "wsdd:XAddrs")
                                               .replace("d:Scopes", "Scopes")
                                        << true << "10.77.5.50" << kDevice << "Porch" << "other";
        // Unlike XAddrs, Scopes is still read when it has attributes.
        QTest::newRow("Scopes with attributes") << QString(match(kDevice, scopes("Porch")))
                                                       .replace("<d:Scopes>", "<d:Scopes MatchBy=\"rfc3986\">")
                                                << true << "10.77.5.50" << kDevice << "Porch" << "other";

        // Names.
        QTest::newRow("name and hardware") << match(kDevice, scopes("Front_door", "C200")) << true << "10.77.5.50" << kDevice
                                           << "Front door C200" << "other";
        // Hardware that already appears in the name is not added twice.
        QTest::newRow("hardware already in the name") << match(kDevice, scopes("C200_cam", "C200")) << true << "10.77.5.50"
                                                      << kDevice << "C200 cam" << "other";
        QTest::newRow("hardware only") << match(kDevice, scopes("", "C200")) << true << "10.77.5.50" << kDevice << "C200"
                                       << "other";
        // Only the scope prefix is matched without regard to case; the value keeps its case.
        QTest::newRow("prefix in capitals, value keeps its case")
            << match(kDevice, "ONVIF://WWW.ONVIF.ORG/Name/Back_Yard") << true << "10.77.5.50" << kDevice << "Back Yard"
            << "other";
        // Percent escapes are decoded, but "+" stays a plus rather than becoming a space.
        QTest::newRow("escapes decoded, a plus kept")
            << match(kDevice, scopes("Back%20porch", "a+b")) << true << "10.77.5.50" << kDevice << "Back porch a+b"
            << "other";
        QTest::newRow("UTF-8 escapes") << match(kDevice, scopes("Caf%C3%A9")) << true << "10.77.5.50" << kDevice << "Café"
                                       << "other";
        // Leading and trailing underscores become blanks that are trimmed.
        QTest::newRow("blanks around the name") << match(kDevice, scopes("_Porch_")) << true << "10.77.5.50" << kDevice
                                                << "Porch" << "other";

        // Answers that are dropped or ignored.
        QTest::newRow("bad escape") << match(kDevice, scopes("Porch", "%zz")) << false << "" << "" << "" << "";
        QTest::newRow("cut escape") << match(kDevice, scopes("Porch%4")) << false << "" << "" << "" << "";
        QTest::newRow("escape of no UTF-8") << match(kDevice, scopes("Porch%C3%28")) << false << "" << "" << "" << "";
        // Announcements are not probe answers and give no camera.
        QTest::newRow("Hello") << QString::fromUtf8(DiscoveryResponderPeer::announcement("Hello", kDevice, scopes("Porch")))
                               << false << "" << "" << "" << "";
        QTest::newRow("Bye") << QString::fromUtf8(DiscoveryResponderPeer::announcement("Bye", kDevice, scopes("Porch")))
                             << false << "" << "" << "" << "";
        QTest::newRow("not XML at all") << QString("\xff\xfe garbage") << false << "" << "" << "" << "";
        // Element names are matched with case, so a lower-case probematch is not recognised.
        QTest::newRow("probematch in lower case") << QString(match(kDevice, "")).replace("ProbeMatch", "probematch") << false
                                                  << "" << "" << "" << "";

        // Makers.
        QTest::newRow("Dahua and Hikvision: the earlier rule")
            << match(kDevice, scopes("Gate", "DH-IPC") + " onvif://www.onvif.org/manufacturer/Dahua_via_Hikvision_NVR")
            << true << "10.77.5.50" << kDevice << "Gate DH-IPC" << "amcrest";
        // The maker can come from the hardware scope or, in the next row, from the name.
        QTest::newRow("maker from the hardware") << match(kDevice, scopes("", "TP-IPC_C200")) << true << "10.77.5.50" << kDevice
                                                 << "TP-IPC C200" << "tapo";
        QTest::newRow("maker from the name") << match(kDevice, scopes("Reolink_E1")) << true << "10.77.5.50" << kDevice
                                             << "Reolink E1" << "reolink";

        // A large answer is parsed like a small one.
        QTest::newRow("a 64 KB answer") << QString::fromUtf8(DiscoveryResponderPeer::probeMatches(
                                               "uuid:1", kDevice, scopes("Porch"), 65000))
                                        << true << "10.77.5.50" << kDevice << "Porch" << "other";
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, found);
        QFETCH(QString, address);
        QFETCH(QString, xaddr);
        QFETCH(QString, name);
        QFETCH(QString, brand);

        // The same kSender goes into every row, so the fallback address is always 10.77.5.50.
        const std::optional<FoundCamera> camera = CameraDiscovery::parse(text, kSender);
        QCOMPARE(camera.has_value(), found);
        if (!found)
            return;
        QCOMPARE(camera->address, address);
        // Compared as a string, with no xaddr giving an empty string to match the empty column.
        QCOMPARE(camera->xaddr.value_or(QUrl()).toString(), xaddr);
        QCOMPARE(camera->name, name);
        QCOMPARE(camera->brand.id, brand);
    }

    void brandFrom_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("brand");
        // Matching ignores case and looks for the text anywhere in the string; when several rules
        // match, the one checked first decides.
        QTest::newRow("reolink before the others") << "Reolink on a Hikvision NVR, TP-Link switch" << "reolink";
        QTest::newRow("tapo") << "Tapo C200" << "tapo";
        QTest::newRow("tp-link in capitals") << "TP-LINK" << "tapo";
        QTest::newRow("tplink") << "tplink-cam" << "tapo";
        QTest::newRow("tp-ipc") << "tp-ipc" << "tapo";
        QTest::newRow("amcrest") << "AMCREST IP2M" << "amcrest";
        QTest::newRow("dahua before hikvision") << "hikvision dahua" << "amcrest";
        QTest::newRow("annke") << "Annke C500" << "hikvision";
        // Some makers are never inferred and stay "other", as does empty text.
        QTest::newRow("eufy is never guessed") << "eufy indoor cam" << "other";
        QTest::newRow("nothing") << "" << "other";
    }
    void brandFrom()
    {
        QFETCH(QString, text);
        QFETCH(QString, brand);
        QCOMPARE(CameraDiscovery::brandFrom(text).id, brand);
    }

    void label()
    {
        // A name is followed by the address in parentheses; with no name the label is the address
        // alone.
        QCOMPARE((FoundCamera{.address = "10.0.0.5", .name = "Porch"}).label(), QString("Porch (10.0.0.5)"));
        QCOMPARE((FoundCamera{.address = "10.0.0.5"}).label(), QString("10.0.0.5"));
    }

    // Cameras answer a Probe whatever form its MessageID takes; so does the stand-in.
    void anyMessageId_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("answered");
        QTest::newRow("this program's") << "uuid:0a1b2c3d-4e5f-4a6b-a7c8-9d0e1f2a3b4c" << true;
        QTest::newRow("urn:uuid, upper case") << "urn:uuid:6B29FC40-CA47-1067-B31D-00DD010662DA" << true;
        QTest::newRow("any URI") << "http://client.example/probe/17" << true;
        QTest::newRow("none") << "" << false;
    }
    void anyMessageId()
    {
        QFETCH(QString, id);
        QFETCH(bool, answered);
        // Matches the MessageID _probe writes, which the row's id then replaces.
        static const QRegularExpression ours("uuid:[0-9a-f-]{36}");
        const QString probe = CameraDiscovery::_probe().replace(ours, id);
        // Proves the replacement happened, so the rows really test the id they name.
        QVERIFY(probe.contains(">" + id + "<"));
        const test::DiscoveryProbe read = DiscoveryResponderPeer::read(probe.toUtf8());
        // Any non-empty id gets an answer; an empty one gets a fault.
        QCOMPARE(read.fault.isEmpty(), answered);
        // The id is read back as written, even when the probe is turned down.
        QCOMPARE(read.messageId, id);
    }

    // The stand-in answers the probes cameras answer, in the forms other clients write them, and
    // not what a camera turns down.
    void probeForms_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("probe");
        QTest::addColumn<QString>("fault"); // empty: answered
        // Header pieces reused by the rows; the "no To" row leaves `to` out.
        const QString to = "<a:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>";
        const QString action = "<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action>";
        const QString types = "<d:Types xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">dn:NetworkVideoTransmitter</d:Types>";
        QTest::newRow("no mustUnderstand") << to + action << "<d:Probe>" + types + "</d:Probe>" << "";
        QTest::newRow("mustUnderstand 1, a ReplyTo")
            << "<a:ReplyTo><a:Address>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:Address></a:ReplyTo>"
               "<a:To s:mustUnderstand=\"1\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>"
               "<a:Action s:mustUnderstand=\"1\">http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action>"
            << "<d:Probe>" + types + "</d:Probe>" << "";
        QTest::newRow("types and empty scopes") << to + action << "<d:Probe>" + types + "<d:Scopes/></d:Probe>" << "";
        QTest::newRow("ONVIF devices, the default namespace")
            << to + action << "<Probe xmlns=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\">"
                              "<Types xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\">tds:Device</Types></Probe>"
            << "";
        QTest::newRow("an empty probe") << to + action << "<d:Probe/>" << "";
        QTest::newRow("empty types and scopes, no To") << action << "<d:Probe><d:Types/><d:Scopes/></d:Probe>" << "";
        QTest::newRow("the ONVIF scope")
            << to + action
            << "<d:Probe><d:Scopes MatchBy=\"http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc3986\">"
               "onvif://www.onvif.org</d:Scopes></d:Probe>"
            << "";
        // A fault names the element and the value that led to it.
        QTest::newRow("printers") << to + action << "<d:Probe><d:Types xmlns:p=\"urn:printers\">p:Printer</d:Types></d:Probe>"
                                  << "Types p:Printer";
        // Only the bare scope in the row above is answered; a scope for another location is turned
        // down.
        QTest::newRow("a scope of another place")
            << to + action << "<d:Probe><d:Scopes>onvif://www.onvif.org/location/city/Paris</d:Scopes></d:Probe>"
            << "Scopes onvif://www.onvif.org/location/city/Paris";
        QTest::newRow("a resolve") << to + "<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Resolve</a:Action>"
                                   << "<d:Resolve/>" << "Action http://schemas.xmlsoap.org/ws/2005/04/discovery/Resolve";
        // "1" is accepted as mustUnderstand, while "yes" is not a boolean and gives a fault naming
        // To.
        QTest::newRow("mustUnderstand that is no boolean")
            << "<a:To s:mustUnderstand=\"yes\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>" + action
            << "<d:Probe/>" << "mustUnderstand that is no boolean on To";
    }
    void probeForms()
    {
        QFETCH(QString, header);
        QFETCH(QString, probe);
        QFETCH(QString, fault);
        // The envelope declares the s, a and d prefixes the rows use; its fixed MessageID must
        // come back in every row, faulted or not.
        const QString message = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
                                " xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
                                " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\">"
                                "<s:Header><a:MessageID>urn:uuid:6b29fc40-ca47-1067-b31d-00dd010662da</a:MessageID>"
                                + header + "</s:Header><s:Body>" + probe + "</s:Body></s:Envelope>";
        const test::DiscoveryProbe read = DiscoveryResponderPeer::read(message.toUtf8());
        QCOMPARE(read.fault, fault);
        QCOMPARE(read.messageId, QString("urn:uuid:6b29fc40-ca47-1067-b31d-00dd010662da"));
    }

    // The probe, read with an XML reader: a well-formed Probe for video transmitters, one line,
    // a new MessageID each time, in the layout of a version-4 UUID.
    void probe()
    {
        // Two calls, so the MessageIDs can be compared.
        const QString first = CameraDiscovery::_probe();
        const QString second = CameraDiscovery::_probe();
        QVERIFY(first.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><"));
        // No whitespace between tags: the probe is a single line.
        QVERIFY(!first.contains(QRegularExpression(">\\s+<")));
        const test::DiscoveryProbe a = DiscoveryResponderPeer::read(first.toUtf8());
        const test::DiscoveryProbe b = DiscoveryResponderPeer::read(second.toUtf8());
        QVERIFY2(a.fault.isEmpty(), qPrintable(a.fault));
        QVERIFY2(b.fault.isEmpty(), qPrintable(b.fault));
        QVERIFY(a.messageId != b.messageId);
        // The third group must start with 4 and the fourth with a, besides the lower-case hex
        // layout.
        static const QRegularExpression uuid("^uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-a[0-9a-f]{3}-[0-9a-f]{12}$");
        QVERIFY2(uuid.match(a.messageId).hasMatch(), qPrintable(a.messageId));
        QVERIFY2(uuid.match(b.messageId).hasMatch(), qPrintable(b.messageId));
        // The probe asks by type only and names no scope.
        QVERIFY(!first.contains("Scopes"));
    }
};

QTEST_GUILESS_MAIN(TestDiscoveryParse)
#include "test_discovery_parse.moc"
