#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace beamup {

// The newest per-second verdict of the bonding sender.
struct BondStats {
    // The sender's queues are backing up.
    bool backedUp = false;
    int lossPct = 0;
};

// The media engine's handle on the bonding worker of one bonded broadcast: it takes the SRT
// stream on a loopback UDP port and spreads it over every network link of the PC.
class PcBonder : public QObject {
    Q_OBJECT

public:
    using LogLine = std::function<void(const QString &)>;
    // How the engine starts a worker for the relay receiver at host and port; none when it did not
    // start (the log callback has then been told why).
    using Starter = std::function<QCoro::Task<std::unique_ptr<PcBonder>>(QString host, int port, LogLine log)>;

    // Starts the worker and waits at most 10 s for it to listen; none when it did not start.
    [[nodiscard]] static QCoro::Task<std::unique_ptr<PcBonder>> start(QString host, int port, LogLine log);

    // The loopback UDP port of the sender's SRT input.
    [[nodiscard]] virtual int localPort() const = 0;
    // The worker's last per-second record; (false, 0) until the first arrives.
    [[nodiscard]] virtual BondStats latest() const = 0;
    // Tells the worker to stop and ends it.
    [[nodiscard]] virtual QCoro::Task<> stop() = 0;

signals:
    // Once a second: one map per link (keys "name", "up", "bytes", "peak", "limit", "rests",
    // "restS", "restLost", "lossPct", "share", "rttMs", "overfull").
    void links(const QVariantList &perLink);
};

} // namespace beamup
