#include "rtmp_ingest_peer.h"

#include "test_folders.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

namespace beamup::test {

namespace {

const QString kModule = QStringLiteral("/usr/lib/nginx/modules/ngx_rtmp_module.so");

bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

} // namespace

RtmpIngestPeer::~RtmpIngestPeer() { stop(); }

bool RtmpIngestPeer::start()
{
    if (!_dir.isValid() || !QFileInfo::exists(kModule)) {
        qWarning("nginx RTMP module not found");
        return false;
    }
    QFile templ(sourceDir() + QStringLiteral("/tests/peers/nginx-rtmp.conf.in"));
    if (!templ.open(QIODevice::ReadOnly)) {
        qWarning("nginx configuration template missing");
        return false;
    }
    _rtmpPort = freeTcpPort();
    _controlPort = freeTcpPort();
    while (_controlPort == _rtmpPort)
        _controlPort = freeTcpPort();
    QString config = QString::fromUtf8(templ.readAll());
    config.replace(QStringLiteral("@MODULE@"), kModule)
        .replace(QStringLiteral("@PREFIX@"), _dir.path())
        .replace(QStringLiteral("@RTMP_PORT@"), QString::number(_rtmpPort))
        .replace(QStringLiteral("@CONTROL_PORT@"), QString::number(_controlPort));
    QDir(_dir.path()).mkpath(QStringLiteral("records"));
    QDir(_dir.path()).mkpath(QStringLiteral("logs"));
    const QString configPath = _dir.filePath(QStringLiteral("nginx.conf"));
    QFile out(configPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(config.toUtf8()) < 0)
        return false;
    out.close();

    _nginx.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _nginx.start(QStringLiteral("/usr/sbin/nginx"),
                 {QStringLiteral("-p"), _dir.path(), QStringLiteral("-c"), configPath, QStringLiteral("-e"),
                  _dir.filePath(QStringLiteral("error.log"))});
    if (!_nginx.waitForStarted(5000)) {
        qWarning("nginx did not start");
        return false;
    }
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (_nginx.state() != QProcess::Running) {
            qWarning("nginx exited: %s", qPrintable(_dir.filePath(QStringLiteral("error.log"))));
            return false;
        }
        if (accepts(_rtmpPort) && accepts(_controlPort))
            return true;
        QThread::msleep(50);
    }
    qWarning("nginx did not listen in time");
    return false;
}

void RtmpIngestPeer::stop()
{
    if (_nginx.state() == QProcess::NotRunning)
        return;
    _nginx.terminate();
    if (!_nginx.waitForFinished(3000)) {
        _nginx.kill();
        _nginx.waitForFinished(3000);
    }
}

QString RtmpIngestPeer::publishUrl(const QString &key) const
{
    return QStringLiteral("rtmp://127.0.0.1:%1/live/%2").arg(_rtmpPort).arg(key);
}

QString RtmpIngestPeer::recordedFile(const QString &key) const
{
    return _dir.filePath(QStringLiteral("records/") + key + QStringLiteral(".flv"));
}

qint64 RtmpIngestPeer::bytesReceived(const QString &key) const
{
    return QFileInfo(recordedFile(key)).size();
}

bool RtmpIngestPeer::receives(const QString &key, qint64 bytes, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return bytesReceived(key) > bytes; }, timeoutMs);
}

bool RtmpIngestPeer::dropPublisher(const QString &key)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/control/drop/publisher?app=live&name=%2")
                                     .arg(_controlPort)
                                     .arg(key)));
    request.setTransferTimeout(5000);
    QNetworkReply *reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray body = reply->readAll().trimmed();
    const bool ok = reply->error() == QNetworkReply::NoError && body.toInt() > 0;
    reply->deleteLater();
    return ok;
}

} // namespace beamup::test
