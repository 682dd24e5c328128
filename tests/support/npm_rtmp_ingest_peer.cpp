#include "npm_rtmp_ingest_peer.h"

#include "test_folders.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTest>

namespace beamup::test {

namespace {

QString peerDir() { return sourceDir() + QStringLiteral("/tests/peers/npm_rtmp_server"); }

} // namespace

NpmRtmpIngestPeer::~NpmRtmpIngestPeer() { stop(); }

bool NpmRtmpIngestPeer::start()
{
    if (!QFileInfo::exists(peerDir() + QStringLiteral("/node_modules/node-media-server/package.json"))) {
        qWarning("node-media-server is not installed: run scripts/deps test");
        return false;
    }
    if (!_dir.isValid())
        return false;
    // The port is free when it is picked, but another program may bind it before the server
    // does: the server then ends, and it starts again on another.
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        // A value ends the retries, true or false; only none, a port lost to another program,
        // picks a new port.
        if (const std::optional<bool> started = _startOnFreePort())
            return *started;
    }
    qWarning("node-media-server found its port taken %d times", kPortAttempts);
    return false;
}

std::optional<bool> NpmRtmpIngestPeer::_startOnFreePort()
{
    _port = freeTcpPort();
    // An events file from an earlier attempt would show its ready event and pass the wait below at
    // once.
    QFile::remove(_dir.filePath(QStringLiteral("events.jsonl")));
    const QString log = _dir.filePath(QStringLiteral("server.log"));
    _server.setStandardOutputFile(log);
    _server.setStandardErrorFile(log, QIODevice::Append);
    _server.setWorkingDirectory(peerDir());
    _server.start(QStringLiteral("/usr/bin/node"),
                  {peerDir() + QStringLiteral("/start.js"), QString::number(_port), _dir.path()});
    if (!_server.waitForStarted(5000)) {
        qWarning("node did not start");
        return false;
    }
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        const QList<QJsonObject> events = _events();
        // Ready means the first line of the events file is a "ready" event.
        if (!events.isEmpty() && events.first().value(QStringLiteral("event")) == QLatin1String("ready"))
            return true;
        // Waiting 50 ms on the process both paces the polling and notices an exit; an exit whose
        // log says "already in use" asks for another port.
        if (_server.waitForFinished(50)) {
            QFile output(log);
            if (output.open(QIODevice::ReadOnly) && output.readAll().contains("already in use"))
                return std::nullopt;
            qWarning("node-media-server exited: %s", qPrintable(log));
            return false;
        }
    }
    qWarning("node-media-server did not listen in time");
    return false;
}

void NpmRtmpIngestPeer::stop()
{
    if (_server.state() == QProcess::NotRunning)
        return;
    // terminate asks the server to end; kill follows only when it hasn't within 3 s.
    _server.terminate();
    if (!_server.waitForFinished(3000)) {
        _server.kill();
        _server.waitForFinished(3000);
    }
}

QString NpmRtmpIngestPeer::publishUrl(const QString &key) const
{
    return QStringLiteral("rtmp://127.0.0.1:%1/live/%2").arg(_port).arg(key);
}

QStringList NpmRtmpIngestPeer::recordedFiles(const QString &key) const
{
    // QDir::Name sorts by file name, which follows the publish start time while the numbers have
    // equal digit counts.
    QStringList files;
    // Named after the time each publish began, in ms.
    for (const QFileInfo &file :
         QDir(_dir.filePath(QStringLiteral("records/live/") + key)).entryInfoList({QStringLiteral("*.flv")}, QDir::Files, QDir::Name))
        files << file.filePath();
    return files;
}

qint64 NpmRtmpIngestPeer::bytesReceived(const QString &key) const
{
    qint64 bytes = 0;
    for (const QString &file : recordedFiles(key))
        bytes += QFileInfo(file).size();
    return bytes;
}

bool NpmRtmpIngestPeer::receives(const QString &key, qint64 bytes, int timeoutMs) const
{
    // qWaitFor re-sums the sizes while processing events, so the wait ends as soon as the total
    // passes `bytes`.
    return QTest::qWaitFor([&] { return bytesReceived(key) > bytes; }, timeoutMs);
}

int NpmRtmpIngestPeer::publishCount(const QString &key) const
{
    int count = 0;
    for (const QJsonObject &event : _events()) {
        // The event's path must be exactly "/live/" plus the key.
        if (event.value(QStringLiteral("event")) == QLatin1String("publish")
            && event.value(QStringLiteral("path")) == QStringLiteral("/live/") + key)
            ++count;
    }
    return count;
}

QList<QJsonObject> NpmRtmpIngestPeer::_events() const
{
    QFile file(_dir.filePath(QStringLiteral("events.jsonl")));
    QList<QJsonObject> events;
    if (!file.open(QIODevice::ReadOnly))
        return events;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // Lines that aren't a JSON object, such as the empty one after the last newline or a
        // half-written one, are skipped.
        const QJsonDocument event = QJsonDocument::fromJson(line);
        if (event.isObject())
            events << event.object();
    }
    return events;
}

} // namespace beamup::test
