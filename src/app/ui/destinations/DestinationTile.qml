import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// One place to go live: its badge and name, how it is signed in, and what the user can do about
// it from here (sign in, set up, switch it on or off, disconnect or change its key).
Card {
    id: tile

    // Where switching it on or off and disconnecting go.
    required property DestinationsView destinations
    // The destination's row of the destinations' model, or a map with the same members ({id, kind,
    // displayName, status, accountLabel, attentionMessage, isCustom, enabled, pressHint}).
    property var destination
    // The Facebook place picker's view (a FacebookTargetsView); null while the program has none.
    property FacebookTargetsView facebookTargets: null

    // "Connect" or "Reconnect": sign in to it.
    signal connectRequested()
    // "Set up" or "Change key or remove" of a stream-key destination.
    signal editRequested()

    readonly property string status: destination.status
    readonly property bool isCustom: destination.isCustom === true

    implicitHeight: column.implicitHeight + 2 * padding

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            PlatformBadge {
                objectName: "badge"
                kind: tile.destination.kind
                size: 36
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Text {
                    objectName: "displayName"
                    Layout.fillWidth: true
                    text: tile.destination.displayName
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.text
                    font.pixelSize: Theme.bodyLarge
                    font.weight: Font.DemiBold
                }

                Text {
                    objectName: "statusLine"
                    Layout.fillWidth: true
                    text: {
                        switch (tile.status) {
                        case "connecting": return "Signing in…"
                        case "connected": return tile.destination.accountLabel ? tile.destination.accountLabel : "Connected"
                        case "needsReconnect": return "Needs you to sign in again"
                        default: return "Not connected"
                        }
                    }
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.hint
                    font.pixelSize: Theme.bodyMedium
                }
            }

            // Each control is made only while its status shows it, the menu at its first
            // opening: a tile that made them all up front cost more than half a megabyte.
            Loader {
                active: tile.status === "disconnected"
                visible: active
                sourceComponent: TonalButton {
                    objectName: "connectButton"
                    text: tile.isCustom ? "Set up" : "Connect"
                    onClicked: tile.isCustom ? tile.editRequested() : tile.connectRequested()
                }
            }

            Loader {
                active: tile.status === "connecting"
                visible: active
                sourceComponent: BusyIndicator {
                    objectName: "spinner"
                    running: true
                    implicitWidth: 28
                    implicitHeight: 28
                }
            }

            Loader {
                active: tile.status === "connected"
                visible: active
                sourceComponent: Switch {
                    objectName: "enabledSwitch"
                    checked: tile.destination.enabled === true
                    onToggled: {
                        const on = checked
                        checked = Qt.binding(() => tile.destination.enabled === true)
                        tile.destinations.toggleDestination(tile.destination.id, on)
                    }
                }
            }

            Loader {
                active: tile.status === "connected"
                visible: active
                sourceComponent: ToolButton {
                    objectName: "optionsButton"
                    implicitWidth: 40
                    ToolTip.visible: hovered
                    ToolTip.text: "Options"
                    contentItem: Icon {
                        name: "more_vert"
                        color: Theme.hint
                    }
                    onClicked: {
                        optionsMenu.active = true
                        optionsMenu.item.open()
                    }

                    Loader {
                        id: optionsMenu
                        objectName: "optionsMenu"
                        anchors.fill: parent
                        active: false
                        sourceComponent: ButtonMenu {
                            MenuItem {
                                objectName: "optionsEntry"
                                text: tile.isCustom ? "Change key or remove" : "Disconnect"
                                onTriggered: {
                                    if (tile.isCustom)
                                        tile.editRequested()
                                    else
                                        tile.destinations.disconnectDestination(tile.destination.id)
                                }
                            }
                        }
                    }
                }
            }

            Loader {
                active: tile.status === "needsReconnect"
                visible: active
                sourceComponent: TonalButton {
                    objectName: "reconnectButton"
                    text: "Reconnect"
                    fill: Theme.amber
                    ink: "black"
                    onClicked: tile.connectRequested()
                }
            }
        }

        // Made only while shown, as the controls above.
        Loader {
            Layout.fillWidth: true
            active: !!tile.destination.attentionMessage
            visible: active
            sourceComponent: RowLayout {
                objectName: "attention"
                spacing: 8

                Icon {
                    name: "schedule"
                    size: 18
                    color: Theme.amber
                    Layout.alignment: Qt.AlignTop
                }

                Text {
                    objectName: "attentionText"
                    Layout.fillWidth: true
                    text: tile.destination.attentionMessage ? tile.destination.attentionMessage : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    color: Theme.amber
                    font.pixelSize: Theme.bodyMedium
                }
            }
        }

        Loader {
            objectName: "facebookTargets"
            Layout.fillWidth: true
            Layout.leftMargin: 48
            active: !!tile.facebookTargets && tile.destination.id === "facebook_api" && tile.status === "connected"
                    && tile.destination.enabled === true
            visible: active
            sourceComponent: FacebookTargets {
                view: tile.facebookTargets
            }
        }

        Loader {
            Layout.fillWidth: true
            active: tile.isCustom && tile.status === "connected" && !!tile.destination.pressHint
            visible: active
            sourceComponent: RowLayout {
                objectName: "pressHint"
                spacing: 8

                Icon {
                    name: "touch_app"
                    size: 18
                    color: Theme.hint
                    Layout.alignment: Qt.AlignTop
                }

                Text {
                    objectName: "pressHintText"
                    Layout.fillWidth: true
                    text: "After you press Beamup, finish with one click on " + tile.destination.pressHint + "."
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    color: Theme.hint
                    font.pixelSize: Theme.bodyMedium
                }
            }
        }
    }
}
