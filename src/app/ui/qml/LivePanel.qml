import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// Placeholder until the live panel is built.
ColumnLayout {
    // The controller's view (a ControllerView, or an object with the same members).
    property var view
    // The graphics controller; null while the program has none.
    property var graphics: null

    signal endRequested()
    signal openGraphicsRequested()
}
