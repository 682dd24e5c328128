#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QWindow;

namespace beamup {

// Where the main window goes when the program starts: its size, the minimum size and the title,
// centred on the visible area of the display under the mouse pointer.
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

    // The displays the desktop reports now.
    [[nodiscard]] static QList<Display> displays();

    // Brings the window out of full screen, maximised or minimised, sizes, centres and titles it,
    // sets its minimum size, then shows it and gives it the keyboard focus.
    static void setUp(QWindow &window);
};

} // namespace beamup
