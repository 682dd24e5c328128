#pragma once

#include <QtGlobal>

namespace beamup {

// The part of the data packets that the bonding sender offers first to the second-best link, so
// that link keeps carrying some of the stream and is ready when the best one falters. Moved once a
// second from the two links' losses.
class LinkShare {
public:
    static constexpr int kLeast = 3;
    static constexpr int kMost = 97;

    // Percent of data packets, 3 to 97.
    [[nodiscard]] int share() const { return _share; }
    // Until then a calm first link doesn't lower the share.
    [[nodiscard]] qint64 holdUntil() const { return _holdUntil; }

    // `firstLoss` and `secondLoss` are the loss percentages of the first and second link of the
    // ranking; `firstLostNow` tells whether the first link had a packet reported lost in the
    // second just ended.
    void update(qint64 now, int firstLoss, bool firstLostNow, int secondLoss);
    void reset();

private:
    int _share = kLeast;
    qint64 _holdUntil = 0;
};

} // namespace beamup
