#include "services/engine/srtla_link.h"

#include "services/engine/srtla_packet.h"

#include <algorithm>

namespace beamup {

SrtlaLink::SrtlaLink(PcNetwork network, std::unique_ptr<UdpSocket> socket, quint64 id)
    : network(std::move(network))
    , id(id)
    , socket(std::move(socket))
    , out(*this->socket)
{
    seqs.fill(-1);
}

UdpOut::Sent SrtlaLink::send(QByteArrayView datagram, UdpPeer to)
{
    const UdpOut::Sent sent = out.send(datagram, to);
    if (sent == UdpOut::Sent::ok)
        bytes += datagram.size();
    return sent;
}

void SrtlaLink::note(qint32 number)
{
    seqs[seqIndex] = number;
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

bool SrtlaLink::take(qint32 number)
{
    // Free slots hold -1, which is no sequence number.
    if (number < 0)
        return false;
    const auto found = std::ranges::find(seqs, number);
    if (found == seqs.end())
        return false;
    *found = -1;
    return true;
}

int SrtlaLink::clearAckedBy(qint32 acked)
{
    int cleared = 0;
    qint64 left = 0;
    for (qint32 &slot : seqs) {
        if (slot < 0)
            continue;
        const quint32 behind = (quint32(acked) - quint32(slot)) & SrtlaPacket::kSequenceMask;
        if (behind >= 1 && behind <= (1u << 30) - 1) {
            slot = -1;
            ++cleared;
        } else {
            ++left;
        }
    }
    inFlight = left;
    return cleared;
}

void SrtlaLink::reset()
{
    seqs.fill(-1);
    inFlight = 0;
    window = kLeastWindow;
    delivered = 0;
    limit = 0;
    rtts.clear();
    keepaliveAt = 0;
}

int SrtlaLink::lossPct() const
{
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
