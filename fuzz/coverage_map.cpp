/*
 * Keeps one saturating hit counter per edge slot, filled by the instrumentation hook at the bottom
 * while an input runs. The driver calls clear before each input and tookNew after it. tookNew
 * folds each nonzero counter into a one-bit class and records the classes each slot has shown, so
 * the map of known classes only ever grows. The counters are global, while the previous place is
 * kept per thread.
 */
#include "coverage_map.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

namespace beamup::fuzz {

namespace {

constexpr std::size_t kSize = 1 << 16;
std::array<std::uint8_t, kSize> g_hits{};
// Per slot, the hit-count classes seen so far (1, 2, 3, 4-7, 8-15, 16-31, 32-127, 128+).
std::array<std::uint8_t, kSize> g_known{};
thread_local std::uintptr_t g_previous = 0;
std::atomic_bool g_called{false};

// Gives each class its own bit so classes can be OR-ed together: 3 gives 4, 5 has bit_width 3 and
// gives 8, 20 has bit_width 5 and gives 32.
std::uint8_t countClass(std::uint8_t hits)
{
    if (hits == 0)
        return 0;
    if (hits < 4)
        return std::uint8_t(1u << (hits - 1));
    if (hits < 32)
        return std::uint8_t(1u << (std::bit_width(unsigned(hits)))); // 4-7: 8, 8-15: 16, 16-31: 32
    return hits < 128 ? 64 : 128;
}

} // namespace

bool CoverageMap::available() { return g_called.load(std::memory_order_relaxed); }

void CoverageMap::clear() { g_hits.fill(0); }

bool CoverageMap::tookNew()
{
    bool found = false;
    for (std::size_t i = 0; i < kSize; ++i) {
        if (!g_hits[i])
            continue;
        const std::uint8_t seen = countClass(g_hits[i]);
        // Only a class whose bit is not yet known counts, so a slot hit 5 times after one hit 6
        // times adds nothing.
        if (seen & ~g_known[i]) {
            g_known[i] |= seen;
            found = true;
        }
    }
    return found;
}

} // namespace beamup::fuzz

// Called by the instrumented library at every edge: the pair of this place and the one before
// names the edge.
extern "C" void __sanitizer_cov_trace_pc()
{
    using namespace beamup::fuzz;
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    // The modulo folds any pair of places into the 65536 slots.
    std::uint8_t &hits = g_hits[(pc ^ g_previous) % kSize];
    // Stops at 255 so that a 256th hit doesn't wrap the count back to zero.
    if (hits != 255)
        ++hits;
    // The shift makes the edge from A to B differ from B to A, and keeps a place that follows
    // itself from always landing in slot 0.
    g_previous = pc >> 1;
    if (!g_called.load(std::memory_order_relaxed))
        g_called.store(true, std::memory_order_relaxed);
}
