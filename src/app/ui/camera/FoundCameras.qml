import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// What the search of the add-camera dialog found: a spinner while it runs, then one chip per
// camera (the picked one shown as selected) and "Look again", or a line saying nobody answered.
ColumnLayout {
    id: list

    required property AddNetworkCamera form

    spacing: 8

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        BusyIndicator {
            objectName: "searching"
            visible: list.form.searching
            running: visible
            implicitWidth: 20
            implicitHeight: 20
        }

        Label {
            objectName: "searchLine"
            Layout.fillWidth: true
            text: list.form.searching ? "Looking for cameras on your network…"
                  : list.form.found.count === 0 ? "No cameras answered. Type its address below instead."
                  : "Cameras on your network:"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.hint
            font.pixelSize: Theme.bodyMedium
        }

        // Its place is kept while the search runs, so the fields below stay put when it ends.
        Button {
            objectName: "lookAgain"
            opacity: list.form.searching ? 0 : 1
            enabled: !list.form.searching && !list.form.busy
            flat: true
            text: "Look again"
            font.capitalization: Font.MixedCase
            Material.foreground: Theme.primary
            onClicked: list.form.look()
        }
    }

    Flow {
        objectName: "chips"
        visible: !list.form.searching && list.form.found.count > 0
        Layout.fillWidth: true
        spacing: 8

        Repeater {
            model: list.form.found

            Button {
                id: chip
                required property string label
                required property bool picked
                required property int index

                objectName: "chip"
                checkable: true
                checked: picked
                enabled: !list.form.busy
                text: label
                font.capitalization: Font.MixedCase
                implicitHeight: 36
                leftPadding: 14
                rightPadding: 14
                topInset: 0
                bottomInset: 0
                contentItem: Text {
                    text: chip.text
                    textFormat: Text.PlainText
                    color: chip.picked ? Theme.textOnSecondaryContainer : Theme.text
                    font.pixelSize: Theme.labelLarge
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 8
                    color: chip.picked ? Theme.secondaryContainer : "transparent"
                    border.width: chip.picked ? 0 : 1
                    border.color: Theme.outline
                    opacity: chip.enabled ? 1 : 0.5
                }
                onClicked: list.form.pick(index)
            }
        }
    }
}
