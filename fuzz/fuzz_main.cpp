// The fuzzing driver: each target of targets/ is one reader of outside input.
//
//   beamup_fuzz list                           the targets' names
//   beamup_fuzz replay <target>                each seed and saved crasher once (CTest runs this)
//   beamup_fuzz run <target> <seconds> <corpus folder>
//                                              mutated inputs for that long
//   beamup_fuzz growth <target>                inputs at two sizes, ten times apart: fails when the
//                                              time grows more than 30 times
//
// The target `fault`, left out of the list, fails on purpose: the driver's test runs it.
//
// Seeds and crashers are read from the fuzz/ folder of the source tree (BEAMUP_FUZZ_DIR moves it).
// Reports go to the standard error; the program's own log lines are dropped.

#include "fault_target.h"
#include "fuzz_driver.h"
#include "fuzz_target.h"
#include "input_watch.h"

#include <QGuiApplication>
#include <QDir>

#include <algorithm>
#include <optional>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace beamup;
using namespace beamup::fuzz;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: beamup_fuzz list | replay <target> | run <target> <seconds> <corpus folder> | "
                         "growth <target>\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    if (args.isEmpty())
        return usage();
    if (args[0] == u"list") {
        for (const FuzzTarget &target : std::as_const(fuzzTargets()))
            std::printf("%s\n", qPrintable(target.name));
        return 0;
    }
    if (args.size() < 2)
        return usage();
    const auto found = std::ranges::find(fuzzTargets(), args[1], &FuzzTarget::name);
    const FuzzTarget *target = args[1] == faultTarget().name ? &faultTarget()
                               : found != fuzzTargets().end() ? &*found
                                                              : nullptr;
    if (!target) {
        std::fprintf(stderr, "fuzz: no target %s\n", qPrintable(args[1]));
        return 2;
    }
    // Whatever ends the driver while an input runs, the watcher outside it keeps the input.
    if (const std::optional<int> code = InputWatch::watchChild(target->maxInput))
        return *code;

    qputenv("BEAMUP_UNDER_TEST", "1");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The tests' support the targets share takes the application for a graphical one.
    QGuiApplication app(argc, argv);
    // The program's log writes every line to the standard output.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    const QString folder = qEnvironmentVariable("BEAMUP_FUZZ_DIR", QStringLiteral(BEAMUP_FUZZ_DIR));
    FuzzDriver driver(*target, QDir(folder));
    if (args[0] == u"replay")
        return driver.replay();
    if (args[0] == u"growth")
        return driver.growth();
    if (args[0] == u"run" && args.size() == 4)
        return driver.run(std::chrono::seconds(args[2].toInt()), args[3]);
    return usage();
}
