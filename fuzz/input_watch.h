#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace beamup::fuzz {

// Watches the driver from a process of its own, so that whatever ends it while an input runs —
// a sanitizer's report, a signal, an exit — the input is still known. The driver tells each input
// it starts; the watcher names it when the run fails, ends a run that takes too long or swells
// the process, and keeps inputs that have no name of their own (mutated ones) as
// crashers/<target>/<kind>-<hash> when told a folder.
class InputWatch {
public:
    // Forks. Answers nothing in the child, which goes on to run the driver and tells inputs of up
    // to `maxInput` bytes; in the parent, once the child has ended, the exit code to end with:
    // the child's own, or a failure when an input did not come back.
    [[nodiscard]] static std::optional<int> watchChild(qsizetype maxInput);

    // Where inputs without a name are kept when they fail; none are kept before this is told.
    static void keepIn(const QString &crashers);
    // `input` runs now; `name` says which seed, crasher or case it is, or is empty for a mutated
    // input.
    static void running(QByteArrayView input, QByteArrayView name = {});
    // The input came back.
    static void done();
};

} // namespace beamup::fuzz
