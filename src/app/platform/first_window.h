#pragma once

// The rectangle the main window is first created with, before start-up sizes and centres it:
// origin (10, 10) and 1280 × 720 logical pixels, in the pixels of a display of `dpi` dots per inch
// (96 dots per inch is one pixel per logical pixel), each value truncated toward zero.
// Plain C++: the Windows host's own code uses it too.

namespace beamup {

struct FirstWindow {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend constexpr bool operator==(const FirstWindow &, const FirstWindow &) = default;
};

inline constexpr double kBaseDpi = 96.0;
inline constexpr FirstWindow kFirstWindowLogical{10, 10, 1280, 720};

[[nodiscard]] constexpr FirstWindow firstWindowAt(double dpi)
{
    const double scale = dpi / kBaseDpi;
    const FirstWindow &w = kFirstWindowLogical;
    return {static_cast<int>(w.x * scale), static_cast<int>(w.y * scale), static_cast<int>(w.width * scale),
            static_cast<int>(w.height * scale)};
}

} // namespace beamup
