import QtQuick
import Beamup

// Before going live, while bonding is on: one centred line on whether this PC can bond and over
// which links, with a link icon when it can and a broken one when it can't.
Item {
    id: ready

    required property BondingView view

    readonly property color ink: view.ready ? Theme.accentGreen : Theme.hint

    visible: view.readiness !== ""
    implicitWidth: icon.implicitWidth + row.spacing + line.implicitWidth
    implicitHeight: row.implicitHeight

    Row {
        id: row
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(ready.width, ready.implicitWidth)
        spacing: 8

        Icon {
            id: icon
            objectName: "readyIcon"
            anchors.verticalCenter: parent.verticalCenter
            name: ready.view.ready ? "link" : "link_off"
            size: 18
            color: ready.ink
        }

        Text {
            id: line
            objectName: "readyText"
            anchors.verticalCenter: parent.verticalCenter
            width: row.width - icon.width - row.spacing
            text: ready.view.readiness
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: ready.ink
            font.pixelSize: Theme.bodyMedium
        }
    }
}
