/*
 * A function-local static, so registrations made during static initialization find it built.
 */
#include "fuzz_target.h"

namespace beamup::fuzz {

QList<FuzzTarget> &fuzzTargets()
{
    static QList<FuzzTarget> targets;
    return targets;
}

} // namespace beamup::fuzz
