// A wired PC whose network card serves its virtual machines through a bridge: the PC's address
// sits on the bridge, and the link is the card's. Bridges made by the system in a network
// namespace of the test's own, listed as the system lists them and described from the system's
// own files, where one veth plays the PC's network card.
#include "services/bonding/pc_networks.h"

#include "network_namespaces.h"
#include "task_await.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

using namespace beamup;
using namespace beamup::test;

namespace {

const QString kPc = QStringLiteral("pc");

// The system's files of the calling thread's network namespace, at a folder of their own for as
// long as this object lives.
class NamespaceSysfs {
public:
    explicit NamespaceSysfs(const QString &at)
        : _at(at)
    {
        QDir().mkpath(at);
        _mounted = ::mount("sysfs", QFile::encodeName(at).constData(), "sysfs", MS_RDONLY, nullptr) == 0;
        if (!_mounted)
            _error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~NamespaceSysfs()
    {
        if (_mounted)
            ::umount2(QFile::encodeName(_at).constData(), MNT_DETACH);
    }
    NamespaceSysfs(const NamespaceSysfs &) = delete;
    NamespaceSysfs &operator=(const NamespaceSysfs &) = delete;

    [[nodiscard]] bool mounted() const { return _mounted; }
    [[nodiscard]] QString error() const { return _error; }

private:
    QString _at;
    bool _mounted = false;
    QString _error;
};

// "name@interface" of each link.
QStringList described(const QList<PcNetwork> &networks)
{
    QStringList shown;
    for (const PcNetwork &network : networks)
        shown << network.name + u'@' + network.interfaceName;
    return shown;
}

} // namespace

class TestBridgedNetwork : public QObject {
    Q_OBJECT

private slots:
    void linksOfABridgedPc_data()
    {
        QTest::addColumn<bool>("cardUnderBridge");
        QTest::addColumn<QStringList>("links");
        QTest::newRow("a network card under br0") << true << QStringList{"Ethernet@br0"};
        QTest::newRow("only virtual links under the bridges") << false << QStringList{};
    }

    void linksOfABridgedPc()
    {
        QFETCH(bool, cardUnderBridge);
        QFETCH(QStringList, links);
        NetworkNamespaces namespaces;
        // br0 over enp3s0, the PC's card, with the PC's address; virbr0 over vnet0, a virtual
        // machine's link, with the address of the PC's network for its virtual machines.
        const QList<QStringList> commands{
            {"link", "add", "br0", "type", "bridge"},
            {"link", "add", "enp3s0", "type", "veth", "peer", "name", "switch0"},
            {"link", "set", "enp3s0", "master", "br0"},
            {"link", "add", "virbr0", "type", "bridge"},
            {"link", "add", "vnet0", "type", "veth", "peer", "name", "vm0"},
            {"link", "set", "vnet0", "master", "virbr0"},
            {"addr", "add", "10.77.9.2/24", "dev", "br0"},
            {"addr", "add", "192.168.122.1/24", "dev", "virbr0"},
        };
        QVERIFY2(namespaces.add(kPc), qPrintable(namespaces.reason()));
        for (const QStringList &command : commands)
            QVERIFY2(namespaces.ip(kPc, command), qPrintable(namespaces.reason()));
        for (const QString &up : {"switch0", "enp3s0", "br0", "vm0", "vnet0", "virbr0"})
            QVERIFY2(namespaces.ip(kPc, {"link", "set", up, "up"}), qPrintable(namespaces.reason()));

        const InNamespace inside(namespaces.name(kPc));
        QVERIFY(inside.entered());
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const NamespaceSysfs sysfs(folder.filePath(QStringLiteral("sys")));
        QVERIFY2(sysfs.mounted(), qPrintable(sysfs.error()));

        // The system's files, each interface's folder as the system has it; with a card under
        // br0, enp3s0's folder is a network card's.
        const QString root = folder.filePath(QStringLiteral("root"));
        const QDir system(folder.filePath(QStringLiteral("sys/class/net")));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/class/net")));
        for (const QString &name : system.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            if (cardUnderBridge && name == QStringLiteral("enp3s0"))
                continue;
            QVERIFY(QFile::link(system.filePath(name), root + QStringLiteral("/class/net/") + name));
        }
        if (cardUnderBridge) {
            const QString card = root + QStringLiteral("/devices/pci0/card");
            QVERIFY(QDir().mkpath(card));
            QVERIFY(QDir().mkpath(root + QStringLiteral("/class/net/enp3s0")));
            const auto write = [&](const QString &path, const QByteArray &text) {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(text);
            };
            write(card + QStringLiteral("/uevent"), "DRIVER=e1000e\n");
            write(root + QStringLiteral("/class/net/enp3s0/type"), "1\n");
            write(root + QStringLiteral("/class/net/enp3s0/uevent"), "INTERFACE=enp3s0\n");
            QVERIFY(QFile::link(card, root + QStringLiteral("/class/net/enp3s0/device")));
        }

        // Both bridges carry their addresses once their ports are up.
        QTRY_COMPARE(PcNetworks::addresses().value_or(QList<AddressEntry>()).size(), 2);
        PcNetworks networks(PcNetworks::addresses, PcNetworks::sysfsDescriber(root));
        const Result<QList<PcNetwork>> listed = await(networks.list());
        QVERIFY(listed);
        QCOMPARE(described(*listed), links);
        if (!listed->isEmpty())
            QCOMPARE(listed->first().address, QHostAddress(QStringLiteral("10.77.9.2")));
    }
};

QTEST_GUILESS_MAIN(TestBridgedNetwork)
#include "test_bridged_network.moc"
