/*
 * Gives the driver's test a target whose run fails one chosen way for each exact input string, so
 * that every way a run can end is seen to be caught, named or kept. Its growth cases exercise the
 * budget check. "slow" costs 20 ms against a microsecond, and "unbudgeted" leaves its budget
 * unset.
 */
#include "fault_target.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <thread>

namespace beamup::fuzz {

namespace {

void run(QByteArrayView input)
{
    if (input == "abort")
        std::abort();
    if (input == "exit")
        std::_Exit(1);
    if (input == "overflow") {
        volatile int largest = INT_MAX;
        volatile int sum = largest + int(input.size());
        (void)sum;
    }
    if (input == "overrun") {
        const auto bytes = std::make_unique<char[]>(size_t(input.size()));
        // Reads the element at index size of a block only size elements long.
        volatile char past = bytes[size_t(input.size())];
        (void)past;
    }
    if (input == "past") {
        volatile char past = input.data()[input.size()];
        (void)past;
    }
    // Loops for good on "hang", so only the watcher's time limit can end it.
    while (input == "hang")
        std::this_thread::sleep_for(std::chrono::seconds(1));
    if (input.startsWith("slow"))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

} // namespace

const FuzzTarget &faultTarget()
{
    // Built once and kept for the program's life, since the driver holds a reference to it.
    static const FuzzTarget target{
        .name = QStringLiteral("fault"),
        .run = run,
        .growth = {{.name = QStringLiteral("slow"),
                    .make = [](qsizetype) { return QByteArray("slow"); },
                    .budget = Budget{.size = 4, .aim = std::chrono::microseconds(1)}},
                   {.name = QStringLiteral("unbudgeted"), .make = [](qsizetype) { return QByteArray("fine"); }}},
        .aim = std::chrono::microseconds(1)};
    return target;
}

} // namespace beamup::fuzz
