#pragma once

#include "fuzz_target.h"

#include <QDir>
#include <QList>
#include <QString>

#include <chrono>

namespace beamup::fuzz {

// Runs one target: over its seeds and saved crashers, mutating them for a while, or timing its
// costliest inputs at two sizes. Every mode answers a process exit code: 0 when all went well.
class FuzzDriver {
public:
    // `folder` is the fuzz/ folder of the source tree: seeds/<target>/ and crashers/<target>/.
    FuzzDriver(const FuzzTarget &target, const QDir &folder);

    // Each seed and saved crasher once.
    [[nodiscard]] int replay();
    // Mutated inputs for `duration`; inputs that take new paths are kept in `corpus` (a folder,
    // read first when it exists), an input that crashes, hangs or swells is saved to crashers/.
    [[nodiscard]] int run(std::chrono::seconds duration, const QString &corpus);
    // Fails when an input ten times larger takes more than `kGrowthLimit` times as long, or a
    // worst input takes longer than its budget, in each of `kMeasurements` measurements; fails a
    // case that has no budget.
    [[nodiscard]] int growth();

    static constexpr double kGrowthLimit = 30;
    // How many times a growth case or a worst input over its aim is measured before it fails.
    static constexpr int kMeasurements = 3;
#if defined(__SANITIZE_ADDRESS__)
    // How many times slower than a release build this build runs the readers: the sanitizers
    // check every access and the coverage counts every edge.
    static constexpr double kSlowdown = 10;
#else
    static constexpr double kSlowdown = 1;
#endif

private:
    [[nodiscard]] QList<QByteArray> _seeds() const;
    [[nodiscard]] QList<QByteArray> _crashers() const;
    void _runOne(const QByteArray &input, const QString &name = {});
    // The shortest of some runs of `input`, in seconds; `stopAbove` ends the runs early once one
    // took longer.
    [[nodiscard]] double _bestTime(const GrowthCase &growth, const QByteArray &input, double stopAbove) const;

    const FuzzTarget &_target;
    QDir _folder;
};

} // namespace beamup::fuzz
