#pragma once

#include "fuzz_target.h"

namespace beamup::fuzz {

// A target that fails on purpose, for the test of the driver: "abort" aborts, "exit" ends the
// process as a sanitizer does after its report, "overflow" overflows a signed number (UBSan),
// "overrun" reads past a heap block (AddressSanitizer), "hang" never comes back; anything else
// comes back at once.
[[nodiscard]] const FuzzTarget &faultTarget();

} // namespace beamup::fuzz
