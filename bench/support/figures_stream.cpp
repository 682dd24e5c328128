/*
 * Duplicates the original standard output, then points stdout at BENCH_LOG or /dev/null and
 * returns the duplicate as a line-buffered stream, built once by the static.
 */
#include "figures_stream.h"

#include <cstdlib>

#include <unistd.h>

namespace beamup::bench {

FILE *figuresStream()
{
    static FILE *const stream = [] {
        const int figures = dup(STDOUT_FILENO);
        const char *log = std::getenv("BENCH_LOG");
        if (!std::freopen(log && *log ? log : "/dev/null", "w", stdout))
            std::perror("the log goes on to the figures");
        FILE *kept = fdopen(figures, "w");
        std::setvbuf(kept, nullptr, _IOLBF, 0);
        return kept;
    }();
    return stream;
}

} // namespace beamup::bench
