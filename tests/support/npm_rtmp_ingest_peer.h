#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace beamup::test {

// A second real RTMP ingest on 127.0.0.1, written independently of nginx's: node-media-server from
// npm (tests/peers/npm_rtmp_server, installed by `scripts/deps test`), on a free port, started by
// the test and stopped with this object. Each publish to rtmp://127.0.0.1:<port>/live/<key> is
// recorded to a file of its own.
class NpmRtmpIngestPeer {
public:
    NpmRtmpIngestPeer() = default;
    ~NpmRtmpIngestPeer();
    NpmRtmpIngestPeer(const NpmRtmpIngestPeer &) = delete;
    NpmRtmpIngestPeer &operator=(const NpmRtmpIngestPeer &) = delete;

    // Starts the server and waits until it accepts connections; false (with a warning) when it
    // can't.
    [[nodiscard]] bool start();
    void stop();

    [[nodiscard]] quint16 port() const { return _port; }
    // The push address of a stream key.
    [[nodiscard]] QString publishUrl(const QString &key) const;
    // The files this key's publishes were recorded to, oldest first.
    [[nodiscard]] QStringList recordedFiles(const QString &key) const;
    // Bytes recorded so far for this key, in all its files.
    [[nodiscard]] qint64 bytesReceived(const QString &key) const;
    // Waits until more than `bytes` were recorded for this key; false when they weren't within
    // `timeoutMs`.
    [[nodiscard]] bool receives(const QString &key, qint64 bytes, int timeoutMs) const;
    // How many times this key was published so far.
    [[nodiscard]] int publishCount(const QString &key) const;

private:
    static constexpr int kPortAttempts = 5;
    // Starts the server on a newly picked port: whether it listens, or none when the port was
    // taken meanwhile.
    [[nodiscard]] std::optional<bool> _startOnFreePort();
    [[nodiscard]] QList<QJsonObject> _events() const;

    QTemporaryDir _dir;
    QProcess _server;
    quint16 _port = 0;
};

} // namespace beamup::test
