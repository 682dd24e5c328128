import QtQuick
import QtQuick.Controls
import Beamup

// A button that is only its text in the primary colour, with an optional icon before it.
Button {
    id: button

    property string iconName
    property color ink: Theme.primary

    implicitHeight: Theme.buttonHeight
    implicitWidth: leftPadding + row.implicitWidth + rightPadding
    leftPadding: 12
    rightPadding: 12
    topPadding: 0
    bottomPadding: 0
    topInset: 0
    bottomInset: 0
    hoverEnabled: true

    readonly property color _shownInk: enabled ? ink : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.38)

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
                color: button._shownInk
                anchors.verticalCenter: parent.verticalCenter
            }

            Text {
                text: button.text
                textFormat: Text.PlainText
                color: button._shownInk
                font.pixelSize: Theme.labelLarge
                font.weight: Font.Medium
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    background: Rectangle {
        implicitHeight: Theme.buttonHeight
        radius: height / 2
        color: button.ink
        opacity: !button.enabled ? 0 : button.pressed ? 0.12 : button.hovered ? 0.08 : 0
    }
}
