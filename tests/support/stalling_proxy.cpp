/*
 * Relays TCP between clients accepted on a loopback port and a server on localhost at
 * `_targetPort`, with small socket buffers on both. Each accepted client gets its own upstream
 * socket. Client bytes go upstream only while the proxy is not stalled and upstream is connected;
 * upstream bytes always go back to the client. After `stall`, client bytes pile up in the capped
 * read buffer and then in the kernel, so the sender backs up. A disconnect on either side closes
 * the other.
 */
#include "stalling_proxy.h"

#include <sys/socket.h>

namespace beamup::test {

namespace {

// Small socket buffers, so that a stall backs up to the sender within a moment.
constexpr int kBufferBytes = 16 * 1024;

void shrinkBuffers(qintptr descriptor)
{
    const int size = kBufferBytes;
    ::setsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

} // namespace

StallingProxy::StallingProxy(quint16 targetPort, QObject *parent)
    : QObject(parent), _targetPort(targetPort)
{
    connect(&_server, &QTcpServer::newConnection, this, &StallingProxy::_accept);
}

bool StallingProxy::listen()
{
    if (!_server.listen(QHostAddress::LocalHost, 0))
        return false;
    // Shrinks the listening socket's buffers before any client is accepted.
    shrinkBuffers(_server.socketDescriptor());
    return true;
}

void StallingProxy::stall() { _stalled = true; }

void StallingProxy::_accept()
{
    while (QTcpSocket *client = _server.nextPendingConnection()) {
        client->setParent(this);
        // With the read buffer capped, a stalled client's bytes stop being drained from the kernel
        // once 16 KiB wait in Qt.
        client->setReadBufferSize(kBufferBytes);
        auto *upstream = new QTcpSocket(this);
        upstream->connectToHost(QHostAddress::LocalHost, _targetPort);
        // Guarded pointers let the lambdas see a deleted socket as null instead of touching it.
        QPointer<QTcpSocket> up(upstream);
        QPointer<QTcpSocket> down(client);
        const auto forwardUp = [this, up, down] {
            if (_stalled || !up || !down || up->state() != QAbstractSocket::ConnectedState)
                return;
            up->write(down->readAll());
        };
        connect(client, &QTcpSocket::readyRead, this, forwardUp);
        // Also runs on connect, so bytes the client sent before upstream was ready are sent then.
        connect(upstream, &QTcpSocket::connected, this, forwardUp);
        connect(upstream, &QTcpSocket::readyRead, this, [up, down] {
            if (up && down)
                down->write(up->readAll());
        });
        connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
        connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
    }
}

} // namespace beamup::test
