import QtQuick
import QtQuick.Controls
import Beamup
import BeamupTest

// A camera picture fitted into boxes of other shapes: the box stays black where the picture
// doesn't reach.
Rectangle {
    readonly property int shots: 2
    function show(index) {
        const landscape = index === 0
        const frame = landscape ? Rig.frame(640, 360, "#3a7bd5") : Rig.frame(360, 640, "#d5823a")
        pictures.previewFrame = frame
        return landscape ? "landscape" : "upright"
    }

    width: 620
    height: 420
    color: Theme.page

    FakePreviewView { id: pictures }

    component Box: Rectangle {
        color: "black"
        radius: 12
        PreviewPicture { anchors.fill: parent; source: pictures }
    }

    Row {
        anchors.centerIn: parent
        spacing: 20
        Box { id: wide; width: 320; height: 180 }
        Box { id: square; width: 240; height: 380 }
    }
}
