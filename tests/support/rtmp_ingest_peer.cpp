/*
 * Runs nginx with its RTMP module as a child process. The configuration is written from a template
 * in the source tree into a temporary folder, and nginx is retried on new ports when another
 * program binds one first. Readiness is proven by probing: the RTMP port must answer a handshake
 * and the control port must say it is nginx. After that, tests learn what arrived from the
 * recordings in the folder's records directory, and learn about publishes and their endings by
 * parsing the error log that "-e" puts in the same folder. The control interface drops publishers,
 * SIGSTOP and SIGCONT freeze the process, and `stop` (also run by the destructor) ends it.
 */
#include "rtmp_ingest_peer.h"

#include "test_folders.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <csignal>

namespace beamup::test {

namespace {

// `start` refuses to run unless this file exists, and it replaces the template's @MODULE@
// placeholder.
const QString kModule = QStringLiteral("/usr/lib/nginx/modules/ngx_rtmp_module.so");

// What a server on `port` of this machine answers to `request` within a second (empty when
// nothing does), read until it has `enough` bytes.
QByteArray answer(const QString &host, quint16 port, const QByteArray &request, qsizetype enough)
{
    // The connection gets 200 ms; an unreachable port yields an empty answer rather than an error.
    QTcpSocket socket;
    socket.connectToHost(host, port);
    if (!socket.waitForConnected(200))
        return {};
    socket.write(request);
    QByteArray got;
    // Reading stops at `enough` bytes, at one second in all, or when no more data comes before the
    // time left runs out.
    QDeadlineTimer deadline(1000);
    while (got.size() < enough && !deadline.hasExpired() && socket.waitForReadyRead(int(deadline.remainingTime())))
        got += socket.readAll();
    return got;
}

// Whether nginx itself serves `port`, and not another program that took the port after it was
// picked: an RTMP server answers the first part of the handshake (version 3 and 1536 bytes) with
// its own.
bool speaksRtmp(const QString &host, quint16 port)
{
    const QByteArray greeting = QByteArray(1, '\x03') + QByteArray(1536, '\0');
    // The greeting is 1537 bytes, so the read stops once a reply as long as it (version byte and
    // 1536 bytes) is in.
    const QByteArray reply = answer(host, port, greeting, greeting.size());
    // The size is checked first, so `front` is never called on an empty reply.
    return reply.size() >= greeting.size() && reply.front() == '\x03';
}

bool isNginx(const QString &host, quint16 port)
{
    // With 65536 as `enough`, the read lasts until the HTTP/1.0 server closes the connection or
    // the second runs out, so the headers are surely in.
    return answer(host, port, "GET / HTTP/1.0\r\n\r\n", 1 << 16).contains("Server: nginx");
}

} // namespace

// Without this, nginx would outlive the object.
RtmpIngestPeer::~RtmpIngestPeer() { stop(); }

bool RtmpIngestPeer::start()
{
    // An invalid `_dir` means the temporary folder could not be made.
    if (!_dir.isValid() || !QFileInfo::exists(kModule)) {
        qWarning("nginx RTMP module not found");
        return false;
    }
    QFile templ(sourceDir() + QStringLiteral("/tests/peers/nginx-rtmp.conf.in"));
    if (!templ.open(QIODevice::ReadOnly)) {
        qWarning("nginx configuration template missing");
        return false;
    }
    QString config = QString::fromUtf8(templ.readAll());
    QString options;
    // A value of 0 leaves the directive out entirely; 10 adds "drop_idle_publisher 10s;".
    if (_options.dropIdlePublisherS > 0)
        options += QStringLiteral("      drop_idle_publisher %1s;\n").arg(_options.dropIdlePublisherS);
    // `record_unique on` gives each publish its own time-stamped file; otherwise a key's publishes
    // are appended to one file.
    options += _options.filePerPublish ? QStringLiteral("      record_unique on;\n      record_append off;\n")
                                       : QStringLiteral("      record_unique off;\n      record_append on;\n");
    // The placeholder is replaced together with its newline, so no empty line is left behind.
    config.replace(QStringLiteral("@OPTIONS@\n"), options);
    // The ports are free when they are picked, but another program may bind one before nginx
    // does: nginx then ends, and it starts again on new ones.
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        // No value means the ports were taken, so it tries again. A value is final: true when
        // nginx listens, false when it failed for another reason.
        if (const std::optional<bool> started = _startOnFreePorts(config))
            return *started;
    }
    // All five attempts ran into taken ports.
    qWarning("nginx found its ports taken %d times", kPortAttempts);
    return false;
}

