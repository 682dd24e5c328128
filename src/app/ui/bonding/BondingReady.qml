import QtQuick
import Beamup

// Before going live, while bonding is on: one centred line on whether this PC can bond and over
// which links, with a link icon when it can and a broken one when it can't. A sentence that
// wraps stands beside its icon, its lines aligned to it, and the two are centred as a whole.
Item {
    id: ready

    required property BondingView view

    readonly property color ink: view.ready ? Theme.accentGreen : Theme.hint
    readonly property int spacing: 8
    // The icon and the widest line of the sentence beside it.
    readonly property real _block: icon.width + spacing + Math.min(line.contentWidth, line.width)

    visible: view.readiness !== ""
    implicitWidth: icon.implicitWidth + spacing + line.implicitWidth
    implicitHeight: Math.max(icon.height, line.implicitHeight)

    Icon {
        id: icon
        objectName: "readyIcon"
        x: Math.max(0, Math.round((ready.width - ready._block) / 2))
        anchors.verticalCenter: parent.verticalCenter
        name: ready.view.ready ? "link" : "link_off"
        size: 18
        color: ready.ink
    }

    Text {
        id: line
        objectName: "readyText"
        x: icon.x + icon.width + ready.spacing
        width: ready.width - icon.width - ready.spacing
        anchors.verticalCenter: parent.verticalCenter
        text: ready.view.readiness
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: ready.ink
        font.pixelSize: Theme.bodyMedium
    }
}
