import QtQuick
import QtQuick.Layouts
import Beamup

// A titled group of a page: the title in small spaced capitals in the hint colour, an optional
// action (a small button) at the right end of the title's row, and the content below it, each item
// of the content stretched to the section's full width.
ColumnLayout {
    id: section

    property string title
    // A small control shown at the right end of the title's row; none when null.
    property Item action: null
    default property alias content: body.data

    spacing: 8

    RowLayout {
        Layout.fillWidth: true
        Layout.minimumHeight: 24
        spacing: 8

        Text {
            objectName: "sectionTitle"
            Layout.fillWidth: true
            text: section.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.hint
            font.pixelSize: Theme.labelSmall + 1
            font.weight: Font.DemiBold
            font.letterSpacing: 1.1
            font.capitalization: Font.AllUppercase
        }

        Item {
            id: actionSlot
            visible: section.action !== null
            implicitWidth: section.action ? section.action.implicitWidth : 0
            implicitHeight: section.action ? section.action.implicitHeight : 0
        }
    }

    Column {
        id: body
        Layout.fillWidth: true
        spacing: 12

        onChildrenChanged: stretch()
        Component.onCompleted: stretch()

        function stretch() {
            for (let i = 0; i < children.length; ++i) {
                const child = children[i]
                child.width = Qt.binding(() => body.width)
            }
        }
    }

    onActionChanged: placeAction()
    Component.onCompleted: placeAction()

    function placeAction() {
        if (!action)
            return
        action.parent = actionSlot
        action.anchors.centerIn = actionSlot
    }
}
