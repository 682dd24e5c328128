#pragma once

#include "platform/serial_port_access.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>

namespace beamup::test {

// Serial ports in virtual time for the search and reader logic. Each port has a receiver that
// sends one sentence every `every`, at its own baud rate only: read at another rate its bytes
// come out as noise. A read waits for the next sentence at most 500 ms of virtual time; naps
// move the time as well. Everything that happens is written to a transcript with the virtual
// time in tenths of seconds, such as "2.3 open 9600" or "4.9 lost".
class ScriptedSerialPorts final : public SerialPortAccess {
public:
    using Time = std::chrono::milliseconds;

    struct Receiver {
        QString device;
        int baud = 4800;
        // What opening the port gives at a time (opened when not set).
        std::function<SerialOpening::Outcome(Time)> opening;
        // The sentence sent at a time, without line end; empty sends nothing.
        std::function<QString(Time)> sentence;
        // Present at a time; a port that goes away fails its reads (not set: always present).
        std::function<bool(Time)> present;
        QByteArray lineEnd = "\r\n";
        Time every{1000};
    };

    void add(const QString &port, Receiver receiver) { _receivers.insert(port, std::move(receiver)); }
    // Sets `stop` once the virtual time reaches `at`.
    void stopAt(Time at, std::atomic_bool *stop)
    {
        _horizon = at;
        _stop = stop;
    }
    // Writes a line of the test's own to the transcript at the time now.
    void note(const QString &what) const;

    [[nodiscard]] const QStringList &transcript() const { return _transcript; }

    [[nodiscard]] QList<SerialPortInfo> list() const override;
    [[nodiscard]] SerialOpening open(const QString &port, int baud) const override;
    [[nodiscard]] std::chrono::milliseconds elapsed() const override { return _now; }
    void nap(std::chrono::milliseconds duration) const override { _move(duration); }

private:
    friend class ScriptedLink;
    void _move(Time by) const;

    QMap<QString, Receiver> _receivers;
    mutable Time _now{0};
    mutable QStringList _transcript;
    Time _horizon = Time::max();
    std::atomic_bool *_stop = nullptr;
};

} // namespace beamup::test
