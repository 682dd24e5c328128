import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// A lasting message of the main screen in a rounded strip, until the user dismisses it: a problem
// in the error colours, or good news in the primary colours.
Rectangle {
    id: notice

    property string text
    // Good news (true) or a problem (false).
    property bool isInfo: false

    signal dismissed()

    readonly property color ink: isInfo ? Theme.textOnPrimaryContainer : Theme.textOnErrorContainer

    color: isInfo ? Theme.primaryContainer : Theme.errorContainer
    radius: 12
    implicitHeight: row.implicitHeight + 16

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 4
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 12

        Icon {
            objectName: "icon"
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 14
            name: notice.isInfo ? "check_circle" : "info"
            size: 20
            color: notice.ink
        }

        Label {
            objectName: "text"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            text: notice.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: notice.ink
            font.pixelSize: Theme.bodyMedium
        }

        ToolButton {
            objectName: "dismiss"
            Layout.alignment: Qt.AlignTop
            hoverEnabled: true
            ToolTip.visible: hovered
            ToolTip.text: "Dismiss"
            contentItem: Icon {
                name: "close"
                size: 18
                color: notice.ink
            }
            onClicked: notice.dismissed()
        }
    }
}
