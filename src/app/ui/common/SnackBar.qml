import QtQuick
import QtQuick.Controls
import Beamup

// A short message at the bottom of the screen that goes away by itself; a new message replaces
// the one shown.
Item {
    id: bar

    // How long a message stays, in milliseconds.
    property int duration: 4000
    readonly property alias text: label.text
    readonly property bool shown: box.visible

    function show(message) {
        label.text = message
        box.visible = true
        timer.restart()
    }

    Timer {
        id: timer
        interval: bar.duration
        onTriggered: box.visible = false
    }

    Rectangle {
        id: box
        objectName: "snackBox"
        visible: false
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(label.implicitWidth + 32, bar.width - 32)
        height: label.implicitHeight + 28
        radius: 8
        color: Theme.text

        Label {
            id: label
            objectName: "snackText"
            anchors.fill: parent
            anchors.margins: 14
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            verticalAlignment: Text.AlignVCenter
            color: Theme.page
            font.pixelSize: Theme.bodyMedium
        }
    }
}
