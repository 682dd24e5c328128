#include "chat_grpc_peer.h"

#include "test_folders.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>

namespace beamup::test {

namespace {

// Output and errors are merged so a failure logs everything openssl said; a timeout after 20 s
// counts as failure like a nonzero exit.
bool run(const QString &folder, const QStringList &arguments)
{
    QProcess openssl;
    openssl.setWorkingDirectory(folder);
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0) {
        qWarning("openssl %s failed: %s", qPrintable(arguments.join(u' ')), openssl.readAll().constData());
        return false;
    }
    return true;
}

} // namespace

ChatGrpcPeer::~ChatGrpcPeer() { stop(); }

bool ChatGrpcPeer::_makeCertificates()
{
    const QString dir = _folder.path();
    QFile extensions(dir + QStringLiteral("/server.ext"));
    if (!extensions.open(QIODevice::WriteOnly) || extensions.write("subjectAltName=IP:127.0.0.1\n") < 0)
        return false;
    extensions.close();
    // Each key is a fresh P-256 EC key; -nodes leaves it unencrypted so the server can load it
    // without a passphrase.
    const QStringList key{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                          QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    if (!run(dir, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + key
                      + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                                    QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                                    QStringLiteral("-subj"), QStringLiteral("/CN=Beamup test authority")})
        || !run(dir, QStringList{QStringLiteral("req")} + key
                         + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                                       QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")})
        || !run(dir, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                      QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                      QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.pem"),
                      QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("server.ext")}))
        return false;
    _authority = QSslCertificate::fromPath(dir + QStringLiteral("/ca.pem"));
    return !_authority.isEmpty();
}

bool ChatGrpcPeer::start(Options options)
{
    // Set before any check, so url() picks its scheme from the options even when start fails.
    _tls = options.tls;
    if (!_folder.isValid() || (_tls && !_makeCertificates()))
        return false;
    const QString scriptPath = _folder.path() + QStringLiteral("/script.json");
    QFile script(scriptPath);
    const QJsonObject body{{QStringLiteral("token"), options.token}, {QStringLiteral("calls"), options.calls}};
    if (!script.open(QIODevice::WriteOnly) || script.write(QJsonDocument(body).toJson()) < 0)
        return false;
    script.close();

    QStringList arguments{sourceDir() + QStringLiteral("/tests/peers/youtube_chat_grpc.py"), QStringLiteral("--script"),
                          scriptPath};
    if (_tls)
        arguments << QStringLiteral("--cert") << _folder.path() + QStringLiteral("/server.pem") << QStringLiteral("--key")
                  << _folder.path() + QStringLiteral("/server.key");
    if (options.compress)
        arguments << QStringLiteral("--compress");
    // Only stderr is forwarded; stdout stays readable here for the ready line and the events.
    _server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debian's interpreter, where python3-grpcio installs.
    _server.start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!_server.waitForStarted(5000)) {
        qWarning("the chat stand-in did not start");
        return false;
    }
    // Waits up to 20 s, leaving early if the child exits. Lines before the ready line are read and
    // dropped, so they never show up in events().
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && _server.state() == QProcess::Running) {
        if (_server.canReadLine() || _server.waitForReadyRead(200)) {
            const QByteArray line = _server.readLine().trimmed();
            if (line.startsWith("ready ")) {
                // For example "ready 50051" gives 50051; a port that does not parse gives 0, and
                // start returns false.
                _port = line.mid(6).toUShort();
                return _port != 0;
            }
        }
    }
    qWarning("the chat stand-in did not get ready");
    return false;
}

// A polite end first, then a kill if the child is still running after 3 s.
void ChatGrpcPeer::stop()
{
    if (_server.state() == QProcess::NotRunning)
        return;
    _server.terminate();
    if (!_server.waitForFinished(3000)) {
        _server.kill();
        _server.waitForFinished(3000);
    }
}

void ChatGrpcPeer::release(const QString &name)
{
    // One command per line; the call blocks until it is written because nothing else may turn the
    // event loop.
    _server.write("release " + name.toUtf8() + '\n');
    _server.waitForBytesWritten(3000);
}

QUrl ChatGrpcPeer::url() const
{
    // The port is 0 until start has read the ready line.
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(_tls ? QStringLiteral("https") : QStringLiteral("http")).arg(_port));
}

QList<QJsonObject> ChatGrpcPeer::events()
{
    // Only complete lines are taken, so a partial line waits for the next call. Lines that are not
    // JSON objects are dropped. Events accumulate, so each call returns everything seen so far.
    while (_server.canReadLine()) {
        const QJsonDocument event = QJsonDocument::fromJson(_server.readLine());
        if (event.isObject())
            _events.append(event.object());
    }
    return _events;
}

QList<QJsonObject> ChatGrpcPeer::events(const QString &key)
{
    QList<QJsonObject> found;
    for (const QJsonObject &event : events()) {
        if (event.contains(key))
            found.append(event);
    }
    return found;
}

// Hex lets raw bytes travel as a JSON string: the bytes 0x0a 0x01 become "0a01".
QJsonObject ChatGrpcPeer::page(const QByteArray &bytes) { return {{QStringLiteral("page"), QString::fromLatin1(bytes.toHex())}}; }

QJsonObject ChatGrpcPeer::abort(int code, const QString &message)
{
    return {{QStringLiteral("abort"), code}, {QStringLiteral("message"), message}};
}

QJsonObject ChatGrpcPeer::expect(const QByteArray &request)
{
    return {{QStringLiteral("expect"), QString::fromLatin1(request.toHex())}};
}

} // namespace beamup::test
