import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import Beamup

// Material's tool button with its highlight (hovered, focused, pressed) drawn as a plain circle,
// or a rounded bar when the button is wider than tall. Material's own is a ripple clipped round,
// which the software renderer drew at the window's top-left corner instead of around the button.
T.ToolButton {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    padding: 6
    spacing: 6

    icon.width: 24
    icon.height: 24
    icon.color: !enabled ? Material.hintTextColor : checked || highlighted ? Material.accent : Material.foreground

    ReturnPress {
        target: control
    }

    contentItem: IconLabel {
        spacing: control.spacing
        mirrored: control.mirrored
        display: control.display

        icon: control.icon
        text: control.text
        font: control.font
        color: !control.enabled ? control.Material.hintTextColor
            : control.checked || control.highlighted ? control.Material.accent : control.Material.foreground
    }

    background: Item {
        implicitWidth: control.Material.touchTarget
        implicitHeight: control.Material.touchTarget

        Rectangle {
            objectName: "highlight"
            readonly property bool round: control.width <= control.height
            anchors.centerIn: parent
            width: round ? Math.min(parent.width, parent.height) : parent.width
            height: round ? width : parent.height
            radius: height / 2
            color: control.Material.rippleColor
            visible: control.enabled && (control.down || control.visualFocus || control.hovered)
            opacity: control.down ? 1 : 0.6
        }
    }
}
