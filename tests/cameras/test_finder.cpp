// Finding a saved camera again: the address tables of both systems, the home networks, the
// candidates and the two passes of the search, against a scripted network and probe in virtual
// time.
#include "services/cameras/camera_finder.h"

#include "core/log.h"
#include "services/ffmpeg/network_input.h"

#include "fake_clock.h"
#include "task_await.h"

#include <QTest>

using namespace beamup;
using namespace std::chrono_literals;
using Table = CameraFinder::AddressTable;
using Answers = QMap<QString, QList<CameraProbe>>;

namespace {

NetworkCamera yard(std::optional<QString> mac)
{
    NetworkCamera camera;
    camera.id = QStringLiteral("a1b2c3d4e5f6");
    camera.name = QStringLiteral("Yard");
    camera.brandId = QStringLiteral("reolink");
    camera.host = QStringLiteral("192.168.1.50");
    camera.port = 8554;
    camera.path = QStringLiteral("h264Preview_01_main");
    camera.user = QStringLiteral("admin");
    camera.hasAudio = true;
    camera.mac = std::move(mac);
    return camera;
}

// A successful probe with one 1280x720 mode and audio.
CameraProbe picture()
{
    return {.modes = {CameraMode{.width = 1280, .height = 720}}, .noVideo = false, .hasAudio = true, .problem = {}};
}

// The problem string decides what relocate does next: kUnreachable earns a second pass, while
// kLoginRefused and kNoPicture do not, as the relocate rows show.
CameraProbe failure(const QString &problem)
{
    return {.modes = {}, .noVideo = true, .hasAudio = false, .problem = problem};
}

// A probe per host, in rounds: each probe of a host takes the next answer scripted for it (the
// last one repeats); hosts without a script are unreachable.
struct ScriptedProbes {
    // Keyed by host; each host's list is consumed front to back by successive probes.
    QMap<QString, QList<CameraProbe>> answers;
    // "host at <virtual ms>" for each probe, with the address it was given.
    QStringList calls;
    // The address each probe was given, checked later for the percent-encoded login.
    QStringList urls;
    // Must point at the search's clock before probe() runs, since each call stamps its entry with
    // the elapsed virtual milliseconds.
    test::FakeClock *clock = nullptr;

    // The returned probe captures this, so the ScriptedProbes must outlive the search that calls
    // it.
    CameraFinder::Probe probe()
    {
        return [this](CaptureDevice device) -> QCoro::Task<CameraProbe> {
            // The host is taken from the device URL, so the script is matched by host whatever the
            // port or path.
            const QString host = QUrl(*device.url).host();
            calls.append(host + QStringLiteral(" at %1").arg(clock->elapsed().count()));
            urls.append(*device.url);
            // operator[] adds an empty list for a host with no script, which then reads as
            // unreachable on every probe.
            QList<CameraProbe> &script = answers[host];
            if (script.isEmpty())
                co_return failure(NetworkInput::kUnreachable);
            // An answer is taken off only while more than one remain, so the last one repeats. For
            // example, {unreachable, picture} gives unreachable first, then picture on every later
            // probe.
            co_return script.size() > 1 ? script.takeFirst() : script.first();
        };
    }
};

} // namespace

// Covers the finder's pure helpers one by one, then relocate as a whole on scripted networks and
// probes.
class TestFinder : public QObject {
    Q_OBJECT

private slots:
    // Runs before every row, so each relocate row compares only its own log lines.
    void init() { Log::resetForTests(nullptr, true); }

    // Windows' "arp -a": lines that start with an address and a MAC count, written with "-" or
    // ":", in any case; broadcast and multicast entries, headers and the rest are ignored; the
    // later line of an address wins.
    void parseArp_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Table>("table");