// `config` is taken by value, so each attempt fills the placeholders of a fresh copy; after a
// first replace they would be gone.
std::optional<bool> RtmpIngestPeer::_startOnFreePorts(QString config)
{
    _rtmpPort = freeTcpPort();
    _controlPort = freeTcpPort();
    // The two ports must differ, or nginx could not bind both.
    while (_controlPort == _rtmpPort)
        _controlPort = freeTcpPort();
    config.replace(QStringLiteral("@MODULE@"), kModule)
        .replace(QStringLiteral("@PREFIX@"), _dir.path())
        .replace(QStringLiteral("@HOST@"), _host)
        .replace(QStringLiteral("@RTMP_PORT@"), QString::number(_rtmpPort))
        .replace(QStringLiteral("@CONTROL_PORT@"), QString::number(_controlPort));
    // Recordings go under "records", which `recordedFile` and `recordedFiles` read.
    QDir(_dir.path()).mkpath(QStringLiteral("records"));
    QDir(_dir.path()).mkpath(QStringLiteral("logs"));
    const QString configPath = _dir.filePath(QStringLiteral("nginx.conf"));
    const QString errorLog = _dir.filePath(QStringLiteral("error.log"));
    // Removing the old log means the "Address already in use" check and the later log parsing see
    // only this run.
    QFile::remove(errorLog);
    QFile out(configPath);
    // A configuration that cannot be written is a final failure, not a reason to retry.
    if (!out.open(QIODevice::WriteOnly) || out.write(config.toUtf8()) < 0)
        return false;
    out.close();

    // nginx's standard error goes straight to the test's own.
    _nginx.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{QStringLiteral("-p"), _dir.path(), QStringLiteral("-c"), configPath, QStringLiteral("-e"), errorLog};
    // In a namespace of a test's own, nginx would give its folders to a user that doesn't exist there.
    if (_host != QLatin1String("127.0.0.1"))
        arguments << QStringLiteral("-g") << QStringLiteral("user root root;");
    _nginx.start(QStringLiteral("/usr/sbin/nginx"), arguments);
    if (!_nginx.waitForStarted(5000)) {
        qWarning("nginx did not start");
        return false;
    }
    // Each round probes both ports, which can take over a second, then waits 50 ms to see whether
    // nginx ended; this goes on for up to 10 s.
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (speaksRtmp(_host, _rtmpPort) && isNginx(_host, _controlPort))
            return true;
        if (_nginx.waitForFinished(50)) {
            QFile log(errorLog);
            // Only a bind failure leads to a retry on new ports; any other exit is final.
            if (log.open(QIODevice::ReadOnly) && log.readAll().contains("Address already in use"))
                return std::nullopt;
            qWarning("nginx exited: %s", qPrintable(errorLog));
            return false;
        }
    }
    qWarning("nginx did not listen in time");
    return false;
}

void RtmpIngestPeer::stop()
{
    if (_nginx.state() == QProcess::NotRunning)
        return;
    // Termination is asked for first; after 3 s the process is killed.
    _nginx.terminate();
    if (!_nginx.waitForFinished(3000)) {
        _nginx.kill();
        _nginx.waitForFinished(3000);
    }
}

QString RtmpIngestPeer::publishUrl(const QString &key) const
{
    return QStringLiteral("rtmp://%1:%2/live/%3").arg(_host).arg(_rtmpPort).arg(key);
}

