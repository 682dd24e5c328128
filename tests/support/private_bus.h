#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace beamup::test {

// A D-Bus daemon of the test's own, listening in `folder`, and one stand-in service program on
// it whose output lines the test can wait for.
class PrivateBus {
public:
    explicit PrivateBus(const QString &folder);
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    // Empty when the daemon did not start.
    [[nodiscard]] QString address() const { return _address; }
    // A new connection of this process to the bus.
    [[nodiscard]] QDBusConnection connect();

    // Starts `program` on the bus (stopping the one before) and waits for its line "ready".
    bool startService(const QString &program, const QStringList &options = {});
    void stopService();
    // Waits until the service has printed this line; lines printed before count too.
    bool waitForLine(const QString &line, int ms = 10000);
    [[nodiscard]] QStringList lines() const { return _lines; }

private:
    QProcess _daemon;
    QString _address;
    int _connections = 0;
    std::unique_ptr<QProcess> _service;
    QStringList _lines;
};

} // namespace beamup::test