        QTest::newRow("a Windows table")
            << QStringLiteral("\r\nInterface: 192.168.1.20 --- 0xb\r\n"
                              "  Internet Address      Physical Address      Type\r\n"
                              "  192.168.1.1           3c-84-6a-01-02-03     dynamic   \r\n"
                              "  192.168.1.255         ff-ff-ff-ff-ff-ff     static    \r\n"
                              "  224.0.0.22            01-00-5e-00-00-16     static    \r\n"
                              "  239.255.255.250       01-00-5E-7F-FF-FA     static    \r\n")
            << Table{{"192.168.1.1", "3c-84-6a-01-02-03"}};
        // The MAC is lower-cased and rewritten with dashes. A lone carriage return counts as the
        // white space that ends it.
        QTest::newRow("colons and capitals, the carriage return as the white space")
            << QStringLiteral("  192.168.1.9  AA:BB:CC:DD:EE:0F\r")
            << Table{{"192.168.1.9", "aa-bb-cc-dd-ee-0f"}};
        QTest::newRow("the same address under two interfaces: the later wins")
            << QStringLiteral("Interface: 10.0.5.7 --- 0x4\n  10.0.5.9  00-11-22-33-44-55  dynamic\n"
                              "Interface: 10.0.5.8 --- 0x5\n  10.0.5.9  00-11-22-33-44-66  dynamic\n")
            << Table{{"10.0.5.9", "00-11-22-33-44-66"}};
        // With nothing after the MAC, not even white space, the line is not counted.
        QTest::newRow("nothing after the MAC") << QStringLiteral("  10.0.5.9  00-11-22-33-44-55") << Table{};
        // Five groups are not a MAC.
        QTest::newRow("a short MAC") << QStringLiteral("  10.0.5.9  00-11-22-33-44  dynamic") << Table{};
        // The address must be the first thing on the line after leading white space.
        QTest::newRow("mixed-up text before the address")
            << QStringLiteral("x 10.0.5.9  00-11-22-33-44-55  dynamic") << Table{};
        // In Linux's form the address is in parentheses and not at the start of the line, so
        // nothing is read.
        QTest::newRow("Linux's arp -a form") << QStringLiteral("? (10.0.5.9) at 00:11:22:33:44:55 [ether] on eth0\n")
                                            << Table{};
    }
    void parseArp()
    {
        QFETCH(QString, text);
        QFETCH(Table, table);
        QCOMPARE(CameraFinder::parseArp(text), table);
    }

    // The kernel's neighbour table: complete entries only, the MAC written the Windows way.
    void parseNeighbours_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Table>("table");

        // The header line of the table is skipped and yields no entry.
        const QString header = QStringLiteral(
            "IP address       HW type     Flags       HW address            Mask     Device\n");
        // Only 0x2 and 0x6 entries are kept, and their mixed-case MACs come out lower-cased with
        // dashes. Both 0x0 entries are dropped, whether their MAC is zeros or real.
        QTest::newRow("complete, permanent, incomplete and failed entries")
            << header + QStringLiteral("10.77.5.51       0x1         0x2         4a:1B:2c:3d:4e:5f     *        eth0\n"
                                       "10.77.5.1        0x1         0x6         02:00:00:00:00:01     *        eth0\n"
                                       "10.77.5.60       0x1         0x0         00:00:00:00:00:00     *        eth0\n"
                                       "10.77.5.61       0x1         0x0         4a:1b:2c:3d:4e:99     *        eth0\n")
            << Table{{"10.77.5.51", "4a-1b-2c-3d-4e-5f"}, {"10.77.5.1", "02-00-00-00-00-01"}};
        QTest::newRow("the header alone") << header << Table{};
        QTest::newRow("nothing") << QString() << Table{};
        QTest::newRow("the same address on two devices: the later wins")
            << header + QStringLiteral("10.0.0.9  0x1  0x2  00:11:22:33:44:55  *  eth0\n"
                                       "10.0.0.9  0x1  0x2  00:11:22:33:44:66  *  wlan0\n")
            << Table{{"10.0.0.9", "00-11-22-33-44-66"}};
    }
    void parseNeighbours()
    {
        QFETCH(QString, text);
        QFETCH(Table, table);
        QCOMPARE(CameraFinder::parseNeighbours(text), table);
    }

    void homeNetworks_data()
    {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QStringList>("networks");

        QTest::newRow("two networks, repeats dropped")
            << QStringList{"192.168.1.20", "10.0.5.7", "192.168.1.30"} << QStringList{"192.168.1", "10.0.5"};
        // The second part runs from 16 to 31 inside 172.16/12, so both ends count as private.
        QTest::newRow("the ends of 172.16/12") << QStringList{"172.16.0.1", "172.31.255.1"}
                                               << QStringList{"172.16.0", "172.31.255"};
        QTest::newRow("public and shared addresses")
            << QStringList{"172.15.0.1", "172.32.0.1", "100.64.0.1", "8.8.8.8", "192.169.1.1"} << QStringList{};
        // Three parts, five parts and an IPv6 address all give nothing.
        QTest::newRow("not four parts") << QStringList{"10.0.5", "10.0.5.7.1", "fe80::1"} << QStringList{};
    }
    void homeNetworks()
    {
        QFETCH(QStringList, addresses);
        QFETCH(QStringList, networks);
        QCOMPARE(CameraFinder::homeNetworks(addresses), networks);
    }

    // With a saved MAC only the hosts carrying it, the saved host included; without one the first
    // eight other hosts in the order they answered.
    void candidates_data()
    {
        QTest::addColumn<QStringList>("hosts");
        QTest::addColumn<Table>("table");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QStringList>("candidates");

        // Ten hosts, .41 to .50; the last is the saved camera's host.
        QStringList ten;
        for (int n = 41; n <= 50; ++n)
            ten.append(QStringLiteral("192.168.1.%1").arg(n));
        // The saved MAC appears at .51 and at the saved host .50; .52 carries a different MAC.
        const Table carried{{"192.168.1.51", "3c-84-6a-01-02-03"}, {"192.168.1.50", "3c-84-6a-01-02-03"},
                            {"192.168.1.52", "3c-84-6a-99-99-99"}};
        // Kept in the order answered: .52 is dropped for its other MAC, while .51 and the saved
        // host .50 stay.
        QTest::newRow("MAC at a new host and at the saved one")
            << QStringList{"192.168.1.52", "192.168.1.51", "192.168.1.50"} << carried
            << QStringLiteral("3c-84-6a-01-02-03") << QStringList{"192.168.1.51", "192.168.1.50"};
        // The saved MAC is compared after being written the table's way, lower case with dashes.
        QTest::newRow("saved MAC written with colons")
            << QStringList{"192.168.1.51"} << carried << QStringLiteral("3C:84:6A:01:02:03")
            << QStringList{"192.168.1.51"};
        // .50 is the tenth host and is left out; the first eight of the nine others remain.
        QTest::newRow("no saved MAC: eight others, the saved host left out")
            << ten << Table{} << QString() << ten.mid(0, 8);
        // The saved host answers first and is skipped without using up a place, so .41 to .48
        // still fill all eight.
        QTest::newRow("no saved MAC: the saved host is skipped, not counted")
            << (QStringList{"192.168.1.50"} + ten.mid(0, 9)) << Table{} << QString() << ten.mid(0, 8);
        // A saved MAC that nobody carries gives no candidates at all; there is no fallback to the
        // answering hosts.
        QTest::newRow("saved MAC nobody carries: no host gets the login")
            << ten << carried << QStringLiteral("3c-84-6a-77-77-77") << QStringList{};
        QTest::newRow("nobody answered") << QStringList{} << carried << QString() << QStringList{};
    }
    void candidates()
    {
        QFETCH(QStringList, hosts);
        QFETCH(Table, table);
        QFETCH(QString, mac);
        QFETCH(QStringList, candidates);
        // An empty mac column means the camera has no saved MAC.
        const NetworkCamera camera = yard(mac.isEmpty() ? std::nullopt : std::optional(mac));
        QCOMPARE(CameraFinder::candidates(hosts, table, camera), candidates);
    }

    // The search in virtual time: the first pass over the candidates, a second one 3 s later for
    // the hosts that could not be reached, the camera found with its new host and MAC.
    void relocate_data()
    {
        QTest::addColumn<QString>("savedMac");
        QTest::addColumn<QStringList>("answering");
        QTest::addColumn<Table>("table");
        QTest::addColumn<Answers>("answers");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("foundHost");
        QTest::addColumn<QString>("foundMac");
        QTest::addColumn<QStringList>("log");

        // The saved MAC sits at .51 in the table; .52 carries another.
        const QString mac = QStringLiteral("3c-84-6a-01-02-03");
        const Table table{{"192.168.1.51", mac}, {"192.168.1.52", "3c-84-6a-99-99-99"}};
        const QStringList both{"192.168.1.52", "192.168.1.51"};

        // Only .51 carries the saved MAC, so it is the only host probed, and it answers at once.
        QTest::newRow("by MAC at its new host")
            << mac << both << table << Answers{{"192.168.1.51", {picture()}}} << QStringList{"192.168.1.51 at 0"}
            << "192.168.1.51" << mac
            << QStringList{"looking for Yard: 2 answer on port 8554, trying 1",
                           "found Yard at its new address in 0 s"};
        // The unreachable first answer triggers a second pass 3000 virtual ms later, which the log
        // reports as 3 s.
        QTest::newRow("unreachable at first, found on the second pass")
            << mac << both << table
            << Answers{{"192.168.1.51", {failure(NetworkInput::kUnreachable), picture()}}}
            << QStringList{"192.168.1.51 at 0", "192.168.1.51 at 3000"} << "192.168.1.51" << mac
            << QStringList{"looking for Yard: 2 answer on port 8554, trying 1",
                           "found Yard at its new address in 3 s"};
        // A refused login ends the search: there is no second pass even though the next scripted
        // answer is a picture.
        QTest::newRow("a refused login is not tried again")
            << mac << both << table << Answers{{"192.168.1.51", {failure(NetworkInput::kLoginRefused), picture()}}}
            << QStringList{"192.168.1.51 at 0"} << QString() << QString()
            << QStringList{"looking for Yard: 2 answer on port 8554, trying 1", "Yard not found on the network"};
        // With no scripts every probe is unreachable; there are exactly two passes and no third.
        QTest::newRow("unreachable twice")
            << mac << both << table << Answers{} << QStringList{"192.168.1.51 at 0", "192.168.1.51 at 3000"}
            << QString() << QString()
            << QStringList{"looking for Yard: 2 answer on port 8554, trying 1", "Yard not found on the network"};
        // Without a saved MAC both hosts are tried in the order they answered. The kNoPicture
        // failure is not retried, and the found camera takes .51's MAC from the table.
        QTest::newRow("without a MAC: in the order they answered, MAC from the table")
            << QString() << both << table
            << Answers{{"192.168.1.52", {failure(NetworkInput::kNoPicture)}}, {"192.168.1.51", {picture()}}}
            << QStringList{"192.168.1.52 at 0", "192.168.1.51 at 0"} << "192.168.1.51" << mac
            << QStringList{"looking for Yard: 2 answer on port 8554, trying 2",
                           "found Yard at its new address in 0 s"};
        // A host missing from the table leaves the found camera without a MAC.
        QTest::newRow("without a MAC at a host the table doesn't know")
            << QString() << QStringList{"192.168.1.53"} << table << Answers{{"192.168.1.53", {picture()}}}
            << QStringList{"192.168.1.53 at 0"} << "192.168.1.53" << QString()
            << QStringList{"looking for Yard: 1 answer on port 8554, trying 1",
                           "found Yard at its new address in 0 s"};
        // No host carries the saved MAC, so even the host with a scripted picture is never probed.
        QTest::newRow("a saved MAC the table doesn't hold: nobody is probed")
            << QStringLiteral("3c-84-6a-77-77-77") << both << table << Answers{{"192.168.1.52", {picture()}}}
            << QStringList{} << QString() << QString()
            << QStringList{"looking for Yard: 2 answer on port 8554, trying 0", "Yard not found on the network"};
        // No host answers the scan: nothing is probed and the log reports 0.
        QTest::newRow("nobody answers")
            << mac << QStringList{} << table << Answers{} << QStringList{} << QString() << QString()
            << QStringList{"looking for Yard: 0 answer on port 8554, trying 0", "Yard not found on the network"};
    }
    void relocate()
    {
        QFETCH(QString, savedMac);
        QFETCH(QStringList, answering);
        QFETCH(Table, table);
        QFETCH(Answers, answers);
        QFETCH(QStringList, calls);
        QFETCH(QString, foundHost);
        QFETCH(QString, foundMac);
        QFETCH(QStringList, log);

        // The search's waits run on this clock, so the 3 s before the second pass passes without
        // real waiting.
        test::FakeClock clock;
        ScriptedProbes probes{.answers = answers, .calls = {}, .urls = {}, .clock = &clock};
        QList<int> scannedPorts;
        int tableReads = 0;
        // The scan returns the answering hosts for a port; both functions record how often and
        // with what they were called.
        CameraFinder::Network network{
            .answering = [&](int port) -> QCoro::Task<QStringList> {
                scannedPorts.append(port);
                co_return answering;
            },
            .addressTable = [&] {
                ++tableReads;
                return table;
            },
            .clock = &clock,
        };
        // An empty savedMac means a camera without a MAC.
        const NetworkCamera saved = yard(savedMac.isEmpty() ? std::nullopt : std::optional(savedMac));

        // The password holds an @ and a space, so the probed URLs must carry it percent-encoded.
        // There is no owner to end the search early.
        test::Started<std::optional<NetworkCamera>> search(
            CameraFinder::relocate(saved, QStringLiteral("p@ss word"), probes.probe(), network, nullptr));
        // Advances virtual time until the search finishes, for at most one virtual minute.
        QVERIFY(clock.runUntil([&] { return search.done(); }, 1min));

        // Only the saved port is scanned, and only once, even when a second pass follows.
        QCOMPARE(scannedPorts, QList<int>{8554});
        // The address table is read once per search, not once per pass.
        QCOMPARE(tableReads, 1);
        QCOMPARE(probes.calls, calls);
        // The user and password in every URL are encoded: @ as %40, the space as %20.
        for (const QString &url : std::as_const(probes.urls))
            QVERIFY2(url.startsWith("rtsp://admin:p%40ss%20word@"), qPrintable(url));
        if (foundHost.isEmpty()) {
            QCOMPARE(search.value(), std::optional<NetworkCamera>());
        } else {
            // The expected result is the saved camera with the new host and the MAC the search
            // learnt, or no MAC if it learnt none.
            NetworkCamera expected = saved.copyWith({.host = foundHost});
            expected.mac = foundMac.isEmpty() ? std::nullopt : std::optional(foundMac);
            QCOMPARE(search.value(), std::optional(expected));
        }
        QStringList lines;
        // Keeps the text after the [netcam] tag; lines without the tag give empty strings, which
        // are then removed.
        for (const QString &entry : Log::since(0))
            lines.append(entry.section(QStringLiteral("[netcam] "), 1));
        lines.removeAll(QString());
        QCOMPARE(lines, log);
    }

    // The owner of the search goes while it scans, probes or waits for its second pass: the search
    // ends at once with none, probes nobody more and leaves no wait behind.
    void relocateEndsWithItsOwner_data()
    {
        QTest::addColumn<QString>("ownerGoes");
        QTest::addColumn<QStringList>("calls");

        QTest::newRow("during the scan") << "scan" << QStringList{};
        QTest::newRow("during a probe") << "probe" << QStringList{"192.168.1.52 at 0"};
        QTest::newRow("during the wait before the second pass")
            << "wait" << QStringList{"192.168.1.52 at 0", "192.168.1.51 at 0"};
    }
    void relocateEndsWithItsOwner()
    {
        QFETCH(QString, ownerGoes);
        QFETCH(QStringList, calls);

        test::FakeClock clock;
        // The search's owner, destroyed at the point each row chooses.
        auto owner = std::make_unique<QObject>();
        // Without a MAC both hosts are probed; neither can be reached, so a second pass is due.
        ScriptedProbes probes{.answers = {}, .calls = {}, .urls = {}, .clock = &clock};
        // In the "probe" row the owner goes inside the first probe, before the scripted answer is
        // produced. That probe is still recorded, so exactly one call shows.
        const CameraFinder::Probe probe = [&](CaptureDevice device) -> QCoro::Task<CameraProbe> {
            if (ownerGoes == "probe")
                owner.reset();
            return probes.probe()(std::move(device));
        };
        CameraFinder::Network network{
            .answering = [&](int) -> QCoro::Task<QStringList> {
                if (ownerGoes == "scan")
                    owner.reset();
                // Two hosts answer whatever the row, so without a MAC both become candidates.
                co_return QStringList{"192.168.1.52", "192.168.1.51"};
            },
            .addressTable = [] { return Table(); },
            .clock = &clock,
        };

        // The owner is the one passed to relocate, so its destruction is what must end the search.
        test::Started<std::optional<NetworkCamera>> search(
            CameraFinder::relocate(yard(std::nullopt), QStringLiteral("secret"), probe, network, owner.get()));
        // Here both probes have already come back unreachable and the search is waiting for its
        // second pass. The owner goes during that wait.
        if (ownerGoes == "wait") {
            QVERIFY(!search.done());
            owner.reset();
        }
        // Ended without the clock moving on.
        QVERIFY(search.done());
        // The search ends with no camera and no further probes, and the virtual clock never moved.
        QCOMPARE(search.value(), std::optional<NetworkCamera>());
        QCOMPARE(probes.calls, calls);
        QCOMPARE(clock.elapsed(), 0ms);
    }
};

QTEST_GUILESS_MAIN(TestFinder)
#include "test_finder.moc"
