#pragma once

#include <cstddef>

namespace beamup::test {

// What this thread does on the heap while a count lives: every byte it allocates, and the most it
// holds at once beyond what it held as the count began. The test program that links this counts
// through its own operator new and delete, which go to malloc; counts don't nest.
class HeapCount {
public:
    HeapCount();
    ~HeapCount();
    HeapCount(const HeapCount &) = delete;
    HeapCount &operator=(const HeapCount &) = delete;

    // The bytes allocated so far, as the allocator gave them.
    [[nodiscard]] std::size_t allocated() const;
    // The most held at once so far.
    [[nodiscard]] std::size_t peak() const;
};

} // namespace beamup::test
