#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QScreen;
class QWindow;

namespace beamup {

// Where the main window goes when the program starts: first made hidden at (10, 10) with 1280 × 720
// logical pixels scaled by its display's DPI, then sized, titled and centred on the visible area
// of the display under the mouse pointer.
class WindowPlacement {
public:
    static constexpr QSize kSize{620, 900};
    static constexpr QSize kMinimumSize{480, 640};
    static inline const QString kTitle = QStringLiteral("Beamup");

    // One display: its whole bounds and the part windows may use (without panels and docks).
    struct Display {
        QRect bounds;
        QRect visible;
        bool primary = false;
    };

    // The window's rectangle of `size`, centred on the visible area of the display whose bounds
    // hold `pointer`, else of the primary display (else the first). An empty list gives the
    // size at the origin.
    [[nodiscard]] static QRect centred(QSize size, const QList<Display> &displays, QPoint pointer);

    // The first rectangle in Qt's device-independent pixels on a display of `dpi` dots per inch
    // whose device pixel ratio is `devicePixelRatio`: the display's pixels of `firstWindowAt`,
    // divided by the ratio Qt itself applies to them.
    [[nodiscard]] static QRect firstGeometry(double dpi, double devicePixelRatio);
    // The same on `screen` (its logical DPI times its device pixel ratio is its DPI); without a
    // screen, at 96 dots per inch.
    [[nodiscard]] static QRect firstGeometry(const QScreen *screen);
    // The display the first rectangle's origin lies on, else the primary one (none without any).
    [[nodiscard]] static QScreen *firstScreen();

    // The displays the desktop reports now.
    [[nodiscard]] static QList<Display> displays();

    // Brings the window out of full screen, maximised or minimised, sizes, centres and titles it,
    // sets its minimum size, then shows it and gives it the keyboard focus.
    static void setUp(QWindow &window);
};

} // namespace beamup
