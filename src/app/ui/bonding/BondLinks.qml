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
    // The upload line keeps its place while no rate is known yet, so nothing under the view
    // moves when the first one arrives.
    property bool reserveUploadLine: false
    // Nobody receives the broadcast (every destination dropped): no upload rate is shown, as
    // none goes anywhere.
    property bool reachesNobody: false
    // The upload rate as told, or empty when there is none to tell.
    readonly property string upload: reachesNobody ? "" : view.upload

    readonly property color bright: compact ? "white" : Theme.accentGreen
    readonly property color dim: compact ? Qt.rgba(1, 1, 1, 0.54) : Theme.hint
    readonly property int iconSize: compact ? 16 : 18
    // The links line shows; otherwise the upload line does.
    readonly property bool showsLinks: view.active && !view.notBonding && view.links.count > 0

    spacing: 8

    Text {
        objectName: "notBonding"
        width: bondLinks.width
        // The separate uploads' own sentence says it already, and more.
        visible: !bondLinks.compact && bondLinks.view.active && bondLinks.view.notBonding && !bondLinks.view.separateUploads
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
        visible: !bondLinks.showsLinks && (bondLinks.upload !== "" || bondLinks.reserveUploadLine)
        opacity: bondLinks.upload !== "" ? 1 : 0
        spacing: 6

        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "upload"
            size: bondLinks.iconSize
            color: bondLinks.view.uploadStill ? bondLinks.dim : bondLinks.bright
        }

        Text {
            objectName: "uploadText"
            anchors.verticalCenter: parent.verticalCenter
            text: bondLinks.compact ? bondLinks.upload : "Upload  " + bondLinks.upload
            textFormat: Text.PlainText
            color: bondLinks.view.uploadStill ? bondLinks.dim : bondLinks.bright
            font.pixelSize: Theme.labelLarge
        }
    }

    // The links side by side in rows as wide as the view allows, each row centred.
    Item {
        id: linksLine
        objectName: "links"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: bondLinks.showsLinks
        readonly property real spacing: bondLinks.compact ? 10 : 20
        readonly property real natural: {
            let total = Math.max(0, rows.count - 1) * spacing
            for (let i = 0; i < rows.count; ++i) {
                const entry = rows.itemAt(i)
                if (entry)
                    total += entry.implicitWidth
            }
            return total
        }
        // Where each link goes: the links fill a row from the left as far as the width allows,
        // then the row is centred.
        readonly property var places: {
            const at = []
            let row = []
            let rowWidth = 0
            let rowHeight = 0
            let y = 0
            const close = () => {
                let x = (width - rowWidth) / 2
                for (const entry of row) {
                    at.push({ x: x, y: y + (rowHeight - entry.implicitHeight) / 2 })
                    x += entry.implicitWidth + spacing
                }
                y += rowHeight + spacing
            }
            for (let i = 0; i < rows.count; ++i) {
                const entry = rows.itemAt(i)
                if (!entry)
                    return { at: [], height: 0 }
                if (row.length > 0 && rowWidth + spacing + entry.implicitWidth > width) {
                    close()
                    row = []
                    rowWidth = 0
                    rowHeight = 0
                }
                rowWidth += (row.length > 0 ? spacing : 0) + entry.implicitWidth
                rowHeight = Math.max(rowHeight, entry.implicitHeight)
                row.push(entry)
            }
            if (row.length > 0)
                close()
            return { at: at, height: Math.max(0, y - spacing) }
        }
        implicitWidth: natural
        width: bondLinks.compact ? natural : Math.min(bondLinks.width, natural)
        height: places.height

        Repeater {
            id: rows
            model: bondLinks.view.links

            Row {
                id: link

                required property int index
                required property string name
                required property bool up
                required property string rate
                required property string kind

                objectName: "link"
                x: linksLine.places.at[index] ? linksLine.places.at[index].x : 0
                y: linksLine.places.at[index] ? linksLine.places.at[index].y : 0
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
