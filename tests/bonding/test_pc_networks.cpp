// The PC's network links: which addresses count, what each is called, and how the adapters'
// descriptions are read (Linux's files, Windows' adapter list) and cached.
#include "services/bonding/pc_networks.h"

#include "task_await.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace beamup;

// Registers the row types with Qt's meta-type system, so QTest::addColumn and QFETCH can carry
// lists of address entries and the Known map of adapter descriptions.
Q_DECLARE_METATYPE(QList<AddressEntry>)
Q_DECLARE_METATYPE(AdapterInfo)

namespace {

using Known = QHash<int, AdapterInfo>;

// Keeps the data rows short: each row gives an interface index, an interface name and a dotted
// address as text, and QHostAddress parses the text.
AddressEntry entry(int index, const QString &name, const QString &address)
{
    return {index, name, QHostAddress(address)};
}

// "name:mobile" for each link, in order.
QStringList described(const QList<PcNetwork> &networks)
{
    // Folds the mobile flag into the name, so one comparison against a flat list checks each
    // link's name, its mobile flag and the order of the links.
    QStringList names;
    for (const PcNetwork &network : networks)
        names << network.name + (network.mobile ? QStringLiteral(":mobile") : QString());
    return names;
}

// A little /sys/class/net of one interface.
class FakeSysfs {
public:
    // If the temporary folder can't be made, the failure is recorded and the constructor returns;
    // the writes that follow then fail their own checks.
    FakeSysfs() { QVERIFY(_dir.isValid()); }

    // Makes any missing parent folders first, because the paths are several levels deep in a
    // fresh, empty root. Opening with WriteOnly empties a file that is already there.
    void file(const QString &path, const QString &text)
    {
        const QString full = _dir.filePath(path);
        QDir().mkpath(QFileInfo(full).path());
        QFile out(full);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(text.toUtf8());
    }
    // Used where only the folder's presence matters, such as an interface's wireless folder.
    void dir(const QString &path) { QDir().mkpath(_dir.filePath(path)); }
    // Both paths are relative to the root, and the link points at the target's full path inside
    // it. This mirrors how class/net entries point into devices.
    void link(const QString &path, const QString &target)
    {
        QDir().mkpath(QFileInfo(_dir.filePath(path)).path());
        QVERIFY(QFile::link(_dir.filePath(target), _dir.filePath(path)));
    }
    // Handed to SysfsAdapters in place of the system's own root.
    [[nodiscard]] QString root() const { return _dir.path(); }

private:
    // The folder and everything in it are removed when the object goes out of scope.
    QTemporaryDir _dir;
};

// A USB network device of `driver` with the USB strings, as the interface `name`.
void usbInterface(FakeSysfs &sys, const QString &name, const QString &driver, const QString &maker, const QString &product)
{
    // The maker and product strings sit on the USB device folder, while the interface's device
    // link points one level lower, at the USB interface folder whose uevent holds the driver. The
    // device path is fixed, so two calls on one FakeSysfs would share that folder and overwrite
    // each other's strings.
    const QString usb = QStringLiteral("devices/usb1/1-1");
    sys.file(usb + QStringLiteral("/manufacturer"), maker + QStringLiteral("\n"));
    sys.file(usb + QStringLiteral("/product"), product + QStringLiteral("\n"));
    sys.file(usb + QStringLiteral("/1-1:1.0/uevent"), QStringLiteral("DEVTYPE=usb_interface\nDRIVER=%1\n").arg(driver));
    sys.file(QStringLiteral("class/net/%1/type").arg(name), QStringLiteral("1\n"));
    sys.file(QStringLiteral("class/net/%1/uevent").arg(name), QStringLiteral("INTERFACE=%1\n").arg(name));
    sys.link(QStringLiteral("class/net/%1/device").arg(name), usb + QStringLiteral("/1-1:1.0"));
}

// A network card of `driver` on the PCI bus, as the interface `name`.
void networkCard(FakeSysfs &sys, const QString &name, const QString &driver)
{
    // The card's folder is named after the interface, so several cards in one root each get a
    // folder of their own, as the bond row needs.
    const QString card = QStringLiteral("devices/pci0/%1").arg(name);
    sys.file(card + QStringLiteral("/uevent"), QStringLiteral("DRIVER=%1\n").arg(driver));
    sys.link(QStringLiteral("class/net/%1/device").arg(name), card);
    sys.file(QStringLiteral("class/net/%1/type").arg(name), QStringLiteral("1\n"));
    sys.file(QStringLiteral("class/net/%1/uevent").arg(name), QStringLiteral("INTERFACE=%1\n").arg(name));
}

// An interface of the system's own making, without hardware (a bridge, a bond, a container's
// link, a VLAN), of that DEVTYPE, above the interfaces `below`.
void softInterface(FakeSysfs &sys, const QString &name, const QString &devType, const QStringList &below = {})
{
    // There is no device link, so nothing ties the interface to hardware. The DEVTYPE line is left
    // out when devType is empty.
    const QString net = QStringLiteral("class/net/") + name;
    sys.file(net + QStringLiteral("/type"), QStringLiteral("1\n"));
    sys.file(net + QStringLiteral("/uevent"),
             QStringLiteral("INTERFACE=%1\n").arg(name) + (devType.isEmpty() ? QString() : QStringLiteral("DEVTYPE=%1\n").arg(devType)));
    // Each lower_<name> entry links to the lower interface's folder, which is how bridges, bonds
    // and VLANs are set above their ports here.
    for (const QString &lower : below)
        sys.link(net + QStringLiteral("/lower_") + lower, QStringLiteral("class/net/") + lower);
}

} // namespace

