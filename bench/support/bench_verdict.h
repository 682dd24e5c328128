#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

namespace beamup::bench {

// Whether a bench runs as a smoke run: "--smoke" as its first argument, which is then taken out
// of the arguments. A smoke run measures everything once and briefly, to show that the bench
// still measures something; its figures say nothing of the aims.
[[nodiscard]] bool smokeRun(int &argc, char **argv);

// What a run of a bench came to: the figures it must have measured, each checked for being one
// (finite and above zero), what it needed and didn't get (a process that stopped early, a picture
// that never came), and the aims it sets, each reached or not. `end` prints the summary line and
// gives the exit code: a failure when anything went unmeasured, never for a missed aim, which
// the summary names (the aims are judged by hand, on a quiet machine). The summary gives the
// machine's load at the run's start and end too, for how far its figures can be trusted.
class BenchVerdict {
public:
    explicit BenchVerdict(FILE *out = stdout);

    // `value`, which must be a measured figure; given back.
    double figure(const QString &what, double value);
    // Something the run needed and didn't get; said at once too.
    void unmeasured(const QString &what);
    // The aim that `value` be at most `aim`: whether it was reached.
    bool atMost(const QString &what, double value, double aim);

    // Prints the summary line; 1 when anything went unmeasured, else 0.
    [[nodiscard]] int end() const;

private:
    FILE *_out;
    QString _loadAtStart;
    int _aims = 0;
    QStringList _missed;
    QStringList _unmeasured;
};

} // namespace beamup::bench
