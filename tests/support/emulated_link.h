#pragma once

#include "network_namespaces.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

namespace beamup::test {

// A road's uplink between the broadcasting PC and a far ingest, at packet level: two network
// namespaces, "near" (10.78.0.1/24) and "far" (10.78.0.2/24), each with an eth0 whose other end
// sits without an address in the namespace that started the link. A thread of this object copies
// every Ethernet frame, ARP included, from one outside end to the other, and on its way loses it
// at random, passes it through a bottleneck of limited rate with a queue that drops the frames
// that don't fit, delays it by half the round trip, or drops it in a blackout. Each direction has
// a bottleneck of its own under the same shape; frames keep their order in each direction.
//
// The namespaces go with this object, also when a test fails. Like `NetworkNamespaces`, it needs
// root, which a test registered with OWN_NAMESPACES has; one link per process at a time.
class EmulatedLink {
public:
    struct Shape {
        // The round trip; each direction delays its frames by half of it.
        std::chrono::milliseconds rtt{0};
        // The bottleneck's rate in bits per second of whole Ethernet frames; 0 for none.
        qint64 rateBps = 0;
        // The chance, 0 to 1, that a frame is lost.
        double loss = 0;
        // The bytes the bottleneck queues beyond the frame it sends; 0 for a router's usual
        // buffer, the larger of 64 KiB and 100 ms at the rate.
        qint64 queueBytes = 0;
    };
    enum class Direction { NearToFar, FarToNear };
    struct Counters {
        qint64 passedFrames = 0;
        qint64 passedBytes = 0;
        qint64 lostFrames = 0;
        qint64 queueDrops = 0;
        qint64 blackoutDrops = 0;
    };

    // `seed` starts the random losses, so that the same traffic meets the same losses.
    explicit EmulatedLink(quint64 seed = 1);
    ~EmulatedLink();
    EmulatedLink(const EmulatedLink &) = delete;
    EmulatedLink &operator=(const EmulatedLink &) = delete;

    // Makes the namespaces and starts forwarding; false (with `reason()`) when it can't.
    [[nodiscard]] bool start(const Shape &shape);
    [[nodiscard]] QString reason() const { return _reason; }

    // A new shape, for the frames that arrive from now on and for the bottleneck at once; the
    // frames already past it keep their delay.
    void setShape(const Shape &shape);
    [[nodiscard]] Shape shape() const;
    // Drops every frame both ways from now on for `duration`, the frames on their way included.
    // A blackout called during another starts anew.
    void blackout(std::chrono::milliseconds duration);
    // From the start of the last blackout until the first frame carrying TCP data passed from
    // near to far after it ended: when TCP got through again. None before that.
    [[nodiscard]] std::optional<std::chrono::milliseconds> recoveredAfter() const;
    [[nodiscard]] Counters counters(Direction direction) const;

    // The namespaces' full names, for `InNamespace` or "ip netns exec".
    [[nodiscard]] QString nearNamespace() const;
    [[nodiscard]] QString farNamespace() const;
    [[nodiscard]] static QString nearAddress() { return QStringLiteral("10.78.0.1"); }
    [[nodiscard]] static QString farAddress() { return QStringLiteral("10.78.0.2"); }

private:
    using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC
    struct Frame {
        QByteArray bytes;
        Clock::time_point arrived;
        Clock::time_point release;
    };
    // One direction: the bottleneck's queue, the frame it sends until `busyUntil`, and the frames
    // past it on their way until their release.
    struct Way {
        int in = -1;
        int out = -1;
        std::deque<Frame> queue;
        qint64 queuedBytes = 0;
        Clock::time_point busyUntil;
        std::deque<Frame> onTheirWay;
        Clock::time_point lastRelease;
        std::mt19937_64 random;
        Counters counters;
    };

    void _forward();
    void _receive(Way &way, Clock::time_point now);
    void _send(Way &way, Clock::time_point now);
    [[nodiscard]] std::optional<Clock::time_point> _nextEvent(const Way &way) const;
    [[nodiscard]] bool _inBlackout(Clock::time_point from, Clock::time_point to) const;
    void _wake();

    NetworkNamespaces _namespaces;
    QString _reason;
    int _wakeup = -1;
    std::thread _forwarder;
    bool _stopping = false;
    mutable std::mutex _mutex;
    Shape _shape;
    std::array<Way, 2> _ways;
    std::optional<Clock::time_point> _blackoutStart;
    Clock::time_point _blackoutEnd;
    std::optional<std::chrono::milliseconds> _recoveredAfter;
};

} // namespace beamup::test
