#include "platform/sysfs_adapters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace beamup {

namespace {

// ARPHRD_ETHER, ARPHRD_PPP and ARPHRD_RAWIP of the kernel's interface types.
constexpr int kEthernet = 1;
constexpr int kPpp = 512;
constexpr int kRawIp = 519;

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(4096)).trimmed();
}

// The value of KEY= in a uevent file.
QString ueventValue(const QString &path, QLatin1StringView key)
{
    const QString prefix = key + QLatin1Char('=');
    for (const QString &line : readText(path).split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed();
    }
    return {};
}

// Windows' words for the adapters of phones tethering by USB.
QString driverDescription(const QString &driver)
{
    if (driver == QLatin1String("rndis_host"))
        return QStringLiteral("Remote NDIS based Internet Sharing Device");
    if (driver == QLatin1String("ipheth"))
        return QStringLiteral("Apple Mobile Device Ethernet");
    if (driver == QLatin1String("cdc_ncm"))
        return QStringLiteral("UsbNcm Host Device");
    return driver;
}

} // namespace

SysfsAdapters::SysfsAdapters(QString root)
    : _root(std::move(root))
{
}

std::optional<AdapterInfo> SysfsAdapters::describe(const QString &interfaceName) const
{
    return _describe(interfaceName, 0);
}

std::optional<AdapterInfo> SysfsAdapters::_describe(const QString &interfaceName, int depth) const
{
    if (interfaceName.isEmpty() || interfaceName.contains(QLatin1Char('/')) || interfaceName.startsWith(QLatin1Char('.')))
        return std::nullopt;
    const QString dir = _root + QStringLiteral("/class/net/") + interfaceName;
    if (!QFileInfo::exists(dir))
        return std::nullopt;
    const int type = readText(dir + QStringLiteral("/type")).toInt();
    const QString devType = ueventValue(dir + QStringLiteral("/uevent"), QLatin1StringView("DEVTYPE"));
    // The path through "device" is resolved by the system, so ".." leads to the USB device
    // above the interface.
    const QString device = dir + QStringLiteral("/device");
    const bool hasDevice = QFileInfo::exists(device);
    const QString driver = ueventValue(device + QStringLiteral("/uevent"), QLatin1StringView("DRIVER"));
    const QString devicePath = QFileInfo(device).canonicalFilePath();

    AdapterInfo info;
    if (QFileInfo::exists(dir + QStringLiteral("/wireless")) || QFileInfo::exists(dir + QStringLiteral("/phy80211"))
        || devType == QLatin1String("wlan"))
        info.mediaType = QStringLiteral("Native 802.11");
    else if (interfaceName.startsWith(QLatin1String("bnep")) || devicePath.contains(QLatin1String("/bluetooth/")))
        info.mediaType = QStringLiteral("BlueTooth");
    else if (devType == QLatin1String("wwan") || driver == QLatin1String("qmi_wwan") || driver == QLatin1String("cdc_mbim")
             || type == kPpp || type == kRawIp)
        info.mediaType = QStringLiteral("Wireless WAN");
    else if (type == kEthernet)
        info.mediaType = QStringLiteral("802.3");

    QStringList description{driverDescription(driver)};
    description << readText(device + QStringLiteral("/../manufacturer")) << readText(device + QStringLiteral("/../product"));
    description.removeAll(QString());
    info.description = description.join(QLatin1Char(' '));
    // Without hardware of its own an interface is virtual, unless it is a modem's or a Bluetooth
    // link, which the system makes above their hardware, or a bridge, bond or VLAN above a
    // network card: that one is the card's kind.
    info.isVirtual = !hasDevice && (info.mediaType.isEmpty() || info.mediaType == QLatin1String("802.3"));
    if (info.isVirtual) {
        if (const std::optional<AdapterInfo> member = _hardwareBelow(dir, depth))
            return member;
    }
    return info;
}

std::optional<AdapterInfo> SysfsAdapters::_hardwareBelow(const QString &dir, int depth) const
{
    // A VLAN on a bond of a bridge's port is three levels deep; the system allows no loops, this
    // guards against a tree that has one anyway.
    if (depth >= kDeepest)
        return std::nullopt;
    // The system names every interface below a bridge, bond or VLAN in a link "lower_<name>".
    static const QLatin1StringView lower("lower_");
    const QStringList members = QDir(dir).entryList({lower + QLatin1Char('*')}, QDir::AllEntries | QDir::System, QDir::Name);
    for (const QString &member : members) {
        const std::optional<AdapterInfo> below = _describe(member.mid(lower.size()), depth + 1);
        if (below && !below->isVirtual)
            return below;
    }
    return std::nullopt;
}

} // namespace beamup
