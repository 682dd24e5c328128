#pragma once

#include <QString>

namespace beamup {

// The program that runs the send queues of a broadcast's destinations (src/sendqueue).
class SendQueueProgram {
public:
    // Where it is: beside the running program, as it is installed, else where it was built.
    [[nodiscard]] static QString path();
};

} // namespace beamup
