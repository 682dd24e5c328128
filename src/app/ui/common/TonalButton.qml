import QtQuick
import QtQuick.Controls
import Beamup

// A pill-shaped button filled with a tonal colour, with an optional icon before its text. Give it
// other `fill` and `ink` colours for a filled button (for example the error colours).
Button {
    id: button

    property string iconName
    property color fill: Theme.secondaryContainer
    property color ink: Theme.textOnSecondaryContainer

    implicitHeight: Theme.buttonHeight
    implicitWidth: leftPadding + row.implicitWidth + rightPadding
    leftPadding: iconName !== "" ? 16 : 24
    rightPadding: 24
    topPadding: 0
    bottomPadding: 0
    topInset: 0
    bottomInset: 0
    hoverEnabled: true

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight

        Row {
            id: row
            anchors.centerIn: parent
            spacing: 8

            Icon {
                visible: button.iconName !== ""
                name: button.iconName
                size: 18
                color: label.color
                anchors.verticalCenter: parent.verticalCenter
            }

            Text {
                id: label
                text: button.text
                textFormat: Text.PlainText
                color: button.enabled ? button.ink : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.38)
                font.pixelSize: Theme.labelLarge
                font.weight: Font.Medium
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    background: Rectangle {
        implicitHeight: Theme.buttonHeight
        radius: height / 2
        color: button.enabled ? button.fill : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.12)

        // The state layer: lighter while hovered or pressed.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: button.ink
            opacity: button.pressed ? 0.12 : button.hovered ? 0.08 : 0
        }
    }
}
