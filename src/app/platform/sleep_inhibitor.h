#pragma once

#include "core/app_error.h"

#include <functional>

namespace beamup {

// Asks the system to keep the PC and its display awake. Both calls return at once; the system's
// answers come later and are never waited for, so a service that hangs blocks nothing.
class SleepInhibitor {
public:
    // Told, once per request, when nothing at all would keep the PC awake, with the reasons.
    using Refused = std::function<void(const AppError &)>;

    virtual ~SleepInhibitor() = default;

    // Asks for the PC and the display to stay awake until `uninhibit`.
    virtual void inhibit(Refused refused) = 0;
    // Withdraws the request, also the parts of it that have not been answered yet.
    virtual void uninhibit() = 0;
};

} // namespace beamup
