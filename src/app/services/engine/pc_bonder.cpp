#include "services/engine/pc_bonder.h"

namespace beamup {

QCoro::Task<std::unique_ptr<PcBonder>> PcBonder::start(QString host, int port, LogLine log)
{
    Q_UNUSED(host);
    Q_UNUSED(port);
    // This build has no bonding worker yet: a bonded upload can't start.
    log(QStringLiteral("bonding: could not start: no bonding sender in this build"));
    co_return std::unique_ptr<PcBonder>();
}

} // namespace beamup
