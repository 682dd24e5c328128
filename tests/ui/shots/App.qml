import QtQuick
import Beamup

// The root view as the program shows it: the main screen while the controller starts, and with
// a start-up problem above it.
BeamupApp {
    id: app

    readonly property int shots: 2
    function show(index) {
        startupProblem = index === 1
            ? "Beamup can't save your settings or destinations, because this folder can't be written: /home/chaser/.local/share/com.skelbrook/Beamup"
            : ""
        return ["root-loading", "root-startup-problem"][index]
    }

    width: 620
    height: 900

    view: QtObject {
        property bool loading: true
        property bool starting: false
        property string phase: "idle"
        property string fatalError: ""
        property string title: ""
    }
    screen: QtObject {
        property bool welcomeDue: false
        property bool closeAllowed: true
        signal dialogRequested(var request)
        signal toast(string text)
        signal closeWindow()
    }
}
