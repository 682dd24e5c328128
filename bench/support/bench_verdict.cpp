/*
 * Keeps the verdict of one bench run: `figure` and `unmeasured` collect what went unmeasured,
 * `atMost` counts aims and collects the missed ones, and `end` prints one summary line with the
 * machine load read at construction and again at the end. The exit code depends only on the
 * unmeasured list.
 */
#include "bench_verdict.h"

#include <QFile>

#include <cmath>
#include <cstring>

namespace beamup::bench {

namespace {

// The load averages over 1, 5 and 15 minutes.
QString machineLoad()
{
    QFile load(QStringLiteral("/proc/loadavg"));
    if (!load.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    // Keeps the first three space-separated fields, so "0.52 0.40 0.31 1/523 4100" gives "0.52
    // 0.40 0.31".
    return QString::fromLatin1(load.readAll()).section(QLatin1Char(' '), 0, 2);
}

} // namespace

bool smokeRun(int &argc, char **argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--smoke") != 0)
        return false;
    // The last pass copies argv[argc], the terminating null, so argv stays null-terminated; {prog,
    // "--smoke", "7"} with argc 3 becomes {prog, "7", null} with argc 2.
    for (int i = 1; i < argc; ++i)
        argv[i] = argv[i + 1];
    --argc;
    return true;
}

BenchVerdict::BenchVerdict(FILE *out) : _out(out), _loadAtStart(machineLoad()) {}

double BenchVerdict::figure(const QString &what, double value)
{
    // Zero and negatives count as unmeasured, such as the -1 a start prints for a frame it never
    // reached; NaN and infinity fail isfinite. The value is returned either way.
    if (!std::isfinite(value) || value <= 0)
        unmeasured(QStringLiteral("%1 is %2").arg(what).arg(value));
    return value;
}

void BenchVerdict::unmeasured(const QString &what)
{
    std::fprintf(stderr, "not measured: %s\n", qPrintable(what));
    _unmeasured << what;
}

bool BenchVerdict::atMost(const QString &what, double value, double aim)
{
    ++_aims;
    if (value <= aim)
        return true;
    _missed << QStringLiteral("%1 (%2, aim %3)").arg(what).arg(value, 0, 'g', 3).arg(aim, 0, 'g', 3);
    return false;
}

int BenchVerdict::end() const
{
    QString aims;
    if (_aims == 0)
        aims = QStringLiteral("no aims");
    else if (_missed.isEmpty())
        aims = QStringLiteral("all %1 aims reached").arg(_aims);
    else
        aims = QStringLiteral("%1 of %2 aims NOT reached: %3").arg(_missed.size()).arg(_aims).arg(_missed.join(QStringLiteral("; ")));
    const QString measured = _unmeasured.isEmpty()
        ? QStringLiteral("every figure measured")
        : QStringLiteral("NOT MEASURED: %1").arg(_unmeasured.join(QStringLiteral("; ")));
    std::fprintf(_out, "\nsummary: %s; %s (machine load over 1, 5, 15 min: %s at the start, %s at the end)\n",
                 qPrintable(aims), qPrintable(measured), qPrintable(_loadAtStart), qPrintable(machineLoad()));
    std::fflush(_out);
    // Missed aims never change the exit code.
    return _unmeasured.isEmpty() ? 0 : 1;
}

} // namespace beamup::bench
