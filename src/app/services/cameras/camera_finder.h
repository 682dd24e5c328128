#pragma once

#include "core/clock.h"
#include "models/capture_device.h"
#include "models/network_camera.h"
#include "services/ffmpeg/camera_modes.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace beamup {

// Finds a saved network camera again after its IPv4 address changed: looks for hosts on the PC's
// own private /24 networks that accept a connection on the camera's RTSP port, narrows them down
// by the camera's saved MAC address from the PC's address table, and probes the candidates one
// after another until one gives a picture. It also tells the MAC address of a host. Nothing here
// fails on network trouble: a camera that can't be found gives none, and progress is logged.
class CameraFinder {
public:
    // Host (IPv4 text) to MAC address, six lower-case hexadecimal pairs joined by "-".
    using AddressTable = QHash<QString, QString>;
    // Probes a camera's device; `noVideo` false means it gave a picture.
    using Probe = std::function<QCoro::Task<CameraProbe>(CaptureDevice)>;

    // What a search looks at: the hosts answering on a port, the address table, and the clock
    // of the wait before the second pass.
    struct Network {
        std::function<QCoro::Task<QStringList>(int port)> answering;
        std::function<AddressTable()> addressTable;
        Clock *clock = &Clock::system();
    };

    // A connection attempt of the scan gives up after this.
    static constexpr std::chrono::milliseconds kConnectLimit{800};
    // Hosts that could not be reached are probed once more after this wait.
    static constexpr std::chrono::milliseconds kSecondPassWait{3000};
    // Without the camera's MAC, at most this many answering hosts are probed.
    static constexpr int kMaxUnknownHosts = 8;
    // The system's neighbour table.
    static inline const QString kNeighbourTable = QStringLiteral("/proc/net/arp");

    CameraFinder() = delete;

    // The PC's own network: the scan, the neighbour table and `clock`.
    [[nodiscard]] static Network system(Clock &clock = Clock::system());

    // The saved camera with its new host (and the MAC found there), or none. When the camera has a
    // saved MAC, only hosts carrying that MAC are probed, so its login goes to no other host.
    // `owner`, the object whose flow searches: once it goes, the search ends at once with none
    // (none: the search runs its course).
    [[nodiscard]] static QCoro::Task<std::optional<NetworkCamera>> relocate(NetworkCamera camera,
                                                                           std::optional<QString> password,
                                                                           Probe probe, Network network,
                                                                           QObject *owner);
    // The hosts of the home networks that accepted a connection on `port`, in the order they
    // answered; the PC's own addresses are left out.
    [[nodiscard]] static QCoro::Task<QStringList> answering(int port);
    // The /24 prefixes ("192.168.1") of the private addresses among `addresses`, without repeats,
    // in the order first met.
    [[nodiscard]] static QStringList homeNetworks(const QStringList &addresses);
    // The PC's address table from the system's neighbour table; empty (and logged) when it
    // can't be read.
    [[nodiscard]] static AddressTable arpTable();
    // The address table printed by "arp -a".
    [[nodiscard]] static AddressTable parseArp(const QString &text);
    // The address table of the kernel's neighbour table file (/proc/net/arp); entries not
    // resolved yet are left out.
    [[nodiscard]] static AddressTable parseNeighbours(const QString &text);
    // The hosts to probe, in order.
    [[nodiscard]] static QStringList candidates(const QStringList &hosts, const AddressTable &table,
                                                const NetworkCamera &camera);
    // The MAC address of `host` from a fresh address table, or none.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> macOf(QString host);
};

} // namespace beamup
