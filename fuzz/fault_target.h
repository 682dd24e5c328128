#pragma once

#include "fuzz_target.h"

namespace beamup::fuzz {

// A target that fails on purpose, for the test of the driver: "abort" aborts, "exit" ends the
// process as a sanitizer does after its report, "overflow" overflows a signed number (UBSan),
// "overrun" reads past a heap block (AddressSanitizer), "hang" never comes back, "slow" comes
// back after 20 ms; anything else comes back at once. Its one growth case is "slow" at any size,
// with a budget of a microsecond.
[[nodiscard]] const FuzzTarget &faultTarget();

} // namespace beamup::fuzz
