#pragma once

#include "core/app_error.h"
#include "core/clock.h"
#include "platform/udp_socket.h"
#include "services/bonding/link_share.h"
#include "services/bonding/pc_bonder.h"
#include "services/bonding/pc_networks.h"
#include "services/bonding/srtla_link.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QVarLengthArray>
#include <QVariantList>

#include <QCoroTask>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace beamup {

// The bonding sender. FFmpeg's SRT caller sends the broadcast to its loopback UDP socket as if
// it were the SRT listener; the sender spreads every packet over one UDP socket per network of
// the PC to the relay's SRTLA receiver, which hands the stream on to the relay's SRT listener,
// and passes the listener's replies back to FFmpeg. It registers its links as one group at the
// receiver, keeps each link alive, learns from acknowledgements and losses how each fares,
// follows the PC's networks as they come and go, and steers traffic away from lossy links.
//
// Everything of it runs on the event loop of the thread it lives in; it owns its sockets and its
// timers and shares nothing, so a worker thread can own it whole.
class SrtlaSender : public QObject {
    Q_OBJECT

public:
    using LogLine = std::function<void(const QString &)>;
    using Networks = NetworkLister;

    struct Options {
        // Lists the PC's networks; by default the sender's own `PcNetworks`.
        Networks networks;
        // Binds the sockets; by default the system's.
        UdpSocket::Binder bind = UdpSocket::bind;
        // By default the system clock.
        Clock *clock = nullptr;
        std::chrono::milliseconds rescanEvery{2000};
    };

    // The sender's housekeeping comes round this often.
    static constexpr std::chrono::milliseconds kPass{1000};
    // A REG1 still unanswered after this long is given up by the next pass.
    static constexpr std::chrono::milliseconds kReg1Wait{4000};
    // The longest the sender takes to register its group through one lost answer while one of
    // its links doesn't reach the receiver at all: with that link first, the REG1s into it, the
    // one whose answer is lost and the next into it again are each given up by the pass after
    // kReg1Wait; the receiver refuses the next REG1 from the address whose answer was lost, and
    // the pass after that registers from a fresh socket.
    static constexpr std::chrono::milliseconds kSlowestRegistration = 3 * (kReg1Wait + kPass) + kPass;

    // For the receiver at `relay` and `relayPort`; nothing is opened yet.
    SrtlaSender(LogLine log, quint16 relayPort, const QHostAddress &relay, Options options, QObject *parent = nullptr);
    // With the PC's networks, the system's sockets and the system clock.
    SrtlaSender(LogLine log, quint16 relayPort, const QHostAddress &relay, QObject *parent = nullptr);
    ~SrtlaSender() override;

    // Listens on a loopback port and opens a link for every network present now; gives that port
    // once the links have sent their first registration.
    [[nodiscard]] QCoro::Task<Result<quint16>> start();
    // Closes every socket and stops the timers; sends nothing more.
    void stop();

    // Once a second: expires the loss bookkeeping, steers, and gives the verdict on the second
    // just ended.
    [[nodiscard]] BondStats pressure();
    // One map per link, in the order the links joined (keys "name", "up", "bytes", "peak",
    // "limit", "rests", "restS", "restLost", "lossPct", "share", "rttMs" while it has a sample,
    // "overfull"); clears the byte counts and, every 30 s, the peaks.
    [[nodiscard]] QVariantList linkStats();

    // The links, in the order they joined.
    [[nodiscard]] const std::vector<std::unique_ptr<SrtlaLink>> &links() const { return _links; }
    [[nodiscard]] bool isRegistered() const { return _registered; }
    [[nodiscard]] bool isConnected() const { return _connected; }
    [[nodiscard]] const QByteArray &group() const { return _group; }
    [[nodiscard]] int share() const { return _share.share(); }
    // Packets from FFmpeg waiting for a link.
    [[nodiscard]] qsizetype pending() const { return qsizetype(_pending.size()); }

