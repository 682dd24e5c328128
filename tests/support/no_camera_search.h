#pragma once

#include "state/app_controller.h"

namespace beamup::test {

// A camera search for tests that don't look at it: it never finds a moved camera nor a MAC, and
// touches no network.
inline AppController::CameraSearch noCameraSearch()
{
    return {
        .relocate = [](NetworkCamera, std::optional<QString>,
                       AppController::CameraSearch::Probe, QObject *) -> QCoro::Task<std::optional<NetworkCamera>> {
            co_return std::nullopt;
        },
        .macOf = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
    };
}

} // namespace beamup::test
