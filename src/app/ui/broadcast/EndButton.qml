import QtQuick
import QtQuick.Controls
import Beamup

// The button that ends the broadcast: "Cancel" while it starts, "End broadcast" while it runs,
// disabled and "Ending…" while it ends. The main screen keeps it at the window's bottom edge for
// as long as the live panel shows, so it is always in view and never moves. It takes a click of
// its own: clicks in its first half second after it appeared, where the main button was just
// pressed, are let pass; once there, every click counts, also one just as its text changes.
Button {
    id: end

    required property BroadcastView broadcast

    readonly property bool stopping: broadcast.phase === "stopping"
    readonly property bool starting: broadcast.starting || broadcast.phase === "starting"

    signal endRequested()

    // How long the button lets clicks pass after it appeared: it shows where the main button was
    // pressed, and a second click of a quick double-click on that button must not cancel the
    // start it just made.
    property int armDelay: 500
    readonly property bool armed: !armTimer.running

    objectName: "endButton"
    implicitHeight: 64
    topInset: 0
    bottomInset: 0
    enabled: !stopping
    text: stopping ? "Ending…" : starting ? "Cancel" : "End broadcast"
    onClicked: {
        if (armed)
            endRequested()
    }
    onVisibleChanged: {
        if (visible)
            armTimer.restart()
    }

    Timer {
        id: armTimer
        interval: end.armDelay
        running: true
    }

    readonly property string iconName: starting && !stopping ? "close" : "stop"
    readonly property color ink: enabled ? Theme.textOnError : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.38)

    contentItem: Item {
        implicitWidth: endRow.implicitWidth
        implicitHeight: endRow.implicitHeight

        Row {
            id: endRow
            anchors.centerIn: parent
            spacing: 10

            Icon {
                objectName: "endIcon"
                anchors.verticalCenter: parent.verticalCenter
                name: end.iconName
                size: 24
                color: end.ink
            }

            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: end.text
                textFormat: Text.PlainText
                color: end.ink
                font.pixelSize: Theme.titleMedium
                font.weight: Font.DemiBold
            }
        }
    }

    background: Rectangle {
        radius: Theme.cardRadius
        color: end.enabled ? Theme.error : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.12)

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: end.ink
            opacity: end.pressed ? 0.12 : end.hovered ? 0.08 : 0
        }
    }
}
