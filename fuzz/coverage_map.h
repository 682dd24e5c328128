#pragma once

namespace beamup::fuzz {

// The edges of the library's code that inputs have taken, when the library was built with
// -fsanitize-coverage=trace-pc (scripts/fuzz does); otherwise nothing is known and the driver
// mutates blind.
class CoverageMap {
public:
    [[nodiscard]] static bool available();
    // Forgets the edges the last input took.
    static void clear();
    // Whether the last input took an edge, or an edge a number of times, that no input took
    // before; what it took counts as known from now on.
    [[nodiscard]] static bool tookNew();
};

} // namespace beamup::fuzz
