import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Beamup

// Material's button on a plain surface. A checkable button that is checked is tinted with the
// accent colour as well as underlined with it, so a chosen segment reads as chosen at a glance.
// Every button of the screens is one, whatever its look: each takes Return as it takes Space, and
// shows the keyboard's focus.
T.Button {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    topInset: 6
    bottomInset: 6
    padding: 12
    horizontalPadding: padding - 4
    spacing: 6

    icon.width: 24
    icon.height: 24
    icon.color: _ink

    Material.background: flat ? "transparent" : undefined

    readonly property bool _chosen: checkable && checked && enabled
    readonly property color _ink: !enabled ? Material.hintTextColor
        : _chosen || (flat && highlighted) ? Material.accentColor
        : highlighted ? Material.primaryHighlightedTextColor
        : Material.foreground

    // Return and Enter press it as Space does.
    ReturnPress {
        target: control
    }

    // The keyboard's focus shows as a ring around its shape, whatever shape a button gives itself.
    FocusRing {
        anchors.fill: control.background
        shown: control.visualFocus
        shapeRadius: control.background && control.background.radius !== undefined ? control.background.radius : 0
    }

    contentItem: IconLabel {
        spacing: control.spacing
        mirrored: control.mirrored
        display: control.display
        icon: control.icon
        text: control.text
        font: control.font
        color: control._ink
    }

    background: Rectangle {
        implicitWidth: 64
        implicitHeight: control.Material.buttonHeight
        radius: 2
        color: !control.enabled ? control.Material.buttonDisabledColor
            : control.highlighted ? (control.checked ? control.Material.highlightedCheckedButtonColor
                                                     : control.Material.highlightedButtonColor)
            : control.Material.buttonColor
        clip: true

        // The chosen tint, over the button's colour.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            visible: control._chosen && !control.highlighted
            color: Qt.rgba(control.Material.accentColor.r, control.Material.accentColor.g,
                           control.Material.accentColor.b, 0.18)
        }

        // The underline of a checkable button: the accent when checked.
        Rectangle {
            y: parent.height - height
            width: parent.width
            height: 3
            visible: control.checkable && (!control.highlighted || control.flat)
            color: control._chosen ? control.Material.accentColor : control.Material.secondaryTextColor
        }

        Ripple {
            clipRadius: 2
            width: parent.width
            height: parent.height
            pressed: control.pressed
            anchor: control
            active: enabled && (control.down || control.visualFocus || control.hovered)
            color: control.flat && control.highlighted ? control.Material.highlightedRippleColor
                                                       : control.Material.rippleColor
        }
    }
}
