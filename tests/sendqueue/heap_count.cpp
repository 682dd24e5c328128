/*
 * Replaces the program's global operator new and delete with ones that go to malloc and free.
 * While a HeapCount lives on the calling thread, they also tally what that thread allocates. The
 * tally is one thread_local Counts: a HeapCount's constructor resets it and turns it on, its
 * destructor turns it off, and its accessors read it.
 */
#include "heap_count.h"

#include <cstdlib>
#include <new>

#include <malloc.h>

namespace {

struct Counts {
    bool on = false;
    std::size_t allocated = 0;
    // Held now and at most, beyond what was held as the count began: what is freed of that
    // takes "now" below zero.
    long long held = 0;
    long long peak = 0;
};

// There is one per thread, so allocations made by other threads never reach a count.
thread_local Counts counts;

void *allocate(std::size_t size)
{
    // Asking malloc for at least one byte means a null result can only mean failure.
    void *memory = std::malloc(size == 0 ? 1 : size);
    if (!memory)
        throw std::bad_alloc();
    if (counts.on) {
        // The usable size can exceed what was asked for. release subtracts the same measure, so a
        // block allocated and freed within a count leaves held where it was.
        const std::size_t usable = malloc_usable_size(memory);
        counts.allocated += usable;
        counts.held += static_cast<long long>(usable);
        if (counts.held > counts.peak)
            counts.peak = counts.held;
    }
    return memory;
}

void release(void *memory)
{
    if (!memory)
        return;
    if (counts.on)
        counts.held -= static_cast<long long>(malloc_usable_size(memory));
    std::free(memory);
}

} // namespace

void *operator new(std::size_t size) { return allocate(size); }
void *operator new[](std::size_t size) { return allocate(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept { return operator new(size, tag); }
void operator delete(void *memory) noexcept { release(memory); }
void operator delete[](void *memory) noexcept { release(memory); }
void operator delete(void *memory, std::size_t) noexcept { release(memory); }
void operator delete[](void *memory, std::size_t) noexcept { release(memory); }
void operator delete(void *memory, const std::nothrow_t &) noexcept { release(memory); }
void operator delete[](void *memory, const std::nothrow_t &) noexcept { release(memory); }

namespace beamup::test {

HeapCount::HeapCount() { counts = Counts{.on = true}; }

HeapCount::~HeapCount() { counts.on = false; }

std::size_t HeapCount::allocated() const { return counts.allocated; }

std::size_t HeapCount::peak() const { return static_cast<std::size_t>(counts.peak); }

} // namespace beamup::test
