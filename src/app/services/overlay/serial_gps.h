#pragma once

#include "models/overlay_data.h"
#include "platform/serial_port_access.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace beamup {

// What a search of the serial ports found.
struct GpsSearch {
    // The port a GPS receiver was heard on, or none.
    std::optional<QString> port;
    // Ports another program held open, in the order they were met.
    QStringList busy;
    // Ports this user may not open, in the order they were met.
    QStringList noAccess;

    friend bool operator==(const GpsSearch &, const GpsSearch &) = default;
};

// The status of a watched receiver.
struct GpsFixed {
    GeoFix fix;
    friend bool operator==(const GpsFixed &, const GpsFixed &) = default;
};
// The receiver talks but has no position yet.
struct GpsSearching {
    friend bool operator==(const GpsSearching &, const GpsSearching &) = default;
};
// Another program holds the port.
struct GpsBusy {
    friend bool operator==(const GpsBusy &, const GpsBusy &) = default;
};
// No valid sentence is heard, or the port can't be opened.
struct GpsLost {
    friend bool operator==(const GpsLost &, const GpsLost &) = default;
};
// This user may not open the port.
struct GpsNoAccess {
    friend bool operator==(const GpsNoAccess &, const GpsNoAccess &) = default;
};
using GpsEvent = std::variant<GpsFixed, GpsSearching, GpsBusy, GpsLost, GpsNoAccess>;

// A running read of one receiver: its events, each status once per change and every fix.
class GpsWatch : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // Stops reading; completes once the port is closed, so that it can be opened again at once.
    [[nodiscard]] virtual QCoro::Task<> stop() = 0;

signals:
    void event(const beamup::GpsEvent &event);
};

// GPS receivers on the PC's serial ports (USB receivers and Bluetooth links alike): the port
// list, the search for a receiver, and the continuous reading of one. Nothing here blocks the
// caller's thread: the search runs on a worker thread of its own, and each watched port on a
// worker thread named "gps " and the port name.
class SerialGps {
public:
    // Always tried in this order.
    static constexpr std::array<int, 6> kBaudRates{4800, 9600, 38400, 115200, 19200, 57600};
    // How long the search listens at one baud rate.
    static constexpr std::chrono::milliseconds kProbe{2200};
    // Without a valid sentence for this long the receiver counts as lost.
    static constexpr std::chrono::milliseconds kSilence{4400};
    // The pause before reopening after the port was lost, and after it couldn't be opened.
    static constexpr std::chrono::milliseconds kReopenPause{1000};
    static constexpr std::chrono::milliseconds kRetryPause{3000};
    // Pauses look at the stop request this often.
    static constexpr std::chrono::milliseconds kStopCheck{200};
    // Longer lines are cut: they can't be NMEA.
    static constexpr qsizetype kMaxLine = 200;

    explicit SerialGps(std::shared_ptr<const SerialPortAccess> access);

    // The ports, sorted by the number in their names (COM9 before COM10), then by name, listed on
    // a worker thread of its own: the system may take a good part of a second to list them.
    [[nodiscard]] QCoro::Task<QList<SerialPortInfo>> ports() const;
    // Looks for a receiver on every port but Bluetooth links, at every baud rate.
    [[nodiscard]] QCoro::Task<GpsSearch> find() const;
    // Starts reading the receiver on `port`.
    [[nodiscard]] std::unique_ptr<GpsWatch> watch(const QString &port) const;

    // The sort key of a port name: its digits read as a number, 0 without any.
    [[nodiscard]] static qint64 _number(const QString &port);
    // The ports of `access` in the order of `ports`; blocks while the system lists them.
    [[nodiscard]] static QList<SerialPortInfo> _sortedPorts(const SerialPortAccess &access);

    // The bodies of the workers, run on their threads (and by tests on a scripted port). The
    // search over `candidates`:
    [[nodiscard]] static GpsSearch _findSync(const SerialPortAccess &access, const QStringList &candidates);
    // The reading of `port` until `stop` is set; `say` gets every event.
    static void _readLoop(const SerialPortAccess &access, const QString &port, const std::atomic_bool &stop,
                          const std::function<void(const GpsEvent &)> &say);

    // The text lines in a serial byte stream: bytes as Latin-1, lines ended by CR or LF, empty
    // lines skipped, each cut to `kMaxLine` characters.
    class _Lines {
    public:
        // The lines that `bytes` completes; an unfinished line waits for the next bytes.
        [[nodiscard]] QStringList add(const QByteArray &bytes);

    private:
        QString _line;
    };

private:
    std::shared_ptr<const SerialPortAccess> _access;
};

} // namespace beamup

Q_DECLARE_METATYPE(beamup::GpsEvent)
