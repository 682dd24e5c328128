#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace beamup::test {

// A real RTMP ingest on 127.0.0.1 (or another address): nginx with its RTMP module on free ports, started by the test
// and stopped with this object. Each stream published to rtmp://127.0.0.1:<port>/live/<key> is
// recorded to a file named after the key; a key published again adds to its file, unless each
// publish is to have a file of its own.
struct RtmpIngestOptions {
    // A publisher that sends nothing for this long is dropped, so that a new publish of its key
    // takes its place, as the streaming services' ingests do; 0 for never.
    int dropIdlePublisherS = 0;
    // Each publish is recorded to a file of its own ("<key>-<time>.flv", see `recordedFiles`).
    bool filePerPublish = false;
};

class RtmpIngestPeer {
public:
    using Options = RtmpIngestOptions;

    // Listening on `host` rather than 127.0.0.1: for an ingest in a network namespace of a test,
    // started from there.
    explicit RtmpIngestPeer(QString host = QStringLiteral("127.0.0.1"), Options options = {})
        : _host(std::move(host)), _options(options)
    {
    }
    ~RtmpIngestPeer();
    RtmpIngestPeer(const RtmpIngestPeer &) = delete;
    RtmpIngestPeer &operator=(const RtmpIngestPeer &) = delete;

    // Starts nginx and waits until it accepts connections; false (with a warning) when it can't.
    [[nodiscard]] bool start();
    void stop();

    [[nodiscard]] quint16 port() const { return _rtmpPort; }
    // The push address of a stream key.
    [[nodiscard]] QString publishUrl(const QString &key) const;
    // The file the ingest records the stream of this key to.
    [[nodiscard]] QString recordedFile(const QString &key) const;
    // With a file per publish: the files of this key's publishes, oldest first.
    [[nodiscard]] QStringList recordedFiles(const QString &key) const;
    // Bytes received so far for this key (0 before anything arrived), in all its files.
    [[nodiscard]] qint64 bytesReceived(const QString &key) const;
    // Waits until more than `bytes` have arrived for this key; false when they don't within
    // `timeoutMs`.
    [[nodiscard]] bool receives(const QString &key, qint64 bytes, int timeoutMs) const;
    // Stops nginx where it is (true), as an ingest that hangs, or lets it go on (false).
    void freeze(bool frozen);
    // Drops the publisher of this key through the control interface, as an ingest that ends a
    // connection; true when the ingest dropped one.
    [[nodiscard]] bool dropPublisher(const QString &key);
    // How the publishers of this key that have gone ended, in the order they went: true for one
    // that said its goodbye (deleted its stream before it disconnected), false for one whose
    // connection just ended.
    [[nodiscard]] QList<bool> publishEndings(const QString &key) const;
    // How many times this key was published.
    [[nodiscard]] int publishCount(const QString &key) const;

private:
    static constexpr int kPortAttempts = 5;
    // Starts nginx with `config` on newly picked ports: whether it listens, or none when one of
    // the ports was taken meanwhile.
    [[nodiscard]] std::optional<bool> _startOnFreePorts(QString config);

    QString _host;
    Options _options;
    QTemporaryDir _dir;
    QProcess _nginx;
    quint16 _rtmpPort = 0;
    quint16 _controlPort = 0;
};

} // namespace beamup::test
