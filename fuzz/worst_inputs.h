#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

namespace beamup::test {
class SenderRig;
}

namespace beamup::fuzz {

// The inputs that cost the readers most per byte, for the growth check and the benches.

// The start of an ONVIF answer, up to and with the opened SOAP body, every ONVIF prefix bound.
[[nodiscard]] QByteArray onvifAnswerHead();

// An ONVIF answer `size` bytes long whose elements named `element` (a profile, a clock) are
// opened again and again and never closed.
[[nodiscard]] QByteArray unclosedOnvifAnswer(qsizetype size, QByteArrayView element);

// `head`, then `item` over and over joined by `separator`, then `tail`: about `size` bytes of one
// long list (a JSON array or object).
[[nodiscard]] QByteArray longList(QByteArrayView head, QByteArrayView item, QByteArrayView separator, QByteArrayView tail,
                                  qsizetype size);

// A bonding sender over fake sockets, registered and connected, with `inFlight` packets in
// flight spread over its two links.
class InFlightSender {
public:
    explicit InFlightSender(int inFlight = 1024);
    ~InFlightSender();

    // A NAK of `size` bytes whose ranges each cover many of the packets in flight, each range
    // starting elsewhere.
    [[nodiscard]] QByteArray widestNak(qsizetype size) const;
    // The relay's datagram arriving on the first link.
    void fromRelay(QByteArrayView datagram);

private:
    std::unique_ptr<test::SenderRig> _rig;
    int _inFlight;
};

} // namespace beamup::fuzz
