#pragma once

#include <QList>

#include <chrono>
#include <map>
#include <optional>

namespace beamup {

// Tells which of a broadcast's senders is held up by an ingest that takes nothing, from what the
// broadcast and each sender report, each as read by the program: how far the broadcast has got,
// and how far each sender has sent (media times). A sender is judged by its own reports alone: it
// is held up once the broadcast has given it more to send and it has sent nothing new for a while
// since. A sender waiting for the broadcast (a camera that paused) has nothing to send, so it is
// not held up. The broadcast's media time is compared only with itself: the senders' media times
// run on their own start. The caller reads every report already written before it judges, so a
// time in which the program itself did not run (a frozen window, a machine that swapped) is no
// sender's silence.
class SenderWatch {
public:
    // How long a sender may send nothing new while the broadcast has more for it. An ingest that
    // stops reading first takes what its connection's buffers hold (seconds of the broadcast on a
    // fast link); only then is its sender held up. A sender that goes on sending reports five
    // times a second.
    static constexpr std::chrono::milliseconds kHeldUpAfter{1000};

    // A sender held up: its output, and for how long the broadcast has had more for it.
    struct Stall {
        int output = 0;
        std::chrono::milliseconds waited{0};
        friend bool operator==(const Stall &, const Stall &) = default;
    };

    // The broadcast has made its media up to `us`, as read at `now`.
    void broadcastAt(qint64 us, std::chrono::milliseconds now);
    // The sender of `output` has sent its media up to `us`.
    void senderAt(int output, qint64 us);
    // The senders held up at `now`, in output order.
    [[nodiscard]] QList<Stall> heldUp(std::chrono::milliseconds now) const;
    // The sender of `output` has ended: it is judged no more.
    void forget(int output);

private:
    struct Sent {
        // How far the sender had sent, and the broadcast had got, when it last sent something new.
        qint64 us = 0;
        qint64 broadcastUs = 0;
        // Since when the broadcast has got further than that.
        std::optional<std::chrono::milliseconds> behindSince;
    };

    qint64 _broadcastUs = 0;
    std::map<int, Sent> _senders;
};

} // namespace beamup
