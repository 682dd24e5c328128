import QtQuick
import QtQuick.Controls
import Beamup

// The root view: every screen is drawn on the page colour. The screens come here as they are built.
Page {
    id: root

    background: Rectangle {
        color: Theme.page

        Behavior on color {
            ColorAnimation { duration: Theme.themeAnimation }
        }
    }

    Label {
        anchors.centerIn: parent
        text: "Beamup"
        color: Theme.text
        font.pixelSize: 32
    }
}
