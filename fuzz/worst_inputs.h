#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <chrono>
#include <functional>
#include <memory>

namespace beamup::test {
class SenderRig;
}

namespace beamup::fuzz {

// The inputs that cost the readers most per byte, for the growth check and the benches, and what
// each may cost at most.

// What a worst input may cost: the time its reader may take over it at this size, in a release
// build. The benches print their figures against it; the fuzzing driver fails a reader that takes
// longer (allowing for its own instrumented build).
struct Budget {
    qsizetype size = 0;
    std::chrono::microseconds aim{};
};

// What a reader on the UI thread may take over the largest input the fuzzing gives it: a frame at
// 60 Hz, so that the window misses no more than one.
inline constexpr std::chrono::microseconds kUiFrameAim{16'000};
// A call to a stand-in on the loopback, its answer read: the round trip is most of it.
inline constexpr std::chrono::microseconds kLoopbackCallAim{50'000};
// The largest input the fuzzing gives a reader unless the target says otherwise.
inline constexpr qsizetype kLargestInput = 64 * 1024;
// A camera's answer of the most the ONVIF client reads (1 MiB), read off the UI thread.
inline constexpr std::chrono::microseconds kOnvifAnswerAim{50'000};
// A streaming service's answer parsed off the UI thread, per MiB of it: a reader thread's time,
// which the window never waits on.
inline constexpr std::chrono::microseconds kParsedPerMiBAim{100'000};
// The most records of what the bonding sender meets (datagrams on its links and from FFmpeg, time
// passing in steps as short as a millisecond) the fuzzing gives it at once, and what handling them
// may take on the bonding thread, which carries the broadcast's packets beside them.
inline constexpr qsizetype kMostRecords = 16 * 1024;
inline constexpr std::chrono::microseconds kRecordsAim{50'000};
// The widest NAK a relay can send in one datagram, handled on the bonding thread, which must keep
// up with a few thousand packets a second.
inline constexpr qsizetype kWidestNakSize = 1500;
inline constexpr std::chrono::microseconds kWidestNakAim{1'000};

// The start of an ONVIF answer, up to and with the opened SOAP body, every ONVIF prefix bound.
[[nodiscard]] QByteArray onvifAnswerHead();

// An ONVIF answer `size` bytes long whose elements named `element` (a profile, a clock) are
// opened again and again and never closed.
[[nodiscard]] QByteArray unclosedOnvifAnswer(qsizetype size, QByteArrayView element);
// An ONVIF answer `size` bytes long of one profile's start tag with distinct attributes over and
// over.
[[nodiscard]] QByteArray manyAttributesOnvifAnswer(qsizetype size);
// An ONVIF answer `size` bytes long that declares prefixes over and over on one element (half
// the answer), then opens elements with the first prefix.
[[nodiscard]] QByteArray manyNamespacesOnvifAnswer(qsizetype size);

// An ONVIF answer `size` bytes long whose leaves that the readers take (the clock's year, the
// media address, a profile's width and the stream address) each hold a text in many pieces:
// `piece` over and over.
[[nodiscard]] QByteArray piecewiseOnvifAnswer(qsizetype size, QByteArrayView piece);
// A GetStreamUri answer `size` bytes long whose stream address is nearly all of it, in many
// pieces: `piece` over and over.
[[nodiscard]] QByteArray piecewiseStreamUriOnvifAnswer(qsizetype size, QByteArrayView piece);
// A GetStreamUri answer `size` bytes long of 22 tokens: its stream address is nearly all of it.
[[nodiscard]] QByteArray longStreamUriOnvifAnswer(qsizetype size);
// An ONVIF answer `size` bytes long that is nearly all one comment.
[[nodiscard]] QByteArray longCommentOnvifAnswer(qsizetype size);

// `head`, then `item(0)`, `item(1)`, … joined by `separator`, then `tail`: about `size` bytes of
// one long list (a JSON array or object), at least one item long. Items that differ in what a
// reader indexes or gathers (an id, a name) keep it from hiding a cost that grows with their number.
[[nodiscard]] QByteArray longList(QByteArrayView head, const std::function<QByteArray(int n)> &item, QByteArrayView separator,
                                  QByteArrayView tail, qsizetype size);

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
