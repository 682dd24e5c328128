#pragma once

// The graphics both overlay benchmarks draw: a storm chaser on the road with everything on.

#include "models/overlay_data.h"
#include "models/overlay_style.h"

#include <QImage>

namespace beamup::bench {

// The style of `layout` with everything on: name, both place texts, speed, clock with seconds,
// date and zone, time on air and a ticker message.
[[nodiscard]] OverlayStyle everythingOn(OverlayLayout layout);
// A moment on the road at second `second` of the minute: a fix with speed and heading, a place
// and three alerts.
[[nodiscard]] OverlayData onTheRoad(int second = 9);
// A 600 × 300 logo with detail in it, as a decoded photo-like logo would be.
[[nodiscard]] QImage logo();

} // namespace beamup::bench
