#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace beamup {

// One serial port of the PC.
struct SerialPortInfo {
    // The name the user sees and chooses, such as "ttyUSB0" (or "COM3").
    QString port;
    // The kernel's device: its path here (the registry's device name on other systems).
    QString device;

    // A Bluetooth serial link: one with "Bth" in its device name, or an rfcomm port.
    [[nodiscard]] bool isBluetooth() const;

    friend bool operator==(const SerialPortInfo &, const SerialPortInfo &) = default;
};

// An open serial port, used by one worker thread only. Destroying it closes the port.
class SerialLink {
public:
    static constexpr qsizetype kReadSize = 512;

    virtual ~SerialLink() = default;
    // Up to 512 bytes: returns once 512 have arrived, 50 ms after the last byte, or after
    // 500 ms, possibly with none. None when the read failed (the device went away).
    [[nodiscard]] virtual std::optional<QByteArray> read() = 0;
};

// What came of opening a port.
struct SerialOpening {
    enum class Outcome {
        opened,
        // Another program holds the port.
        busy,
        // This user may not open the device (on Linux: not in its group, usually "dialout").
        noAccess,
        // Anything else: no such port, a name that is not a listed port, a device that would
        // not take the line settings.
        failed,
    };
    Outcome outcome = Outcome::failed;
    // The open port when opened.
    std::unique_ptr<SerialLink> link;
};

// The serial ports of the PC as the GPS code needs them: the list, opening one exclusively at a
// baud rate with 8 data bits, no parity, one stop bit and no flow control, and the time of its
// worker threads (the monotonic time its reads are measured in, and blocking naps). Callable
// from any thread.
class SerialPortAccess {
public:
    virtual ~SerialPortAccess() = default;

    // The ports, in no particular order; empty when they can't be listed.
    [[nodiscard]] virtual QList<SerialPortInfo> list() const = 0;
    // Opens one of the listed ports by its name; any other name fails.
    [[nodiscard]] virtual SerialOpening open(const QString &port, int baud) const = 0;

    [[nodiscard]] virtual std::chrono::milliseconds elapsed() const = 0;
    // Blocks the calling worker thread.
    virtual void nap(std::chrono::milliseconds duration) const = 0;
};

} // namespace beamup
