/*
 * Drives one target in three modes. Replay runs each seed and crasher once. Run grows a corpus by
 * mutating inputs and keeping those that reach new coverage. Growth times cases at two sizes and
 * at their budget size. Every input is announced to InputWatch before it runs and reported done
 * after deferred deletes are flushed, so the watching process can name or keep an input that never
 * comes back. A failing run returns nothing here: the process ends and the watcher reports.
 */
#include "fuzz_driver.h"

#include "coverage_map.h"
#include "guarded_input.h"
#include "input_watch.h"
#include "mutator.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>

#include <malloc.h>

namespace beamup::fuzz {

namespace {

// Sorted by name so the replay order is the same each time; files that can't be opened are
// skipped, and a missing folder gives an empty list.
QList<QByteArray> filesIn(const QDir &dir)
{
    QList<QByteArray> inputs;
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            inputs.append(file.readAll());
    }
    return inputs;
}

// The input `size` bytes long made of `seed` over and over.
QByteArray repeated(const QByteArray &seed, qsizetype size)
{
    QByteArray out;
    out.reserve(size);
    // For example, seed "abc" at size 7 gives "abcabca": the last copy is cut to what is left.
    while (out.size() < size)
        out += seed.left(size - out.size());
    return out;
}

} // namespace

FuzzDriver::FuzzDriver(const FuzzTarget &target, const QDir &folder)
    : _target(target)
    , _folder(folder)
{
}

QList<QByteArray> FuzzDriver::_seeds() const
{
    // The target's built-in seeds come first, then the files of seeds/<target>.
    return _target.seeds() + filesIn(QDir(_folder.filePath(QStringLiteral("seeds/") + _target.name)));
}

QList<QByteArray> FuzzDriver::_crashers() const
{
    return filesIn(QDir(_folder.filePath(QStringLiteral("crashers/") + _target.name)));
}

void FuzzDriver::_runOne(const QByteArray &input, const QString &name)
{
    // Nothing after it may be read (a QByteArray ends in a zero byte that would hide such a read).
    const GuardedInput guarded(QByteArrayView(input).first(std::min(input.size(), _target.maxInput)));
    const QByteArrayView taken = guarded.view();
    // Announced before the run, so a crash inside it is laid to this input.
    InputWatch::running(taken, name.toUtf8());
    // Cleared just before the run, so that tookNew afterwards judges only this input's edges.
    CoverageMap::clear();
    _target.run(taken);
    // Deletes the objects the run left to deleteLater before it is reported done, so a failure in
    // their teardown still counts against this input.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    InputWatch::done();
}

int FuzzDriver::replay()
{
    const QList<QByteArray> seeds = _seeds();
    const QList<QByteArray> crashers = _crashers();
    // A target with no seeds at all fails rather than passing having run nothing.
    if (seeds.isEmpty()) {
        std::fprintf(stderr, "fuzz: %s has no seeds\n", qPrintable(_target.name));
        return 1;
    }
    for (qsizetype i = 0; i < seeds.size(); ++i)
        _runOne(seeds[i], QStringLiteral("seed %1 of %2").arg(i + 1).arg(_target.name));
    for (qsizetype i = 0; i < crashers.size(); ++i)
        _runOne(crashers[i], QStringLiteral("crasher %1 of %2").arg(i + 1).arg(_target.name));
    std::fprintf(stderr, "fuzz: %s: %lld seeds and %lld crashers ran clean\n", qPrintable(_target.name),
                 qint64(seeds.size()), qint64(crashers.size()));
    return 0;
}

int FuzzDriver::run(std::chrono::seconds duration, const QString &corpusFolder)
{
    // Only this mode tells a folder, so an unnamed input that fails here is saved, while replay's
    // named inputs are only reported.
    InputWatch::keepIn(_folder.filePath(QStringLiteral("crashers/") + _target.name));
    const QDir corpusDir(corpusFolder);
    QDir().mkpath(corpusFolder);
    QList<QByteArray> corpus;
    // Each starting input runs once so that its edges count as known; otherwise the first
    // mutations would be kept for edges the starting inputs already take. Every starting input
    // joins the corpus, cut to maxInput.
    for (const QByteArray &input : _seeds() + _crashers() + filesIn(corpusDir)) {
        _runOne(input);
        (void)CoverageMap::tookNew();
        corpus.append(input.left(_target.maxInput));
    }
    // Leaves one empty input, so the pick of a parent below always has something to choose.
    if (corpus.isEmpty())
        corpus.append(QByteArray());

    // Seeded from the system's randomness, so each run mutates differently.
    Mutator mutator(QRandomGenerator::system()->generate64());
    QElapsedTimer clock;
    clock.start();
    qint64 runs = 0;
    qint64 reported = 0;
    const qint64 limit = std::chrono::milliseconds(duration).count();
    while (clock.elapsed() < limit) {
        const QByteArray &parent = corpus[qsizetype(mutator.below(quint64(corpus.size())))];
        const QByteArray input = mutator.mutate(parent, corpus, _target.maxInput);
        _runOne(input);
        ++runs;
        // The file is named by the first 16 hex digits of the input's SHA-1, so writing the same
        // input again overwrites the one file.
        if (CoverageMap::tookNew()) {
            corpus.append(input);
            QFile file(corpusDir.filePath(
                QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Sha1).toHex().left(16))));
            if (file.open(QIODevice::WriteOnly))
                file.write(input);
        }
        // A progress line about every 10 seconds.
        if (clock.elapsed() - reported >= 10'000) {
            reported = clock.elapsed();
            std::fprintf(stderr, "fuzz: %s: %lld inputs, corpus %lld\n", qPrintable(_target.name), runs,
                         qint64(corpus.size()));
        }
    }
    std::fprintf(stderr, "fuzz: %s: %lld inputs in %lld s ran clean (%s), corpus %lld\n", qPrintable(_target.name),
                 runs, qint64(duration.count()), CoverageMap::available() ? "guided by coverage" : "blind",
                 qint64(corpus.size()));
    return 0;
}

