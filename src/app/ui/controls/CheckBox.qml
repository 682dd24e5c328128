import QtQuick
import QtQuick.Controls as Controls
import Beamup

// Material's check box, with the keyboard's focus shown as a ring around its box.
Controls.CheckBox {
    id: control

    FocusRing {
        anchors.fill: control.indicator
        shown: control.visualFocus
        shapeRadius: 2
    }
}