    // Asks for 8 MiB send and receive buffers; a refusal is ignored.
    static void roomy(UdpSocket &socket);

private:
    using Ranking = QVarLengthArray<SrtlaLink *, 8>;

    struct Resend {
        qint64 at = 0;
        // The id of the link that lost it.
        quint64 link = 0;
    };

    [[nodiscard]] qint64 _now() const;

    QCoro::Task<> _watch();
    // A socket on the network's address, tied to its interface; none (and a log line) when it
    // can't be bound.
    [[nodiscard]] std::unique_ptr<UdpSocket> _socketFor(const PcNetwork &network);
    void _listen(SrtlaLink *link);
    void _add(const PcNetwork &network);
    void _remove(SrtlaLink *link);

    void _fromSrt();
    [[nodiscard]] Ranking _ranked(qint64 now) const;
    [[nodiscard]] static bool _fillOrder(const SrtlaLink *a, const SrtlaLink *b);
    static void _sortByFill(Ranking &links);
    [[nodiscard]] SrtlaLink *_choose(const Ranking &ranked, bool isData);

    void _fromRelay(SrtlaLink *link);
    [[nodiscard]] bool _handle(SrtlaLink *link, QByteArrayView packet);
    void _toSrt(QByteArrayView bytes);
    void _sendReg1(SrtlaLink *link);
    void _sendReg2(SrtlaLink *link);

    void _acked(qint32 number);
    void _clearAcked(qint32 acked);
    void _passOn(QByteArrayView nak, qint64 now);
    // The numbers a loss report can name, in order: those in some link's log and those booked
    // lost whose retransmission may still come.
    [[nodiscard]] std::vector<qint32> _losable() const;
    void _lost(qint32 number, qint64 now);
    [[nodiscard]] SrtlaLink *_take(qint32 number);

    void _housekeeping();
    [[nodiscard]] SrtlaLink *_nextForReg1(const Ranking &silent) const;
    // A link the receiver refused goes on from a freshly bound socket, a new source port for the
    // receiver.
    void _rebindIfRefused(SrtlaLink *link);

    void _steer(qint64 now);
    void _restLossyLinks(qint64 now);

    const UdpPeer _relay;
    const LogLine _log;
    Networks _networks;
    const UdpSocket::Binder _bind;
    Clock &_clock;
    const std::chrono::milliseconds _rescanEvery;
    const std::chrono::milliseconds _createdAt;
    // The sender's default list of networks, when none is given.
    std::unique_ptr<PcNetworks> _pcNetworks;

    std::vector<std::unique_ptr<SrtlaLink>> _links;
    quint64 _nextLinkId = 1;
    QByteArray _group;
    bool _registered = false;
    // Counts the groups registered: the current one is the one a REG3 can answer for.
    quint64 _registration = 0;
    SrtlaLink *_reg1Link = nullptr;
    qint64 _reg1At = 0;
    // The id of the link that carried the latest REG1: the next one goes to a link after it.
    std::optional<quint64> _reg1Tried;

    std::unique_ptr<UdpSocket> _local;
    std::unique_ptr<UdpOut> _toFfmpeg;
    // FFmpeg's source, kept from its first packet; another local sender is not listened to.
    std::optional<UdpPeer> _ffmpeg;
    qint64 _ffmpegHeardAt = 0;
    bool _running = false;
    QList<QPointer<ClockTimer>> _timers;
    bool _scanning = false;

    qint64 _sentCount = 0;
    qint64 _lostCount = 0;
    qint64 _noLinkCount = 0;
    qint64 _overfullCount = 0;
    qint64 _overfullSeconds = 0;
    qint64 _overfullTotal = 0;
    qint64 _peakClearedAt = 0;
    LinkShare _share;
    qint64 _shareCredit = 0;
    qint64 _heavySince = 0;
    QHash<qint32, Resend> _resends;
    QHash<qint32, qint64> _lostAt;
    bool _connected = false;
    std::optional<QByteArray> _nakHeader;
    std::deque<QByteArray> _pending;

    QByteArray _buffer;
};

} // namespace beamup
