#pragma once

#include "worst_inputs.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>

namespace beamup::fuzz {

// An input whose running time must grow no faster than its size: `make` builds it at a size.
struct GrowthCase {
    QString name;
    std::function<QByteArray(qsizetype size)> make;
    // The smaller of the two sizes measured; the larger is ten times this. Unless set, a tenth of
    // the target's largest input, at most 100 KiB. A case may measure past the largest input:
    // a cost that grows faster than the input shows more plainly there.
    qsizetype size = 0;
    // Sets up what the input meets, untimed, and gives the reader to time; without it the
    // target's own run is timed.
    std::function<std::function<void(QByteArrayView)>(QByteArrayView input)> prepare{};
    // What the input may cost at most; every case has one, or fails.
    Budget budget{};
};

// One reader of outside input, fed any bytes. It must come back, whatever the bytes: a crash,
// a sanitizer report or a hang is a fault of the reader.
struct FuzzTarget {
    QString name;
    std::function<void(QByteArrayView input)> run;
    // Seeds built from the tests' own fixtures, besides the files in the seed folder.
    std::function<QList<QByteArray>()> seeds = [] { return QList<QByteArray>{}; };
    // Inputs known to cost the most per byte; the growth check runs them besides repeated seeds.
    QList<GrowthCase> growth{};
    // Inputs longer than this are cut: the reader takes no more from the outside.
    qsizetype maxInput = kLargestInput;
    // What the run may cost over an input of `maxInput` bytes: the budget of the driver's own
    // growth case, the largest seed over and over. A target without one fails that case.
    std::chrono::microseconds aim{};
};

// Every target of the program, each registered by a file of targets/ named after it.
[[nodiscard]] QList<FuzzTarget> &fuzzTargets();

struct FuzzRegistration {
    explicit FuzzRegistration(FuzzTarget target) { fuzzTargets().append(std::move(target)); }
};

} // namespace beamup::fuzz
