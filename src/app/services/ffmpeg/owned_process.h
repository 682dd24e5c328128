#pragma once

#include <QProcess>

namespace beamup {

// Kills `process` if its program still runs and collects it, holding the thread for a moment at
// most: for an owner that is going away and takes its program with it.
void endAtOnce(QProcess &process);

// A QProcess whose program goes with it: destroyed while the program runs (with its owner, the
// preview, the meter, or the application for a one-shot job), it ends it at once, as QProcess
// itself would, but without QProcess's complaint on standard error.
class OwnedProcess : public QProcess {
public:
    using QProcess::QProcess;
    ~OwnedProcess() override;
};

} // namespace beamup