QString RtmpIngestPeer::recordedFile(const QString &key) const
{
    return _dir.filePath(QStringLiteral("records/") + key + QStringLiteral(".flv"));
}

QStringList RtmpIngestPeer::recordedFiles(const QString &key) const
{
    QDir records(_dir.filePath(QStringLiteral("records")));
    QStringList files;
    // The glob "<key>-*.flv" selects a key's own files, sorted by file name.
    for (const QFileInfo &file : records.entryInfoList({key + QStringLiteral("-*.flv")}, QDir::Files, QDir::Name))
        files << file.filePath();
    return files;
}

qint64 RtmpIngestPeer::bytesReceived(const QString &key) const
{
    // Without a file per publish there is one file; a file not yet made counts as size 0.
    if (!_options.filePerPublish)
        return QFileInfo(recordedFile(key)).size();
    qint64 bytes = 0;
    for (const QString &file : recordedFiles(key))
        bytes += QFileInfo(file).size();
    return bytes;
}

bool RtmpIngestPeer::receives(const QString &key, qint64 bytes, int timeoutMs) const
{
    // `qWaitFor` keeps the event loop turning while it polls, and it succeeds only once strictly
    // more than `bytes` have arrived.
    return QTest::qWaitFor([&] { return bytesReceived(key) > bytes; }, timeoutMs);
}

void RtmpIngestPeer::freeze(bool frozen)
{
    if (_nginx.state() == QProcess::Running)
        ::kill(pid_t(_nginx.processId()), frozen ? SIGSTOP : SIGCONT);
}

bool RtmpIngestPeer::dropPublisher(const QString &key)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://%1:%2/control/drop/publisher?app=live&name=%3")
                                     .arg(_host)
                                     .arg(_controlPort)
                                     .arg(key)));
    // The transfer timeout also ends the local event loop below, since a timed-out reply still
    // emits `finished`.
    request.setTransferTimeout(5000);
    QNetworkReply *reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray body = reply->readAll().trimmed();
    // The body is read as a number; more than 0 counts as a drop, and an empty or non-numeric body
    // counts as none.
    const bool ok = reply->error() == QNetworkReply::NoError && body.toInt() > 0;
    reply->deleteLater();
    return ok;
}

int RtmpIngestPeer::publishCount(const QString &key) const
{
    QFile log(_dir.filePath(QStringLiteral("error.log")));
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    // The key is matched between quotes, so key "a" does not count the publishes of "ab".
    return int(log.readAll().count("publish: name='" + key.toUtf8() + "'"));
}

QList<bool> RtmpIngestPeer::publishEndings(const QString &key) const
{
    QFile log(_dir.filePath(QStringLiteral("error.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    // "*<connection> publish: name='<key>' …", "*<connection> deleteStream, …", "*<connection> disconnect, …"
    static const QRegularExpression event(QStringLiteral("\\*(\\d+) (?:publish: name='([^']*)'|(deleteStream|disconnect),)"));
    // The connections publishing this key that have not ended yet.
    QSet<QString> publishing;
    QList<bool> endings;
    // The log is read in order, and each event is tied to nginx's connection number after "*".
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QRegularExpressionMatch match = event.match(QString::fromUtf8(line));
        if (!match.hasMatch())
            continue;
        const QString connection = match.captured(1);
        const QString ending = match.captured(3);
        // An empty third capture means a publish line; only connections that publish this key are
        // tracked.
        if (ending.isEmpty()) {
            if (match.captured(2) == key)
                publishing.insert(connection);
        } else if (publishing.remove(connection)) {
            // Only the first ending of a tracked connection counts, because removing it makes a
            // later disconnect of the same connection be ignored. For example, "*5 publish:
            // name='k'", then "*5 deleteStream," then "*5 disconnect," gives [true], while a
            // publish followed only by "*5 disconnect," gives [false].
            endings.append(ending == QLatin1String("deleteStream"));
        }
    }
    return endings;
}

} // namespace beamup::test
