/*
 * The constructor runs a session dbus-daemon in the given folder and takes the bus address from
 * the first line it prints. Services started later get that address through
 * DBUS_SESSION_BUS_ADDRESS. Their standard output is split into lines as it arrives, and those
 * lines can be waited for.
 */
#include "private_bus.h"

#include <QTest>

namespace beamup::test {

PrivateBus::PrivateBus(const QString &folder)
{
    _daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address=1"), QStringLiteral("--address=unix:dir=") + folder});
    // With no output within 10 s, the address stays empty.
    if (_daemon.waitForReadyRead(10000))
        _address = QString::fromUtf8(_daemon.readLine()).trimmed();
}

PrivateBus::~PrivateBus()
{
    stopService();
    _daemon.terminate();
    _daemon.waitForFinished(5000);
}

QDBusConnection PrivateBus::connect()
{
    // Qt hands back an existing connection of the same name, so the counter gives each call a new
    // one.
    return QDBusConnection::connectToBus(_address, QStringLiteral("private-bus-test-%1").arg(++_connections));
}

bool PrivateBus::startService(const QString &program, const QStringList &options)
{
    stopService();
    // The previous service's lines are dropped, so the wait for "ready" counts only the new one's.
    _lines.clear();
    _service = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), _address);
    _service->setProcessEnvironment(env);
    _service->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(_service.get(), &QProcess::readyReadStandardOutput, [this] {
        // Only whole lines are taken; a partial line stays buffered until the next signal
        // completes it.
        while (_service->canReadLine())
            _lines.append(QString::fromUtf8(_service->readLine()).trimmed());
    });
    _service->start(program, options);
    return waitForLine(QStringLiteral("ready"));
}

void PrivateBus::stopService()
{
    if (!_service)
        return;
    _service->kill();
    _service->waitForFinished(5000);
    _service.reset();
}

bool PrivateBus::waitForLine(const QString &line, int ms)
{
    // qWaitFor spins the event loop, which is what delivers readyReadStandardOutput and fills the
    // lines.
    return QTest::qWaitFor([&] { return _lines.contains(line); }, ms);
}

} // namespace beamup::test
