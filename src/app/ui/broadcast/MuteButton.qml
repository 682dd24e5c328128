import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// The microphone's mute switch while live: a tonal "Mute microphone", or, while muted, an amber
// "Muted — tap to unmute" with a line saying what viewers hear.
ColumnLayout {
    id: mute

    // The broadcast whose microphone it mutes.
    required property BroadcastView broadcast

    readonly property bool muted: broadcast.micMuted

    spacing: 6

    Button {
        id: button
        objectName: "muteButton"
        Layout.fillWidth: true
        implicitHeight: 48
        topInset: 0
        bottomInset: 0
        hoverEnabled: true
        text: mute.muted ? "Muted — tap to unmute" : "Mute microphone"
        onClicked: mute.broadcast.setMicMuted(!mute.muted)

        readonly property color fill: mute.muted ? Theme.amber : Theme.secondaryContainer
        readonly property color ink: mute.muted ? "black" : Theme.textOnSecondaryContainer

        contentItem: Item {
            implicitWidth: row.implicitWidth
            implicitHeight: row.implicitHeight

            Row {
                id: row
                anchors.centerIn: parent
                spacing: 8

                Icon {
                    objectName: "muteIcon"
                    anchors.verticalCenter: parent.verticalCenter
                    name: mute.muted ? "mic_off" : "mic"
                    size: 20
                    color: button.ink
                }

                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: button.text
                    textFormat: Text.PlainText
                    color: button.ink
                    font.pixelSize: Theme.labelLarge
                    font.weight: mute.muted ? Font.DemiBold : Font.Medium
                }
            }
        }

        background: Rectangle {
            radius: height / 2
            color: button.fill

            // The state layer: lighter while hovered or pressed.
            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                color: button.ink
                opacity: button.pressed ? 0.12 : button.hovered ? 0.08 : 0
            }
        }
    }

    Text {
        objectName: "mutedNote"
        Layout.fillWidth: true
        visible: mute.muted
        text: "Viewers hear nothing until you unmute."
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        color: Theme.amber
        font.pixelSize: Theme.bodyMedium
    }
}
