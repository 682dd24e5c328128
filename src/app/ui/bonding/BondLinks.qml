import QtQuick
import Beamup

// While live: every bonded link with its rate, or "lost" struck through, or the broadcast's
// upload rate alone when nothing is bonded. The full form (live panel) names each link and
// explains a broadcast the relay didn't bond; the compact form (camera view's top bar) shows the
// rates alone, in white over the picture.
Column {
    id: bondLinks

    required property BondingView view
    property bool compact: false

    readonly property color bright: compact ? "white" : Theme.accentGreen
    readonly property color dim: compact ? Qt.rgba(1, 1, 1, 0.54) : Theme.hint
    readonly property int iconSize: compact ? 16 : 18
    // The links line shows; otherwise the upload line does.
    readonly property bool showsLinks: view.active && !view.notBonding && view.links.count > 0

    spacing: 8

    Text {
        objectName: "notBonding"
        width: bondLinks.width
        visible: !bondLinks.compact && bondLinks.view.active && bondLinks.view.notBonding
        text: "Using every connection isn't available right now. This stream is using one connection."
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        color: bondLinks.dim
        font.pixelSize: Theme.bodyMedium
    }

    Row {
        objectName: "upload"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: !bondLinks.showsLinks && bondLinks.view.upload !== ""
        spacing: 6

        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "upload"
            size: bondLinks.iconSize
            color: bondLinks.bright
        }

        Text {
            objectName: "uploadText"
            anchors.verticalCenter: parent.verticalCenter
            text: bondLinks.compact ? bondLinks.view.upload : "Upload  " + bondLinks.view.upload
            textFormat: Text.PlainText
            color: bondLinks.bright
            font.pixelSize: Theme.labelLarge
        }
    }

    // The links side by side, wrapping when they don't fit, centred while they fit on one line.
    Item {
        id: linksLine
        objectName: "links"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: bondLinks.showsLinks
        readonly property real natural: {
            let total = Math.max(0, rows.count - 1) * flow.spacing
            for (let i = 0; i < rows.count; ++i) {
                const entry = rows.itemAt(i)
                if (entry)
                    total += entry.implicitWidth
            }
            return total
        }
        implicitWidth: natural
        width: bondLinks.compact ? natural : Math.min(bondLinks.width, natural)
        height: flow.implicitHeight

        Flow {
            id: flow
            width: parent.width
            spacing: bondLinks.compact ? 10 : 20

            Repeater {
                id: rows
                model: bondLinks.view.links

                Row {
                    id: link

                    required property string name
                    required property bool up
                    required property string rate
                    required property string kind

                    objectName: "link"
                    spacing: 4

                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: link.kind === "wifi" ? "wifi"
                            : link.kind === "cellular" ? "signal_cellular_alt"
                            : link.kind === "phone" ? "phone_android"
                            : "settings_ethernet"
                        size: bondLinks.iconSize
                        color: link.up ? bondLinks.bright : bondLinks.dim
                    }

                    Text {
                        objectName: "linkText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: bondLinks.compact ? (link.up ? link.rate : "lost")
                                                : (link.up ? link.name + "  " + link.rate : link.name + " lost")
                        textFormat: Text.PlainText
                        font.strikeout: !link.up
                        color: link.up ? bondLinks.bright : bondLinks.dim
                        font.pixelSize: Theme.labelLarge
                    }
                }
            }
        }
    }
}
