/*
 * Keeps one link's state. Each sent sequence number is written into a fixed ring of `kSlots`
 * slots, mirrored by a multi-hash from number to slot, so `take` finds a number without scanning.
 * `clearAckedBy` scans the whole ring and recounts `inFlight` from what remains. `reset` and
 * `rebind` restart the state or the socket.
 */
#include "services/bonding/srtla_link.h"

#include "services/bonding/srtla_packet.h"

#include <algorithm>

namespace beamup {

// `out` is built on the member `socket`, because the parameter has been moved from. This works
// only because `socket` is declared before `out`.
SrtlaLink::SrtlaLink(PcNetwork network, std::unique_ptr<UdpSocket> socket, quint64 id)
    : network(std::move(network))
    , id(id)
    , socket(std::move(socket))
    , out(*this->socket)
{
    _seqs.fill(-1);
}

UdpOut::Sent SrtlaLink::send(QByteArrayView datagram, UdpPeer to)
{
    const UdpOut::Sent sent = out.send(datagram, to);
    if (sent == UdpOut::Sent::ok)
        bytes += datagram.size();
    return sent;
}

// When the ring wraps, the oldest number is overwritten and its hash entry removed. `inFlight`
// still grows and is only corrected by `clearAckedBy` or `reset`.
void SrtlaLink::note(qint32 number)
{
    if (const qint32 old = _seqs[seqIndex]; old >= 0)
        _slotsOf.remove(old, seqIndex);
    _seqs[seqIndex] = number;
    if (number >= 0)
        _slotsOf.insert(number, seqIndex);
    seqIndex = (seqIndex + 1) % kSlots;
    ++inFlight;
    peak = std::max(peak, inFlight);
}

void SrtlaLink::noteRtt(int ms)
{
    rtts.push_back(ms);
    if (rtts.size() > kRttSamples)
        rtts.pop_front();
}

// The lowest slot index is picked, which is not necessarily the oldest write once the ring has
// wrapped.
bool SrtlaLink::take(qint32 number)
{
    // The first slot of the ring that holds it, as a reading from slot 0 would find it.
    auto [slot, end] = _slotsOf.equal_range(number);
    if (slot == end)
        return false;
    for (auto other = slot; other != end; ++other) {
        if (*other < *slot)
            slot = other;
    }
    _seqs[*slot] = -1;
    _slotsOf.erase(slot);
    return true;
}

void SrtlaLink::appendLogged(std::vector<qint32> &numbers) const
{
    for (const qint32 number : _seqs) {
        if (number >= 0)
            numbers.push_back(number);
    }
}

int SrtlaLink::clearAckedBy(qint32 acked)
{
    int cleared = 0;
    qint64 left = 0;
    for (int slot = 0; slot < kSlots; ++slot) {
        const qint32 number = _seqs[slot];
        if (number < 0)
            continue;
        // Wrapping distance back from `acked`. Example: acked 100 and number 95 give 5, so the
        // slot is freed. The number equal to acked gives 0 and stays.
        const quint32 behind = (quint32(acked) - quint32(number)) & SrtlaPacket::kSequenceMask;
        if (behind >= 1 && behind <= (1u << 30) - 1) {
            _seqs[slot] = -1;
            _slotsOf.remove(number, slot);
            ++cleared;
        } else {
            ++left;
        }
    }
    // Recounted from the ring, which undoes drift from `note` counting overwritten or taken slots.
    inFlight = left;
    return cleared;
}

void SrtlaLink::reset()
{
    _seqs.fill(-1);
    _slotsOf.clear();
    inFlight = 0;
    window = kLeastWindow;
    delivered = 0;
    limit = 0;
    rtts.clear();
    keepaliveAt = 0;
}

void SrtlaLink::rebind(std::unique_ptr<UdpSocket> fresh)
{
    // Retargeted before the old socket is released, so `out` never refers to a destroyed socket.
    out.retarget(*fresh);
    socket = std::move(fresh);
}

int SrtlaLink::lossPct() const
{
    // With nothing sent this gives 0; otherwise the share is capped at 100.
    if (sentDecayed == 0)
        return 0;
    return int(std::min<qint64>(lostDecayed * 100 / sentDecayed, 100));
}

std::optional<int> SrtlaLink::newestRtt() const
{
    if (rtts.empty())
        return std::nullopt;
    return rtts.back();
}

int SrtlaLink::smallestRtt() const { return rtts.empty() ? 0 : *std::ranges::min_element(rtts); }

} // namespace beamup