// Returns the fastest run, since slower ones mostly come from other load on the machine.
double FuzzDriver::_bestTime(const GrowthCase &growth, const QByteArray &input, double stopAbove) const
{
    const QByteArray name = QStringLiteral("%1 of %2 at %3 B").arg(growth.name, _target.name).arg(input.size()).toUtf8();
    double best = 1e9;
    double total = 0;
    // At least 5 runs and at most 30, ending after 5 once the runs together took half a second. A
    // 1 ms input runs 30 times, and a 100 ms input runs 5 times.
    for (int i = 0; i < 30 && (i < 5 || total < 0.5); ++i) {
        // prepare is called afresh before every run and stays outside the timed part.
        const std::function<void(QByteArrayView)> reader = growth.prepare ? growth.prepare(input) : _target.run;
        InputWatch::running(input, name);
        QElapsedTimer clock;
        clock.start();
        reader(input);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        InputWatch::done();
        best = std::min(best, seconds);
        total += seconds;
        // A run already over stopAbove ends the measuring, so a slow input isn't run 5 times to
        // prove it slow.
        if (seconds > stopAbove)
            break;
    }
    return best;
}

int FuzzDriver::growth()
{
    // Memory freed stays with the process: otherwise the larger inputs alone would pay for the
    // system's handing out fresh pages on every run, and that cost grows with the size unevenly.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    QList<GrowthCase> cases = _target.growth;
    QList<QByteArray> seeds = _seeds();
    if (!seeds.isEmpty()) {
        // The longest seed, as the pattern most likely to reach deep into the reader.
        const QByteArray largest = *std::ranges::max_element(seeds, {}, [](const QByteArray &seed) { return seed.size(); });
        // Added only when the largest seed has bytes, since repeated needs some to fill a size.
        if (!largest.isEmpty())
            cases.append({.name = QStringLiteral("largest seed over and over"),
                          .make = [largest](qsizetype size) { return repeated(largest, size); },
                          .budget = Budget{.size = _target.maxInput, .aim = _target.aim}});
    }
    int failed = 0;
    for (const GrowthCase &growth : std::as_const(cases)) {
        // A case with no positive size or aim fails at once and is not timed.
        if (growth.budget.size <= 0 || growth.budget.aim <= std::chrono::microseconds::zero()) {
            std::fprintf(stderr, "budget: %s, %s: none  FAILED\n", qPrintable(_target.name), qPrintable(growth.name));
            ++failed;
            continue;
        }
        // For example, a maxInput of 1 MiB gives min(102400, 104857) = 102400 bytes, and a
        // maxInput of 50 gives 5. The lower limit is 1 byte.
        const qsizetype small = growth.size > 0 ? growth.size
                                                : std::max<qsizetype>(1, std::min<qsizetype>(100 * 1024, _target.maxInput / 10));
        const QByteArray smallInput = growth.make(small);
        const QByteArray largeInput = growth.make(small * 10);
        // A busy machine can slow one measurement several times over; a reader whose cost grows
        // too fast is over its aim in every one, so a case fails only when all kMeasurements are.
        double smallTime = 0;
        double largeTime = 0;
        double ratio = 0;
        // Measured again only while over the limit, up to kMeasurements times.
        for (int i = 0; i < kMeasurements && (i == 0 || ratio > kGrowthLimit); ++i) {
            smallTime = _bestTime(growth, smallInput, 1e9);
            // Timing of the large input stops at 1 s, or at twice what the allowed ratio would
            // give: a small time of 0.1 s allows up to 6 s.
            largeTime = _bestTime(growth, largeInput, std::max(1.0, smallTime * kGrowthLimit * 2));
            // The floor keeps a small time that measured 0 from dividing by zero.
            ratio = largeTime / std::max(smallTime, 1e-9);
        }
        const bool ok = ratio <= kGrowthLimit;
        std::fprintf(stderr, "growth: %s, %s: %lld B %.3f ms, %lld B %.3f ms: x%.1f (aim: at most x%.0f)%s\n",
                     qPrintable(_target.name), qPrintable(growth.name), qint64(smallInput.size()), smallTime * 1e3,
                     qint64(largeInput.size()), largeTime * 1e3, ratio, kGrowthLimit, ok ? "" : "  FAILED");
        failed += ok ? 0 : 1;
        const QByteArray worst = growth.make(growth.budget.size);
        // The aim in seconds, scaled for this build: an aim of 1000 µs under AddressSanitizer
        // becomes 10 ms.
        const double budget = std::chrono::duration<double>(growth.budget.aim).count() * kSlowdown;
        double worstTime = 0;
        for (int i = 0; i < kMeasurements && (i == 0 || worstTime > budget); ++i)
            worstTime = _bestTime(growth, worst, budget * 2);
        const bool within = worstTime <= budget;
        std::fprintf(stderr, "budget: %s, %s: %lld B %.3f ms (budget: at most %.3f ms)%s\n", qPrintable(_target.name),
                     qPrintable(growth.name), qint64(worst.size()), worstTime * 1e3, budget * 1e3,
                     within ? "" : "  FAILED");
        failed += within ? 0 : 1;
    }
    // Exits with 1 when any check failed, after all cases have been reported.
    return failed ? 1 : 0;
}

} // namespace beamup::fuzz
