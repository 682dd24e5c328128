#pragma once

#include <compare>

namespace beamup {

// A camera's focus and zoom controls. No camera offers them on this platform, so no value is ever
// made: the engine always answers that the camera has none.
struct CameraControls {
    friend bool operator==(const CameraControls &, const CameraControls &) = default;
    // Qt's meta-type system wants an order for the values it carries in signals and properties.
    friend std::strong_ordering operator<=>(const CameraControls &, const CameraControls &) = default;
};

} // namespace beamup
