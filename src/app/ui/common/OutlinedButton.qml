import QtQuick
import QtQuick.Controls
import Beamup

// A pill-shaped button drawn as an outline, its text in the primary colour, with an optional icon
// before it.
TextButton {
    id: button

    leftPadding: iconName !== "" ? 16 : 24
    rightPadding: 24

    background: Rectangle {
        implicitHeight: Theme.buttonHeight
        radius: height / 2
        color: "transparent"
        border.width: 1
        border.color: button.enabled ? Theme.outline : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.12)

        // The state layer: lighter while hovered or pressed.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: button.ink
            opacity: !button.enabled ? 0 : button.pressed ? 0.12 : button.hovered ? 0.08 : 0
        }
    }
}
