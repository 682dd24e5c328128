import QtQuick
import QtQuick.Controls
import Beamup

// A menu that drops down from the button it is declared in: its right edge under the button's,
// as wide as its widest entry so that no entry is cut short, and kept clear of the window's edges.
Menu {
    id: menu

    x: parent ? parent.width - width : 0
    y: parent ? parent.height : 0
    margins: 8
    width: {
        let widest = implicitWidth
        for (let i = 0; i < count; ++i) {
            const entry = itemAt(i)
            if (entry)
                widest = Math.max(widest, entry.implicitWidth + leftPadding + rightPadding)
        }
        return widest
    }
}
