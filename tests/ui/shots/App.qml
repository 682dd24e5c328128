import QtQuick
import Beamup

// The root view as the program shows it.
BeamupApp {
    readonly property int shots: 1
    function show(index) { return "root" }

    width: 620
    height: 900
}
