#include "srt_receiver_peer.h"

#include "test_folders.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace beamup::test {

SrtReceiverPeer::~SrtReceiverPeer() { stop(); }

bool SrtReceiverPeer::start(const QString &passphrase, int latencyMs)
{
    if (!_dir.isValid())
        return false;
    // The port is free when it is picked, but another program may bind it first: the receiver
    // then ends at once, and it starts again on a new one.
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        _port = freeUdpPort();
        QString source = QStringLiteral("srt://127.0.0.1:%1?mode=listener&latency=%2").arg(_port).arg(latencyMs);
        if (!passphrase.isEmpty())
            source += QStringLiteral("&passphrase=") + passphrase;
        _receiver.setStandardOutputFile(receivedFile());
        _receiver.setStandardErrorFile(_dir.filePath(QStringLiteral("receiver.log")));
        _receiver.start(QStringLiteral("srt-live-transmit"),
                        {QStringLiteral("-q"), QStringLiteral("-s:100"), QStringLiteral("-pf:json"),
                         QStringLiteral("-statsout:") + _dir.filePath(QStringLiteral("stats.json")), source,
                         QStringLiteral("file://con")});
        if (!_receiver.waitForStarted(5000)) {
            qWarning("srt-live-transmit did not start");
            return false;
        }
        // It binds at once, or ends; give it a moment, so that the caller's first handshake is
        // heard too.
        if (!_receiver.waitForFinished(500))
            return true;
        QFile log(_dir.filePath(QStringLiteral("receiver.log")));
        if (!log.open(QIODevice::ReadOnly) || !log.readAll().contains("srt_bind")) {
            qWarning("srt-live-transmit ended: %s", qPrintable(log.fileName()));
            return false;
        }
    }
    qWarning("srt-live-transmit found its port taken %d times", kPortAttempts);
    return false;
}

void SrtReceiverPeer::stop()
{
    if (_receiver.state() == QProcess::NotRunning)
        return;
    _receiver.terminate();
    if (!_receiver.waitForFinished(3000)) {
        _receiver.kill();
        _receiver.waitForFinished(3000);
    }
}

QString SrtReceiverPeer::receivedFile() const { return _dir.filePath(QStringLiteral("received.ts")); }

qint64 SrtReceiverPeer::bytesReceived() const { return QFileInfo(receivedFile()).size(); }

SrtReceiverPeer::Stats SrtReceiverPeer::stats() const
{
    // One JSON record per report, each counting the packets since the one before.
    QFile file(_dir.filePath(QStringLiteral("stats.json")));
    Stats stats;
    if (!file.open(QIODevice::ReadOnly))
        return stats;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QJsonObject received = QJsonDocument::fromJson(line).object().value(QStringLiteral("recv")).toObject();
        stats.lost += received.value(QStringLiteral("packetsLost")).toInteger();
        stats.dropped += received.value(QStringLiteral("packetsDropped")).toInteger();
        stats.packets += received.value(QStringLiteral("packets")).toInteger();
    }
    return stats;
}

} // namespace beamup::test
