#pragma once

#include "fuzz_target.h"

namespace beamup::fuzz {

// A target that fails on purpose, for the test of the driver: "abort" aborts, "exit" ends the
// process as a sanitizer does after its report, "overflow" overflows a signed number (UBSan),
// "overrun" reads past a heap block (AddressSanitizer), "past" reads the byte after the input
// (which the driver lets no reader touch), "hang" never comes back, an input that begins "slow"
// comes back after 20 ms; anything else comes back at once. Its growth cases are "slow" at any
// size, with a budget of a microsecond, and "unbudgeted", which has none; its largest input may
// cost a microsecond too.
[[nodiscard]] const FuzzTarget &faultTarget();

} // namespace beamup::fuzz
