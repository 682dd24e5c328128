import QtQuick
import QtQuick.Controls as Controls
import Beamup

// Material's slider, with the keyboard's focus shown as a ring around its handle.
Controls.Slider {
    id: control

    FocusRing {
        anchors.fill: control.handle
        shown: control.visualFocus
        shapeRadius: control.handle ? control.handle.width / 2 : 0
    }
}
