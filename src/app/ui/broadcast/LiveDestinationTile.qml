import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// One destination of the running broadcast: its service, its name and how it is doing, what it
// has to say, and the buttons for what the user can do about it. What its connection says comes
// and goes on its own: the tile grows and shrinks with it, and the main screen keeps what lies
// under a resting pointer in place meanwhile.
Card {
    id: tile

    // The destination's row of the live destinations' model, or a map with the same members
    // ({index, kind, label, phase, message, link}).
    property var destination
    // Where "Done — I'm live there" goes.
    required property BroadcastView broadcast
    // Opens an address the user follows; answers whether it could.
    property var openUrl: url => false

    readonly property string phase: destination.phase
    readonly property string message: destination.message || ""
    readonly property string link: destination.link || ""
    // The mark and the word of each phase.
    readonly property var look: {
        switch (phase) {
        case "starting": return { word: "Starting", color: Theme.hint, spinner: true, dot: false, icon: "" };
        case "live": return { word: "Live", color: Theme.green, spinner: false, dot: true, icon: "" };
        case "tooSlow": return { word: "Can't keep up", color: Theme.amber, spinner: false, dot: false, icon: "network_check" };
        case "waitingOnYou": return { word: "One more click", color: Theme.amber, spinner: false, dot: false, icon: "touch_app" };
        case "attention": return { word: "Check this", color: Theme.amber, spinner: false, dot: false, icon: "warning" };
        case "reconnecting": return { word: "Reconnecting", color: Theme.amber, spinner: true, dot: false, icon: "" };
        // Nothing gets through, whether the ingest stopped taking the stream or the connection
        // dropped: either way a new connection is being tried, and its sentence says the rest.
        case "heldUp": return { word: "Reconnecting", color: Theme.amber, spinner: true, dot: false, icon: "" };
        default: return { word: "Dropped", color: Theme.error, spinner: false, dot: false, icon: "error" };
        }
    }

    implicitWidth: column.implicitWidth + 2 * padding
    implicitHeight: column.implicitHeight + 2 * padding

    ColumnLayout {
        id: column
        width: tile.width - 2 * tile.padding
        spacing: 8

        RowLayout {
            spacing: 12

            PlatformBadge {
                kind: tile.destination.kind
                size: 30
            }

            Text {
                objectName: "label"
                Layout.fillWidth: true
                text: tile.destination.label
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.text
                font.pixelSize: Theme.bodyLarge
                font.weight: Font.DemiBold
            }

            BusyIndicator {
                objectName: "spinner"
                visible: tile.look.spinner
                running: visible
                implicitWidth: 18
                implicitHeight: 18
                padding: 0
                Material.accent: tile.look.color
            }

            Rectangle {
                objectName: "dot"
                visible: tile.look.dot
                width: 10
                height: 10
                radius: 5
                color: tile.look.color
            }

            Icon {
                objectName: "phaseIcon"
                visible: tile.look.icon !== ""
                name: tile.look.icon
                size: 18
                color: tile.look.color
            }

            Text {
                objectName: "phaseWord"
                text: tile.look.word
                textFormat: Text.PlainText
                color: tile.look.color
                font.pixelSize: Theme.bodyMedium
                font.weight: Font.Medium
            }
        }

        Text {
            id: message
            objectName: "message"
            Layout.fillWidth: true
            visible: tile.message !== ""
            text: tile.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.hint
            font.pixelSize: Theme.bodyMedium
        }

        RowLayout {
            visible: (tile.phase === "attention" && tile.link !== "") || tile.phase === "waitingOnYou"
            spacing: 8

            TextButton {
                objectName: "openIt"
                visible: tile.link !== ""
                text: "Open it"
                iconName: "open_in_new"
                onClicked: tile.openUrl(tile.link)
            }

            Item {
                Layout.fillWidth: true
            }

            TonalButton {
                objectName: "markLive"
                visible: tile.phase === "waitingOnYou"
                text: "Done — I'm live there"
                onClicked: tile.broadcast.markLive(tile.destination.index)
            }
        }
    }
}
