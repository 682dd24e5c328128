import QtQuick
import Beamup

// Placeholder until the level meter is built.
Item {
    // 0 to 1, or null while nothing was measured.
    property var level: null
    property bool muted: false
}
