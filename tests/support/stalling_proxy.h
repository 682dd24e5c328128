#pragma once

#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace beamup::test {

// A TCP relay on 127.0.0.1 in front of a local server, running on the test's event loop. `stall`
// makes it stop reading from its clients, as an ingest that accepts a stream and then stops
// taking it: the sender's socket fills and its writes block.
class StallingProxy : public QObject {
    Q_OBJECT

public:
    explicit StallingProxy(quint16 targetPort, QObject *parent = nullptr);

    [[nodiscard]] bool listen();
    [[nodiscard]] quint16 port() const { return _server.serverPort(); }
    void stall();

private:
    void _accept();

    quint16 _targetPort;
    QTcpServer _server;
    bool _stalled = false;
};

} // namespace beamup::test
