/*
 * Maps enough whole pages for the input plus one more, and makes that last page unreadable. The
 * input is copied to end exactly where the unreadable page begins. The destructor unmaps the whole
 * range.
 */
#include "guarded_input.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

namespace beamup::fuzz {

GuardedInput::GuardedInput(QByteArrayView input)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, 5000 bytes round up to 8192, the mapping is 12288 bytes and the copy
    // starts at 3192. An empty input gets only the guard page.
    const size_t readable = (size_t(input.size()) + page - 1) / page * page;
    _length = readable + page;
    void *pages = mmap(nullptr, _length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Aborts rather than running without the guard, which would let reads past the end go unseen.
    if (pages == MAP_FAILED || mprotect(static_cast<char *>(pages) + readable, page, PROT_NONE) != 0) {
        std::perror("fuzz: guarded input");
        std::abort();
    }
    _pages = static_cast<char *>(pages);
    char *start = _pages + readable - size_t(input.size());
    std::copy_n(input.data(), input.size(), start);
    _view = QByteArrayView(start, input.size());
}

GuardedInput::~GuardedInput() { munmap(_pages, _length); }

} // namespace beamup::fuzz
