#pragma once

#include "platform/udp_socket.h"
#include "services/bonding/pc_networks.h"
#include "services/bonding/udp_out.h"

#include <QMultiHash>

#include <array>
#include <deque>
#include <memory>
#include <vector>

namespace beamup {

// One network link of the bonding sender: a UDP socket bound to one network of the PC, the log
// of the packets in flight on it, and what the sender has learnt of how it fares. Times are the
// sender's milliseconds (never 0).
struct SrtlaLink {
    static constexpr int kSlots = 1024;
    static constexpr int kRttSamples = 10;
    // Heard within this long: alive.
    static constexpr qint64 kAliveMs = 4000;
    static constexpr int kLeastWindow = 1000;
    static constexpr int kFirstWindow = 20000;
    static constexpr int kMostWindow = 60000;

    SrtlaLink(PcNetwork network, std::unique_ptr<UdpSocket> socket, quint64 id);
    SrtlaLink(const SrtlaLink &) = delete;
    SrtlaLink &operator=(const SrtlaLink &) = delete;

    // Sends through the link's queue; counts the bytes of what went.
    UdpOut::Sent send(QByteArrayView datagram, UdpPeer to);
    // Writes the number into the next slot of the log (overwriting what it held) and counts it
    // in flight.
    void note(qint32 number);
    void noteRtt(int ms);
    // Frees the first slot holding the number; false when no slot does.
    bool take(qint32 number);
    // Appends every number its log holds.
    void appendLogged(std::vector<qint32> &numbers) const;
    // Frees the slots of every number that an SRT ACK of `acked` covers (the 2^30 − 1 numbers
    // before it), then counts what is left in flight; gives how many it freed.
    int clearAckedBy(qint32 acked);
    // Back to a fresh start after silence: empty log, least window, no samples.
    void reset();
    // Goes on over `fresh` in place of its socket, which closes with what waited to be sent on it.
    void rebind(std::unique_ptr<UdpSocket> fresh);

    [[nodiscard]] bool alive(qint64 now) const { return lastHeard >= 1 && now - lastHeard < kAliveMs; }
    [[nodiscard]] bool resting(qint64 now) const { return now < restUntil; }
    // Packets it may have in flight: its window in whole packets or its delivery limit.
    [[nodiscard]] qint64 room() const { return std::max<qint64>(window / 1000, limit); }
    // The decayed loss percentage, 0 to 100.
    [[nodiscard]] int lossPct() const;
    [[nodiscard]] std::optional<int> newestRtt() const;
    [[nodiscard]] int smallestRtt() const;

    const PcNetwork network;
    // Tells links apart for as long as the sender lives, also after one is gone.
    const quint64 id;
    std::unique_ptr<UdpSocket> socket;
    UdpOut out;

    int seqIndex = 0;
    qint64 inFlight = 0;
    // Thousandths of a packet.
    int window = kFirstWindow;
    // 0: never heard or silent; 1: its last send failed.
    qint64 lastHeard = 0;
    qint64 bytes = 0;
    qint64 sent = 0;
    qint64 lost = 0;
    qint64 sentDecayed = 0;
    qint64 lostDecayed = 0;
    qint64 restUntil = 0;
    qint64 restMs = 5000;
    qint64 rests = 0;
    int restLost = 0;
    qint64 delivered = 0;
    qint64 limit = 0;
    qint64 peak = 0;
    // When the keepalive still waiting for its echo went out; 0 for none.
    qint64 keepaliveAt = 0;
    std::deque<int> rtts;
    // The receiver refused the link's REG1 or REG2 (REG_ERR): it still holds the socket's address
    // for another group, one whose answer went astray, or won't take the link yet. The link's
    // next REG1 or REG2 goes from a fresh socket, in the next housekeeping pass.
    bool refused = false;
    // This run of refusals has been logged; the next run is, once the link has joined.
    bool refusalLogged = false;
    // The registration whose group the link's latest REG2 asked to join; 0 for none. A REG3
    // counts only when it is the current one.
    quint64 askedToJoin = 0;

private:
    // The log: a ring of sequence numbers, -1 in a free slot.
    std::array<qint32, kSlots> _seqs;
    // The slots of every number in the log, so that a number is found without reading them all.
    QMultiHash<qint32, int> _slotsOf;
};

} // namespace beamup
