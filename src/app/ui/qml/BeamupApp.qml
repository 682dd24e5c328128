import QtQuick
import QtQuick.Controls

// The root view. The screens come here as they are built.
Page {
    id: root

    Label {
        anchors.centerIn: parent
        text: "Beamup"
        font.pixelSize: 32
    }
}
