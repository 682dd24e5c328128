import QtQuick
import Beamup

// Placeholder until the viewer count is built.
Item {
    // {kind, count} per destination that reports viewers.
    property var viewers: []
}
