#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

namespace beamup::test {

// YouTube's live-chat streaming call on 127.0.0.1 and a free port: tests/peers/youtube_chat_grpc.py
// (Python's grpcio), started by the test with a script of calls and stopped with this object.
// Over TLS its certificate is signed by a test authority made here; trust `authority()` to reach it.
class ChatGrpcPeer {
public:
    struct Options {
        // The access token every call must carry; empty takes any.
        QString token = QStringLiteral("chat-test-token");
        // {"<live chat id>": [[step, …], …]}: the steps of each call of a chat, in order (see the
        // script); "*" for any other chat.
        QJsonObject calls;
        bool tls = false;
        // Every message that comes out smaller compressed with gzip, whatever the client accepts.
        bool compress = false;
    };

    ChatGrpcPeer() = default;
    ~ChatGrpcPeer();
    ChatGrpcPeer(const ChatGrpcPeer &) = delete;
    ChatGrpcPeer &operator=(const ChatGrpcPeer &) = delete;

    // Starts the server and waits until it listens; false (with a warning) when it can't.
    [[nodiscard]] bool start(Options options);
    void stop();

    // http:// (cleartext HTTP/2) or https://, with the server's port.
    [[nodiscard]] QUrl url() const;
    [[nodiscard]] const QList<QSslCertificate> &authority() const { return _authority; }
    // What the server told so far: {"call": …, "authorization": …, "request": hex}, {"sent": …},
    // {"cancelled": …}; read from its output up to now.
    [[nodiscard]] QList<QJsonObject> events();
    // The events with this key.
    [[nodiscard]] QList<QJsonObject> events(const QString &key);

    // Script steps.
    [[nodiscard]] static QJsonObject page(const QByteArray &bytes);
    [[nodiscard]] static QJsonObject abort(int code, const QString &message = {});
    [[nodiscard]] static QJsonObject sleep(int ms) { return {{QStringLiteral("sleep"), ms}}; }
    [[nodiscard]] static QJsonObject hold() { return {{QStringLiteral("hold"), true}}; }
    [[nodiscard]] static QJsonObject reset() { return {{QStringLiteral("reset"), true}}; }
    [[nodiscard]] static QJsonObject expect(const QByteArray &request);
    // Keeps the call open and quiet, response headers included, until `release(name)`.
    [[nodiscard]] static QJsonObject await(const QString &name) { return {{QStringLiteral("await"), name}}; }

    // Lets every call waiting on `name` go on, and every later one pass that step at once.
    void release(const QString &name);

private:
    [[nodiscard]] bool _makeCertificates();

    QTemporaryDir _folder;
    QProcess _server;
    quint16 _port = 0;
    bool _tls = false;
    QList<QSslCertificate> _authority;
    QList<QJsonObject> _events;
};

} // namespace beamup::test