// Tests PcNetworks' classification, the sysfs describer and the adapter-list JSON reader against
// hand-made inputs, plus one check on this machine's real addresses.
class TestPcNetworks : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the address entries, the adapter descriptions known by interface index, and
    // the expected list of "name" or "name:mobile".
    void classify_data()
    {
        QTest::addColumn<QList<AddressEntry>>("entries");
        QTest::addColumn<Known>("known");
        QTest::addColumn<QStringList>("links");

        // An AdapterInfo is built from a description and a media type; the row at 800 adds a third
        // value, true, which marks the adapter as virtual.
        const AdapterInfo wifi{QStringLiteral("Intel(R) Wi-Fi 6 AX201"), QStringLiteral("Native 802.11")};
        const AdapterInfo wired{QStringLiteral("Realtek PCIe GbE"), QStringLiteral("802.3")};
        // Two addresses on one adapter give two links, and the second is numbered "Wi-Fi 2".
        QTest::newRow("two addresses of one adapter")
            << QList{entry(3, "wlan0", "192.168.1.5"), entry(3, "wlan0", "192.168.1.6")} << Known{{3, wifi}}
            << QStringList{"Wi-Fi", "Wi-Fi 2"};
        // The interface is named "Ethernet 4", but the known wireless media type decides the
        // link's name.
        QTest::newRow("media type wins over the name")
            << QList{entry(7, "Ethernet 4", "10.0.0.2")} << Known{{7, wifi}} << QStringList{"Wi-Fi"};
        QTest::newRow("phone by USB")
            << QList{entry(8, "Ethernet 5", "192.168.42.10")}
            << Known{{8, {QStringLiteral("Remote NDIS based Internet Sharing Device"), QStringLiteral("802.3")}}}
            << QStringList{"Phone (USB):mobile"};
        QTest::newRow("phone by Bluetooth")
            << QList{entry(9, "bnep0", "192.168.44.2")} << Known{{9, {QString(), QStringLiteral("BlueTooth")}}}
            << QStringList{"Phone (Bluetooth):mobile"};
        QTest::newRow("cellular modem")
            << QList{entry(10, "wwan0", "100.64.1.2"), entry(11, "wwan1", "100.64.9.2")}
            << Known{{10, {QString(), QStringLiteral("Wireless WAN")}}, {11, {QString(), QStringLiteral("WWAN")}}}
            << QStringList{"cellular:mobile", "cellular 2:mobile"};
        // With no descriptions known, the name comes from the interface name: "WI-FI" in capitals
        // still gives Wi-Fi, and "Ethernet 3" loses its number.
        QTest::newRow("unknown adapters by their names")
            << QList{entry(1, "WI-FI", "10.1.0.2"), entry(2, "Cellular", "10.2.0.2"), entry(4, "Ethernet 3", "10.3.0.2")}
            << Known{} << QStringList{"Wi-Fi", "cellular:mobile", "Ethernet"};
        QTest::newRow("a known adapter isn't named from its interface")
            << QList{entry(1, "Wi-Fi", "10.1.0.2")} << Known{{1, wired}} << QStringList{"Ethernet"};
        // Of the seven entries only index 12 is kept. The others are dropped by their interface
        // names, and index 6 by its description.
        QTest::newRow("virtual adapters by name or description")
            << QList{entry(1, "VPN link", "10.8.0.2"), entry(2, "docker0", "172.17.0.1"), entry(3, "vEthernet (WSL)", "172.20.0.1"),
                     entry(4, "Loopback Pseudo", "10.9.0.1"), entry(5, "tap", "10.10.0.1"), entry(6, "eth1", "10.11.0.2"),
                     entry(12, "eth0", "192.168.1.9")}
            << Known{{6, {QStringLiteral("Hyper-V Virtual Ethernet Adapter"), QStringLiteral("802.3")}}, {12, wired}}
            << QStringList{"Ethernet"};
        // "laptop" holds the letters of "tap" but is kept, so a name isn't dropped just for
        // containing them.
        QTest::newRow("a word that only holds tap stays")
            << QList{entry(1, "laptop", "10.1.0.2")} << Known{} << QStringList{"Ethernet"};
        // br0 has a wired media type, yet the virtual flag alone removes it.
        QTest::newRow("an adapter the system calls virtual")
            << QList{entry(1, "br0", "10.1.0.2"), entry(2, "eth0", "10.2.0.2")}
            << Known{{1, {QStringLiteral("bridge"), QStringLiteral("802.3"), true}}, {2, wired}} << QStringList{"Ethernet"};
        QTest::newRow("nothing usable") << QList<AddressEntry>{} << Known{} << QStringList{};
    }

    // Besides the names, each link must carry the interface name of the entry its address came
    // from. ranges::find looks up the entry by address and takes the first match.
    void classify()
    {
        QFETCH(QList<AddressEntry>, entries);
        QFETCH(Known, known);
        QFETCH(QStringList, links);
        const QList<PcNetwork> networks = PcNetworks::classify(entries, known);
        QCOMPARE(described(networks), links);
        for (const PcNetwork &network : networks) {
            const auto from = std::ranges::find(entries, network.address, &AddressEntry::address);
            QVERIFY(from != entries.end());
            QCOMPARE(network.interfaceName, from->interfaceName);
        }
    }

    // shape picks the layout that sysfs() builds, name is the interface, link is the expected
    // "name[:mobile]" (empty when the link is dropped), and isVirtual is the expected flag from
    // describe.
    void sysfs_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("isVirtual");
        QTest::newRow("wireless directory") << "wireless" << "wlp2s0" << "Wi-Fi" << false;
        QTest::newRow("wlan device type") << "wlan" << "wlan0" << "Wi-Fi" << false;
        QTest::newRow("Android tethering") << "rndis" << "usb0" << "Phone (USB):mobile" << false;
        QTest::newRow("iPhone tethering") << "ipheth" << "eth1" << "Phone (USB):mobile" << false;
        QTest::newRow("NCM phone") << "ncm" << "enx0a" << "Phone (USB):mobile" << false;
        QTest::newRow("USB Ethernet naming a phone") << "ether-android" << "enx0b" << "Phone (USB):mobile" << false;
        QTest::newRow("USB Ethernet dongle") << "ether-dongle" << "enx0c" << "Ethernet" << false;
        QTest::newRow("Bluetooth tethering") << "bnep" << "bnep0" << "Phone (Bluetooth):mobile" << false;
        QTest::newRow("wwan device type") << "wwan" << "wwan0" << "cellular:mobile" << false;
        QTest::newRow("QMI modem") << "qmi" << "wwp0s20" << "cellular:mobile" << false;
        QTest::newRow("PPP modem") << "ppp" << "ppp0" << "cellular:mobile" << false;
        QTest::newRow("wired card") << "e1000e" << "enp0s31f6" << "Ethernet" << false;
        QTest::newRow("bridge of nothing") << "virtual" << "virbr0" << "" << true;
        QTest::newRow("container link") << "virtual" << "veth12ab" << "" << true;
        QTest::newRow("tunnel") << "tun" << "tun0" << "" << true;
        QTest::newRow("bridge over a card") << "bridge over a card" << "br0" << "Ethernet" << false;
        QTest::newRow("bond over two cards") << "bond over cards" << "bond0" << "Ethernet" << false;
        QTest::newRow("VLAN over a bridge over a card") << "VLAN over a bridge" << "br0.7" << "Ethernet" << false;
        QTest::newRow("bridge over a phone by USB") << "bridge over a phone" << "br1" << "Phone (USB):mobile" << false;
        QTest::newRow("bridge over containers") << "bridge over containers" << "cni0" << "" << true;
        QTest::newRow("bridge over virtual machines") << "bridge over virtual machines" << "virbr0" << "" << true;
    }

    void sysfs()
    {
        QFETCH(QString, shape);
        QFETCH(QString, name);
        QFETCH(QString, link);
        QFETCH(bool, isVirtual);
        FakeSysfs sys;
        const QString net = QStringLiteral("class/net/") + name;
        // Builds one PCI card at a fixed folder. devType is a whole "DEVTYPE=...\n" line or empty,
        // and the type number is written without a newline.
        const auto card = [&](const QString &driver, const QString &devType, int type) {
            sys.file(QStringLiteral("devices/pci0/card/uevent"), QStringLiteral("DRIVER=%1\n").arg(driver));
            sys.link(net + QStringLiteral("/device"), QStringLiteral("devices/pci0/card"));
            sys.file(net + QStringLiteral("/type"), QString::number(type));
            sys.file(net + QStringLiteral("/uevent"), QStringLiteral("INTERFACE=%1\n%2").arg(name, devType));
        };
        if (shape == "wireless") {
            card("iwlwifi", "", 1);
            sys.dir(net + "/wireless");
        } else if (shape == "wlan") {
            card("brcmfmac", "DEVTYPE=wlan\n", 1);
        } else if (shape == "rndis") {
            usbInterface(sys, name, "rndis_host", "SAMSUNG", "SAMSUNG_Android");
        } else if (shape == "ipheth") {
            usbInterface(sys, name, "ipheth", "Apple Inc.", "iPhone");
        } else if (shape == "ncm") {
            usbInterface(sys, name, "cdc_ncm", "Google", "Pixel 8");
        } else if (shape == "ether-android") {
            usbInterface(sys, name, "cdc_ether", "motorola", "moto g Android");
        } else if (shape == "ether-dongle") {
            usbInterface(sys, name, "cdc_ether", "Realtek", "USB 10/100/1000 LAN");
        } else if (shape == "bnep") {
            // There is no device link and no DEVTYPE, so the interface name is the only hint left.
            sys.file(net + "/type", "1");
            sys.file(net + "/uevent", "INTERFACE=bnep0\n");
        } else if (shape == "wwan") {
            card("mhi_net", "DEVTYPE=wwan\n", 519);
        } else if (shape == "qmi") {
            card("qmi_wwan", "", 1);
        } else if (shape == "ppp") {
            // Only a type number and the name, with no device behind it.
            sys.file(net + "/type", "512");
            sys.file(net + "/uevent", "INTERFACE=ppp0\n");
        } else if (shape == "e1000e") {
            card("e1000e", "", 1);
        } else if (shape == "virtual") {
            softInterface(sys, name, "");
        } else if (shape == "tun") {
            sys.file(net + "/type", "65534");
            sys.file(net + "/uevent", "INTERFACE=tun0\n");
        } else if (shape == "bridge over a card") {
            // In the stacked shapes the upper interface takes the kind of what lies under it: a
            // card or a phone below makes a wired or mobile link, while only virtual ports below
            // make it virtual.
            networkCard(sys, "enp3s0", "e1000e");
            softInterface(sys, name, "bridge", {"enp3s0"});
        } else if (shape == "bond over cards") {
            networkCard(sys, "enp3s0", "e1000e");
            networkCard(sys, "enp4s0", "igb");
            softInterface(sys, name, "bond", {"enp3s0", "enp4s0"});
        } else if (shape == "VLAN over a bridge") {
            // Two levels of lower links: the VLAN sits over br0, which sits over the card.
            networkCard(sys, "enp3s0", "e1000e");
            softInterface(sys, "br0", "bridge", {"enp3s0"});
            softInterface(sys, name, "vlan", {"br0"});
        } else if (shape == "bridge over a phone") {
            usbInterface(sys, "usb0", "rndis_host", "SAMSUNG", "SAMSUNG_Android");
            softInterface(sys, name, "bridge", {"usb0"});
        } else if (shape == "bridge over containers") {
            softInterface(sys, "veth1a", "");
            softInterface(sys, "veth2b", "");
            softInterface(sys, name, "bridge", {"veth1a", "veth2b"});
        } else if (shape == "bridge over virtual machines") {
            softInterface(sys, "vnet0", "");
            softInterface(sys, name, "bridge", {"vnet0"});
        }

        // describe must answer for every shape, including the ones that end up dropped. Dropping
        // is left to classify, which gets the description under index 5.
        const std::optional<AdapterInfo> info = SysfsAdapters(sys.root()).describe(name);
        QVERIFY(info);
        QCOMPARE(info->isVirtual, isVirtual);
        const QList<PcNetwork> networks = PcNetworks::classify({entry(5, name, "10.0.0.2")}, {{5, *info}});
        // An empty expected link means classify returns no link at all.
        QCOMPARE(described(networks), link.isEmpty() ? QStringList() : QStringList{link});
    }

    void sysfsUnknownInterface()
    {
        FakeSysfs sys;
        // An interface with no folder gives no description. A name that climbs out of class/net
        // gives none either.
        QVERIFY(!SysfsAdapters(sys.root()).describe(QStringLiteral("eth9")));
        QVERIFY(!SysfsAdapters(sys.root()).describe(QStringLiteral("../../etc")));
    }

    // Rows cover a single object or an array, surrounding spaces and CRLF, array elements that
    // aren't objects (the 7 is skipped), a null description (the adapter is kept with empty
    // fields), non-text values (turned into their text), an index given as text (the entry is
    // dropped), and output that isn't JSON or is empty.
    void getNetAdapterJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<Known>("adapters");
        QTest::newRow("one adapter")
            << QByteArray(R"({"ifIndex":12,"InterfaceDescription":"Intel Wi-Fi","PhysicalMediaType":"Native 802.11"})")
            << Known{{12, {QStringLiteral("Intel Wi-Fi"), QStringLiteral("Native 802.11")}}};
        QTest::newRow("a list, padded")
            << QByteArray("  [{\"ifIndex\":3,\"InterfaceDescription\":\"Realtek\",\"PhysicalMediaType\":\"802.3\"},"
                          "{\"ifIndex\":8,\"InterfaceDescription\":null}, 7]\r\n")
            << Known{{3, {QStringLiteral("Realtek"), QStringLiteral("802.3")}}, {8, {}}};
        QTest::newRow("values that are not text")
            << QByteArray(R"([{"ifIndex":4,"InterfaceDescription":17,"PhysicalMediaType":true}])")
            << Known{{4, {QStringLiteral("17"), QStringLiteral("true")}}};
        QTest::newRow("an index as text") << QByteArray(R"([{"ifIndex":"4"}])") << Known{};
        QTest::newRow("not JSON") << QByteArray("Get-NetAdapter : not recognized") << Known{};
        QTest::newRow("nothing") << QByteArray("") << Known{};
    }

    void getNetAdapterJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(Known, adapters);
        QCOMPARE(PcNetworks::fromGetNetAdapterJson(json), adapters);
    }

    // The adapters are described once per new set of interfaces, also when one of them stays
    // undescribed.
    void describesOnlyNewSets()
    {
        // present is captured by reference, so the address lambda sees later changes. asked counts
        // the describer's calls.
        QList<AddressEntry> present{entry(1, "eth0", "10.0.0.2"), entry(2, "mystery0", "10.0.1.2")};
        int asked = 0;
        // The describer also returns index 3 before that interface exists, and it never describes
        // index 2.
        PcNetworks networks([&]() -> Result<QList<AddressEntry>> { return present; },
                            [&](QList<AddressEntry>) -> QCoro::Task<Known> {
                                ++asked;
                                co_return Known{{1, {QStringLiteral("e1000e"), QStringLiteral("802.3")}},
                                                {3, {QStringLiteral("iwlwifi"), QStringLiteral("Native 802.11")}}};
                            });
        // mystery0 has no description, so it is named from its interface and numbered "Ethernet 2"
        // after eth0.
        QCOMPARE(described(*test::await(networks.list())), (QStringList{"Ethernet", "Ethernet 2"}));
        QCOMPARE(asked, 1);
        // The same set again is served without a new call, even though index 2 is still
        // undescribed.
        QVERIFY(test::await(networks.list()));
        QCOMPARE(asked, 1);
        // A new interface makes a new set, so the describer is asked again.
        present.append(entry(3, "wlan0", "10.0.2.2"));
        QCOMPARE(described(*test::await(networks.list())), (QStringList{"Ethernet", "Ethernet 2", "Wi-Fi"}));
        QCOMPARE(asked, 2);
        QVERIFY(test::await(networks.list()));
        QCOMPARE(asked, 2);
        // Every interface known: nothing to ask.
        present.removeAt(1);
        // Ethernet 2 is gone and the remaining links keep their names.
        QCOMPARE(described(*test::await(networks.list())), (QStringList{"Ethernet", "Wi-Fi"}));
        QCOMPARE(asked, 2);
    }

    void failsWhenTheInterfacesCantBeRead()
    {
        // When the address list fails, list() fails too, whatever the describer would answer.
        PcNetworks networks([]() -> Result<QList<AddressEntry>> { return Err::of(QStringLiteral("no list")); },
                            [](QList<AddressEntry>) -> QCoro::Task<Known> { co_return Known{}; });
        QVERIFY(!test::await(networks.list()));
    }

    void thisPcsAddresses()
    {
        // Runs on this machine's real interfaces. Every entry returned must be IPv4, not loopback,
        // not link-local and must have a name; an empty list also passes.
        const Result<QList<AddressEntry>> entries = PcNetworks::addresses();
        QVERIFY(entries);
        for (const AddressEntry &entry : *entries) {
            QCOMPARE(entry.address.protocol(), QAbstractSocket::IPv4Protocol);
            QVERIFY(!entry.address.isLoopback());
            QVERIFY(!entry.address.isLinkLocal());
            QVERIFY(!entry.interfaceName.isEmpty());
        }
    }
};

// Builds a main function around a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestPcNetworks)
#include "test_pc_networks.moc"
