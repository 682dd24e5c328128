#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace beamup::test {

// A real SRT receiver on 127.0.0.1: srt-live-transmit listening on a free UDP port, writing what
// arrives (MPEG-TS) to a file. Stopped with this object.
class SrtReceiverPeer {
public:
    SrtReceiverPeer() = default;
    ~SrtReceiverPeer();
    SrtReceiverPeer(const SrtReceiverPeer &) = delete;
    SrtReceiverPeer &operator=(const SrtReceiverPeer &) = delete;

    // Starts listening with this passphrase (none when empty) and latency; false when it can't.
    [[nodiscard]] bool start(const QString &passphrase, int latencyMs = 200);
    void stop();

    [[nodiscard]] quint16 port() const { return _port; }
    // The file holding what arrived.
    [[nodiscard]] QString receivedFile() const;
    [[nodiscard]] qint64 bytesReceived() const;

    // What the receiver's statistics (reported every 100 packets) add up to so far.
    struct Stats {
        // Packets found missing, whether they came later or not.
        qint64 lost = 0;
        // Packets given up for good.
        qint64 dropped = 0;
        qint64 packets = 0;
    };
    [[nodiscard]] Stats stats() const;

private:
    static constexpr int kPortAttempts = 5;

    QTemporaryDir _dir;
    QProcess _receiver;
    quint16 _port = 0;
};

} // namespace beamup::test
