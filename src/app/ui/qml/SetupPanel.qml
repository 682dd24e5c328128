import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// Placeholder until the setup panel is built.
ColumnLayout {
    // The controller's view (a ControllerView, or an object with the same members).
    property var view
    // The graphics controller; null while the program has none.
    property var graphics: null
    // The broadcast title being edited; the main screen keeps it.
    property string title: ""

    signal titleEdited(string text)
    signal connectRequested(string id)
    signal addRequested()
    signal editRequested(string id)
    signal beamUpRequested()
    signal openGraphicsRequested()
}
