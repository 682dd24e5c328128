// A request to the sign-in listener on 127.0.0.1, from the browser or any other program on the
// PC: written whole over a real connection, which is then closed for writing, and read until
// the listener has answered or closed.

#include "fuzz_target.h"

#include "platform/loopback_listener.h"

#include <QCoreApplication>
#include <QTcpSocket>

#include <sys/socket.h>

namespace beamup::fuzz {

namespace {

void run(QByteArrayView input)
{
    LoopbackListener listener({.tag = QStringLiteral("fuzz"),
                               .state = QStringLiteral("s-4Kq9"),
                               .methods = {"GET", "POST"},
                               .signedInHeading = QStringLiteral("You're signed in")},
                              Clock::system());
    if (!listener.listen())
        qFatal("the listener can't listen on 127.0.0.1");
    QTcpSocket client;
    client.connectToHost(QHostAddress(QHostAddress::LocalHost), listener.port());
    if (!client.waitForConnected(5000))
        qFatal("no connection to the listener");
    client.write(input.toByteArray());
    if (!client.waitForBytesWritten(5000) && client.bytesToWrite() > 0)
        qFatal("the request could not be written");
    ::shutdown(int(client.socketDescriptor()), SHUT_WR);
    while (client.state() != QAbstractSocket::UnconnectedState) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        client.readAll();
    }
}

QList<QByteArray> seeds()
{
    return {"GET /?code=4/0Ab&state=s-4Kq9&scope=email HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
            "GET /?error=access_denied&state=s-4Kq9 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
            "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
            "GET /?code=x&state=other HTTP/1.1\r\n\r\n",
            "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: 32\r\n\r\ncode=c%2Fd+e&state=s-4Kq9&user=a",
            "POST / HTTP/1.1\r\nContent-Length: 9223372036854775807\r\n\r\ncode=1",
            "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\ncode=\r\n0\r\n\r\n",
            "PUT / HTTP/1.1\r\n\r\n", "GET /?code=1\r\n\r\n"};
}

// A sign-in's redirect with a header block of about `size` bytes, of many short headers.
QByteArray longHeaders(qsizetype size)
{
    QByteArray request = "GET /?code=4/0Ab&state=s-4Kq9 HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; request.size() + 24 < size; ++i)
        request += "X-H" + QByteArray::number(i) + ": v\r\n";
    return request + "\r\n";
}

// The longest request the listener reads whole.
const qsizetype kLongestRequest = LoopbackListener::Options{}.requestLimit;

const FuzzRegistration registration{
    {.name = QStringLiteral("loopback_listener"),
     .run = run,
     .seeds = seeds,
     .growth = {{.name = QStringLiteral("a long header block"),
                 .make = longHeaders,
                 .size = kLongestRequest / 10,
                 .budget = Budget{.size = kLongestRequest, .aim = kLoopbackCallAim}}},
     .maxInput = 20 * 1024,
     .aim = kLoopbackCallAim}};

} // namespace

} // namespace beamup::fuzz
