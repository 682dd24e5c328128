import QtQuick
import Beamup

// Shows that a control has the keyboard's focus: a ring just outside its shape, in the primary
// colour, while the focus came from the keyboard (`shown`, the control's visualFocus). Fill it
// over the shape; it draws just outside, following the shape's corners, or just inside where
// `gap` is negative (a shape that meets its neighbours).
Rectangle {
    property bool shown: false
    // The corners of the shape it rings.
    property real shapeRadius: 0
    // How far outside the shape it is drawn.
    property real gap: 3

    visible: shown
    anchors.margins: -gap
    radius: Math.max(0, shapeRadius + gap)
    color: "transparent"
    border.width: 2
    border.color: Theme.primary
}
