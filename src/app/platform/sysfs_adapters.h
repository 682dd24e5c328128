#pragma once

#include <QString>

#include <optional>

namespace beamup {

// What the system says of one network adapter, in the terms Windows uses for its adapters.
struct AdapterInfo {
    QString description;
    QString mediaType;
    // A virtual adapter (bridge, tunnel, container link) whatever its names say.
    bool isVirtual = false;

    friend bool operator==(const AdapterInfo &, const AdapterInfo &) = default;
};

// Linux's description of its network interfaces, read from the files of /sys/class/net: the
// media type Windows would give ("Native 802.11", "BlueTooth", "Wireless WAN", "802.3"), a
// description naming the driver and the USB device (with Windows' words for a phone's USB
// tethering, so the same patterns know it), and whether the interface is virtual. A bridge, bond
// or VLAN with a network card below it (a wired PC whose card serves its virtual machines through
// a bridge) is described as that card; one with none below it (a container or virtual machine
// network of the PC alone) is virtual.
class SysfsAdapters {
public:
    explicit SysfsAdapters(QString root = QStringLiteral("/sys"));

    // None when the system has no interface of that name.
    [[nodiscard]] std::optional<AdapterInfo> describe(const QString &interfaceName) const;

private:
    static constexpr int kDeepest = 4;

    [[nodiscard]] std::optional<AdapterInfo> _describe(const QString &interfaceName, int depth) const;
    // The first interface below the one in `dir` that has hardware of its own, in name order.
    [[nodiscard]] std::optional<AdapterInfo> _hardwareBelow(const QString &dir, int depth) const;

    QString _root;
};

} // namespace beamup
