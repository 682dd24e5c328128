#include "local_http_server.h"

#include <QTcpSocket>

namespace beamup::test {

namespace {

QList<std::pair<QString, QString>> decodeFields(const QByteArray &text)
{
    QList<std::pair<QString, QString>> fields;
    for (const QByteArray &part : text.split('&')) {
        if (part.isEmpty())
            continue;
        const qsizetype equals = part.indexOf('=');
        const QByteArray name = equals < 0 ? part : part.left(equals);
        const QByteArray value = equals < 0 ? QByteArray() : part.mid(equals + 1);
        fields.append({QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                       QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return fields;
}

QByteArray reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

QByteArray LocalHttpRequest::path() const
{
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? target : target.left(mark);
}

QList<std::pair<QString, QString>> LocalHttpRequest::query() const
{
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? QList<std::pair<QString, QString>>() : decodeFields(target.mid(mark + 1));
}

QList<std::pair<QString, QString>> LocalHttpRequest::form() const { return decodeFields(body); }

std::optional<QByteArray> LocalHttpRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

LocalHttpResponse LocalHttpResponse::json(int status, const QByteArray &body)
{
    return plain(status, {{"Content-Type", "application/json"}}, body);
}

LocalHttpResponse LocalHttpResponse::plain(int status, QList<std::pair<QByteArray, QByteArray>> headers, QByteArray body)
{
    LocalHttpResponse response;
    response.status = status;
    response.headers = std::move(headers);
    response.body = std::move(body);
    return response;
}

LocalHttpResponse LocalHttpResponse::never()
{
    LocalHttpResponse response;
    response.silent = true;
    return response;
}

LocalHttpResponse LocalHttpResponse::bytes(QByteArray raw)
{
    LocalHttpResponse response;
    response.raw = std::move(raw);
    return response;
}

LocalHttpResponse LocalHttpResponse::cutOff()
{
    return bytes("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 64\r\n\r\n{\"da");
}

LocalHttpServer::LocalHttpServer(Handler handler, QObject *parent)
    : QObject(parent)
    , _handler(std::move(handler))
{
    connect(&_server, &QTcpServer::newConnection, this, &LocalHttpServer::_accept);
    _server.listen(QHostAddress::LocalHost, 0);
}

bool LocalHttpServer::listen(const QHostAddress &address)
{
    _server.close();
    return _server.listen(address, 0);
}

QUrl LocalHttpServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://%1:%2%3").arg(_server.serverAddress().toString()).arg(port()).arg(path));
}

void LocalHttpServer::_accept()
{
    while (QTcpSocket *socket = _server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _read(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void LocalHttpServer::_read(QTcpSocket *socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;

    LocalHttpRequest request;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            length = value.toLongLong();
    }
    if (buffer.size() < headEnd + 4 + length)
        return;
    request.body = buffer.mid(headEnd + 4, length);
    socket->setProperty("buffer", QByteArray());

    _requests.append(request);
    const LocalHttpResponse response = _handler ? _handler(request) : LocalHttpResponse{};
    emit requestReceived();
    if (!response.raw.isEmpty()) {
        socket->write(response.raw);
        if (!response.silent)
            socket->disconnectFromHost();
        return;
    }
    if (response.silent)
        return;

    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonOf(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    out += response.body;
    socket->write(out);
    socket->disconnectFromHost();
}

} // namespace beamup::test
