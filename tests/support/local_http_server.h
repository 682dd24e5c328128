#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <optional>
#include <utility>

class QTcpSocket;

namespace beamup::test {

// One request as the server received it.
struct LocalHttpRequest {
    QByteArray method;
    QByteArray target; // path and query, as sent
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    [[nodiscard]] QByteArray path() const;
    // Query parameters, decoded in full ("+" stays a plus).
    [[nodiscard]] QList<std::pair<QString, QString>> query() const;
    // Fields of a form-encoded body, decoded in full.
    [[nodiscard]] QList<std::pair<QString, QString>> form() const;
    [[nodiscard]] std::optional<QByteArray> header(QByteArrayView name) const;
};

// What the server answers; `silent` keeps the connection open and never answers, `raw` is
// written as it is instead of a well-formed answer, and the connection is then closed (with
// `silent` too, it is kept open after `raw`: an answer that never ends). `cutOff` is an answer
// that breaks off after its head, as over a connection that dropped: the client's network layer
// doesn't send such a request again, as it may one that got no answer at all.
struct LocalHttpResponse {
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool silent = false;
    QByteArray raw;

    [[nodiscard]] static LocalHttpResponse json(int status, const QByteArray &body);
    [[nodiscard]] static LocalHttpResponse plain(int status, QList<std::pair<QByteArray, QByteArray>> headers = {},
                                                 QByteArray body = {});
    [[nodiscard]] static LocalHttpResponse never();
    [[nodiscard]] static LocalHttpResponse bytes(QByteArray raw);
    [[nodiscard]] static LocalHttpResponse cutOff();
};

// A small HTTP/1.1 server on 127.0.0.1 and a free port, for stand-ins of remote services.
// Each request goes to the handler; the answer closes the connection.
class LocalHttpServer : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<LocalHttpResponse(const LocalHttpRequest &)>;

    explicit LocalHttpServer(Handler handler = {}, QObject *parent = nullptr);

    void setHandler(Handler handler) { _handler = std::move(handler); }
    // Listens on `address` and a free port instead of 127.0.0.1; false when it can't.
    bool listen(const QHostAddress &address);
    [[nodiscard]] quint16 port() const { return _server.serverPort(); }
    // "http://<address>:<port>" followed by `path`.
    [[nodiscard]] QUrl url(const QString &path = QStringLiteral("/")) const;
    // Every request received so far, oldest first.
    [[nodiscard]] const QList<LocalHttpRequest> &requests() const { return _requests; }

signals:
    void requestReceived();

private:
    void _accept();
    void _read(QTcpSocket *socket);

    QTcpServer _server;
    Handler _handler;
    QList<LocalHttpRequest> _requests;
};

} // namespace beamup::test
