/*
 * TestFolders points AppFolders at "support" and "tmp" under its temporary root while it lives,
 * and clears them when destroyed. The port helpers bind port 0 on loopback and report the port the
 * system picked, then close it on return.
 */
#include "test_folders.h"

#include "platform/app_folders.h"

#include <QTcpServer>
#include <QUdpSocket>

namespace beamup::test {

TestFolders::TestFolders()
{
    AppFolders::useForTests(support(), temp());
}

TestFolders::~TestFolders()
{
    AppFolders::useForTests(QString(), QString());
}

QString TestFolders::support() const { return _root.filePath(QStringLiteral("support")); }
QString TestFolders::temp() const { return _root.filePath(QStringLiteral("tmp")); }

quint16 freeTcpPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

quint16 freeUdpPort()
{
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}

QString sourceDir()
{
    // The environment variable wins over the built-in default.
    return qEnvironmentVariable("BEAMUP_SOURCE_DIR", QStringLiteral(BEAMUP_SOURCE_DIR_DEFAULT));
}

} // namespace beamup::test
