#pragma once

#include <cstdio>

namespace beamup::bench {

// The stream a bench prints its figures to: standard output as the bench was given it, while the
// application's log, which writes every line to standard output, goes nowhere, or to the file
// named in BENCH_LOG (its time stamps show where the time goes). The first call makes the switch.
[[nodiscard]] FILE *figuresStream();

} // namespace beamup::bench
