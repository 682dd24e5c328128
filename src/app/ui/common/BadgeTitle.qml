import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// A dialog's title beside the badge of the service it is about.
RowLayout {
    // The badge's destination kind.
    property string kind
    property string text

    spacing: 12

    PlatformBadge {
        objectName: "badge"
        kind: parent.kind
        size: 30
    }

    Label {
        objectName: "title"
        Layout.fillWidth: true
        text: parent.text
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: Theme.text
        font.pixelSize: Theme.headlineSmall
    }
}
