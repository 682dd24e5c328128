/*
 * Turns the PC's up interfaces into named, usable bonding links. `list` takes the address entries
 * from `_interfaces`. It asks the describer for adapter details only when it meets a new set of
 * interfaces, and merges the answers into a cache kept for the object's lifetime. It then hands
 * everything to `classify`. `classify` drops virtual adapters, picks a kind for each remaining
 * entry and numbers repeats of a kind. The JSON parser and the sysfs describer are two sources of
 * the same per-index `AdapterInfo`.
 */
#include "services/bonding/pc_networks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QRegularExpression>

namespace beamup {

namespace {

// Matched both against interface names and against adapter descriptions; any hit removes the entry
// from the links.
const QRegularExpression &virtualPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("vmware|virtualbox|hyper-v|vethernet|\\btap\\b|tap-|vpn|tailscale|wireguard|zerotier|wintun|"
                       "openvpn|npcap|loopback|wsl|docker|fortinet|cisco anyconnect|globalprotect"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression &phoneUsbPattern()
{
    static const QRegularExpression pattern(QStringLiteral("usbncm|ndis|apple mobile device|android|iphone"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

struct Kind {
    QString name;
    bool mobile = false;
};

// Checks in a fixed order: media type first, then the adapter description for phones, and the
// interface name only when no adapter info exists. Anything unmatched counts as Ethernet. Example:
// media "Native 802.11" gives Wi-Fi whatever the name says.
Kind kindOf(const AddressEntry &entry, const AdapterInfo *adapter)
{
    const QString media = adapter ? adapter->mediaType.toLower() : QString();
    if (media.contains(QLatin1String("802.11")))
        return {QStringLiteral("Wi-Fi"), false};
    if (media.contains(QLatin1String("bluetooth")))
        return {QStringLiteral("Phone (Bluetooth)"), true};
    if (media.contains(QLatin1String("wireless wan")) || media.contains(QLatin1String("wwan")))
        return {QStringLiteral("cellular"), true};
    if (adapter && phoneUsbPattern().match(adapter->description).hasMatch())
        return {QStringLiteral("Phone (USB)"), true};
    const QString name = entry.interfaceName.toLower();
    if (!adapter && name.contains(QLatin1String("wi-fi")))
        return {QStringLiteral("Wi-Fi"), false};
    if (!adapter && name.contains(QLatin1String("cellular")))
        return {QStringLiteral("cellular"), true};
    return {QStringLiteral("Ethernet"), false};
}

// Linux answers from files at once.
QCoro::Task<QHash<int, AdapterInfo>> describeFrom(SysfsAdapters adapters, QList<AddressEntry> entries)
{
    QHash<int, AdapterInfo> described;
    for (const AddressEntry &entry : entries) {
        if (const std::optional<AdapterInfo> info = adapters.describe(entry.interfaceName))
            described.insert(entry.index, *info);
    }
    co_return described;
}

} // namespace

// Hashes the same four fields that the defaulted `operator==` compares, so networks that compare
// equal hash equal.
size_t qHash(const PcNetwork &network, size_t seed)
{
    return qHashMulti(seed, network.name, network.address, network.mobile, network.interfaceName);
}

PcNetworks::PcNetworks()
    : PcNetworks(addresses, sysfsDescriber())
{
}

PcNetworks::PcNetworks(Interfaces interfaces, Describer describe)
    : _interfaces(std::move(interfaces))
    , _describe(std::move(describe))
{
}

QCoro::Task<Result<QList<PcNetwork>>> PcNetworks::list()
{
    const Result<QList<AddressEntry>> entries = _interfaces();
    if (!entries)
        co_return errorOf(entries);
    QSet<int> indexes;
    for (const AddressEntry &entry : *entries)
        indexes.insert(entry.index);
    // Example: the entries have indexes {3, 7} and only 3 is known. If {3, 7} was not the last set
    // asked about, the describer is asked. If it gave nothing for 7, later calls with the same {3,
    // 7} don't ask again until the set changes.
    const bool unknown = std::ranges::any_of(indexes, [this](int index) { return !_known.contains(index); });
    if (unknown && !_sameSet(indexes, _asked)) {
        // Set first, so a second call while this one asks doesn't ask again for the same set.
        _asked = indexes;
        const QHash<int, AdapterInfo> described = co_await _describe(*entries);
        // Merges into the cache; entries for interfaces that have since gone stay in it.
        _known.insert(described);
    }
    co_return classify(*entries, _known);
}

QList<PcNetwork> PcNetworks::classify(const QList<AddressEntry> &entries, const QHash<int, AdapterInfo> &known)
{
    QList<PcNetwork> networks;
    QHash<QString, int> seen;
    for (const AddressEntry &entry : entries) {
        const auto found = known.constFind(entry.index);
        const AdapterInfo *adapter = found != known.constEnd() ? &*found : nullptr;
        // The interface name is tested even when nothing is known of the adapter.
        if (virtualPattern().match(entry.interfaceName).hasMatch())
            continue;
        if (adapter && (adapter->isVirtual || virtualPattern().match(adapter->description).hasMatch()))
            continue;
        const Kind kind = kindOf(entry, adapter);
        // Counts per kind, not per interface. An interface with two IPv4 addresses yields
        // "Ethernet" and then "Ethernet 2".
        const int count = ++seen[kind.name];
        const QString name = count == 1 ? kind.name : kind.name + QStringLiteral(" %1").arg(count);
        networks.append({name, entry.address, kind.mobile, entry.interfaceName});
    }
    return networks;
}

Result<QList<AddressEntry>> PcNetworks::addresses()
{
    QList<AddressEntry> entries;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        // An interface that is down can't carry anything: as a link it would only hold up the others.
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning))
            continue;
        for (const QNetworkAddressEntry &address : interface.addressEntries()) {
            const QHostAddress ip = address.ip();
            // Only IPv4 addresses that can reach beyond the PC are kept.
            if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLoopback() || ip.isLinkLocal())
                continue;
            entries.append({interface.index(), interface.name(), ip});
        }
    }
    return entries;
}

QHash<int, AdapterInfo> PcNetworks::fromGetNetAdapterJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.trimmed(), &error);
    if (error.error != QJsonParseError::NoError)
        return {};
    // One adapter comes as a single object rather than a list of one.
    const QJsonArray items = document.isArray() ? document.array() : QJsonArray{document.object()};
    // Turns any JSON value into text. A number or boolean is serialised as a one-element array and
    // the brackets are cut off: 71 gives "[71]" and then "71".
    const auto text = [](const QJsonValue &value) {
        if (value.isUndefined() || value.isNull())
            return QString();
        if (value.isString())
            return value.toString();
        return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    };
    QHash<int, AdapterInfo> adapters;
    for (const QJsonValue &item : items) {
        if (!item.isObject())
            continue;
        const QJsonObject adapter = item.toObject();
        const QJsonValue index = adapter.value(QStringLiteral("ifIndex"));
        // One adapter without a numeric ifIndex makes the whole answer empty, not only that item.
        if (!index.isDouble())
            return {};
        adapters.insert(index.toInt(), {text(adapter.value(QStringLiteral("InterfaceDescription"))),
                                        text(adapter.value(QStringLiteral("PhysicalMediaType")))});
    }
    return adapters;
}

PcNetworks::Describer PcNetworks::sysfsDescriber(const QString &root)
{
    return [adapters = SysfsAdapters(root)](QList<AddressEntry> entries) { return describeFrom(adapters, entries); };
}

// Equal sizes plus containment means the two sets are equal.
bool PcNetworks::_sameSet(const QSet<int> &a, const QSet<int> &b) { return a.size() == b.size() && a.contains(b); }

} // namespace beamup
