import QtQuick
import QtQuick.Layouts
import Beamup

// How many people watch: the total, and with two or more destinations reporting, each one's
// count by its badge. Nothing at all, taking no space, while no destination reports viewers.
Item {
    id: counts

    // {kind, count} per destination that reports viewers.
    property var viewers: []

    readonly property bool any: viewers.length > 0
    readonly property int total: viewers.reduce((sum, entry) => sum + entry.count, 0)

    implicitWidth: any ? card.implicitWidth : 0
    implicitHeight: any ? card.implicitHeight : 0

    Card {
        id: card
        objectName: "viewersCard"
        anchors.fill: parent
        visible: counts.any
        implicitWidth: flow.implicitWidth + 2 * padding
        implicitHeight: flow.implicitHeight + 2 * padding

        Flow {
            id: flow
            width: parent.width
            spacing: 14

            Row {
                spacing: 8

                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "visibility"
                    size: 20
                    color: Theme.text
                }

                Text {
                    objectName: "total"
                    anchors.verticalCenter: parent.verticalCenter
                    text: counts.total + " watching"
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.pixelSize: Theme.bodyLarge
                    font.bold: true
                }
            }

            Repeater {
                objectName: "perDestination"
                model: counts.viewers.length >= 2 ? counts.viewers : []

                Row {
                    spacing: 6
                    height: 24

                    PlatformBadge {
                        anchors.verticalCenter: parent.verticalCenter
                        kind: modelData.kind
                        size: 20
                    }

                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.count
                        textFormat: Text.PlainText
                        color: Theme.hint
                        font.pixelSize: Theme.bodyMedium
                        font.weight: Font.DemiBold
                    }
                }
            }
        }
    }
}
