#pragma once

#include "core/app_error.h"
#include "platform/sysfs_adapters.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <functional>

namespace beamup {

// One usable network link of the PC.
struct PcNetwork {
    // The kind ("Wi-Fi", "Ethernet", "Phone (USB)", "Phone (Bluetooth)", "cellular"), with " 2",
    // " 3" from the second link of a kind on.
    QString name;
    // The local address the link's socket binds to.
    QHostAddress address;
    // Through a phone or a cellular modem: used after the links that are not.
    bool mobile = false;
    // The system's name of the interface, to tie the link's socket to it.
    QString interfaceName;

    friend bool operator==(const PcNetwork &, const PcNetwork &) = default;
};

[[nodiscard]] size_t qHash(const PcNetwork &network, size_t seed = 0);

// Something that lists the PC's usable links, as `PcNetworks::list` does.
using NetworkLister = std::function<QCoro::Task<Result<QList<PcNetwork>>>()>;

// One usable IPv4 address of an interface.
struct AddressEntry {
    int index = 0;
    QString interfaceName;
    QHostAddress address;
};

// Finds the PC's usable network links. Each event loop that lists them keeps its own object, as
// the adapters' descriptions are cached per object.
class PcNetworks {
public:
    // The interfaces that are up, with their IPv4 addresses that are neither loopback nor
    // link-local, in the system's order.
    using Interfaces = std::function<Result<QList<AddressEntry>>()>;
    // Describes the adapters of these entries, by interface index; never fails (empty instead).
    using Describer = std::function<QCoro::Task<QHash<int, AdapterInfo>>(QList<AddressEntry>)>;

    // The system's interfaces, described from Linux's files.
    PcNetworks();
    PcNetworks(Interfaces interfaces, Describer describe);

    // The PC's usable links in the system's order of interfaces and addresses. Asks for the
    // adapters' descriptions only when an interface turns up that is not known yet and the set
    // of interfaces differs from the one last asked about.
    [[nodiscard]] QCoro::Task<Result<QList<PcNetwork>>> list();

    // Names, kinds and mobile flags of the entries: virtual adapters left out, the kind from the
    // media type, the description or the interface's name, repeats numbered.
    [[nodiscard]] static QList<PcNetwork> classify(const QList<AddressEntry> &entries,
                                                   const QHash<int, AdapterInfo> &known);

    // The system's interfaces that are up, with their usable IPv4 addresses.
    [[nodiscard]] static Result<QList<AddressEntry>> addresses();

    // The adapters as Windows' Get-NetAdapter lists them in JSON (ifIndex, InterfaceDescription,
    // PhysicalMediaType); empty for anything that is not such a list.
    [[nodiscard]] static QHash<int, AdapterInfo> fromGetNetAdapterJson(const QByteArray &json);

    // Describes the adapters from Linux's files under `root` ("/sys" on a running system).
    [[nodiscard]] static Describer sysfsDescriber(const QString &root = QStringLiteral("/sys"));

private:
    [[nodiscard]] static bool _sameSet(const QSet<int> &a, const QSet<int> &b);

    Interfaces _interfaces;
    Describer _describe;
    QHash<int, AdapterInfo> _known;
    QSet<int> _asked;
};

} // namespace beamup
