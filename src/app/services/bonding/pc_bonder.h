#pragma once

#include "core/clock.h"
#include "platform/udp_socket.h"
#include "services/bonding/pc_networks.h"

#include <QHostInfo>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace beamup {

// The newest per-second verdict of the bonding sender.
struct BondStats {
    // The sender's queues are backing up.
    bool backedUp = false;
    int lossPct = 0;
};

// The media engine's handle on the bonding worker of one bonded broadcast: a thread named
// "bonding" whose sender takes the SRT stream on a loopback UDP port and spreads it over every
// network link of the PC. The worker and its handle share nothing: the worker sends its log lines,
// its ready reply and once a second its verdict and link statistics as copies, and is told to
// stop; it ends by itself, never by force, and closes every socket on its own thread.
class PcBonder : public QObject {
    Q_OBJECT

public:
    using LogLine = std::function<void(const QString &)>;
    // How the engine starts a worker for the relay receiver at host and port; none when it did not
    // start (the log callback has then been told why, where there is a why).
    using Starter = std::function<QCoro::Task<std::unique_ptr<PcBonder>>(QString host, int port, LogLine log)>;
    // Looks a host name up without blocking and answers on `context`'s thread, unless `context`
    // is gone by then.
    using Resolver = std::function<void(const QString &host, QObject *context, std::function<void(QHostInfo)> done)>;

    // What a worker is made with; tests put stand-ins in.
    struct Options {
        // The sender's list of the PC's links; by default its own `PcNetworks`. Called on the
        // worker's thread.
        NetworkLister networks;
        // Binds the sender's sockets; by default the system's.
        UdpSocket::Binder bind = UdpSocket::bind;
        // By default the system's resolver.
        Resolver resolve;
        // The clock of the handle's waits (the worker runs on the system clock).
        Clock *clock = &Clock::system();
        // How long the start waits for the worker's ready reply.
        std::chrono::milliseconds startWait{10000};
    };

    // Starts the worker and waits at most 10 s for it to listen; none when it did not start.
    [[nodiscard]] static QCoro::Task<std::unique_ptr<PcBonder>> start(QString host, int port, LogLine log);
    // Starts workers made with these options, as `start` does.
    [[nodiscard]] static Starter starter(Options options);

    // The loopback UDP port of the sender's SRT input.
    [[nodiscard]] virtual int localPort() const = 0;
    // The worker's last per-second record; (false, 0) until the first arrives.
    [[nodiscard]] virtual BondStats latest() const = 0;
    // Tells the worker to stop and completes when it has ended; `links` sends nothing more.
    [[nodiscard]] virtual QCoro::Task<> stop() = 0;

signals:
    // Once a second: one map per link (keys "name", "up", "bytes", "peak", "limit", "rests",
    // "restS", "restLost", "lossPct", "share", "rttMs", "overfull").
    void links(const QVariantList &perLink);
    // `links` has ended: nothing more comes of this worker.
    void linksClosed();
};

} // namespace beamup
