/*
 * Moves the second link's share once a second by the first rule that applies: halve when the
 * second link is clearly worse, raise on fresh first-link loss and hold for 10 s, otherwise lower
 * by 5 while the first link is calm.
 */
#include "services/bonding/link_share.h"

#include <algorithm>

namespace beamup {

void LinkShare::update(qint64 now, int firstLoss, bool firstLostNow, int secondLoss)
{
    if (secondLoss >= firstLoss + 5) {
        // The second link is the worse one: back off quickly.
        _share = std::max(_share / 2, kLeast);
        _holdUntil = 0;
    } else if (firstLostNow && firstLoss >= 3) {
        // A share of 40 at 30% loss doubles to 80; at 10% loss it would become 55.
        const int raised = firstLoss < 20 ? std::max(_share + 15, 25) : std::max(_share * 2, 25);
        _share = std::min(raised, kMost);
        _holdUntil = now + 10000;
    } else if (now >= _holdUntil && firstLoss == 0) {
        _share = std::max(_share - 5, kLeast);
    }
}

void LinkShare::reset()
{
    _share = kLeast;
    _holdUntil = 0;
}

} // namespace beamup
