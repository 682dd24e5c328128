import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// The picture quality: a drop-down of the offered presets (each entry its label and its note, the
// closed field only the label), and under it the chosen preset's note with the upload it needs.
ColumnLayout {
    id: qualityPicker

    // The qualities to choose from and the chosen one.
    required property ChoicesView choices

    readonly property var options: choices.qualityOptions
    readonly property var chosen: choices.quality

    spacing: 6

    ComboBox {
        id: field
        objectName: "qualityField"
        Layout.fillWidth: true

        readonly property int chosenIndex: {
            if (!qualityPicker.chosen)
                return -1
            for (let i = 0; i < qualityPicker.options.length; ++i) {
                if (qualityPicker.options[i].name === qualityPicker.chosen.name)
                    return i
            }
            return -1
        }

        model: qualityPicker.options
        currentIndex: chosenIndex
        displayText: qualityPicker.chosen ? qualityPicker.choices.qualityShown : ""
        enabled: qualityPicker.options.length > 0
        implicitHeight: 56
        leftPadding: 12
        rightPadding: 40

        onActivated: index => {
            const preset = qualityPicker.options[index]
            currentIndex = Qt.binding(() => field.chosenIndex)
            qualityPicker.choices.setQuality(preset.name)
        }

        contentItem: RowLayout {
            spacing: 12

            Icon {
                name: "hd"
                size: 22
                color: Theme.hint
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0

                Text {
                    text: "Quality"
                    textFormat: Text.PlainText
                    color: Theme.hint
                    font.pixelSize: Theme.labelSmall + 1
                }

                Text {
                    objectName: "shown"
                    Layout.fillWidth: true
                    text: field.displayText
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.text
                    font.pixelSize: Theme.bodyLarge
                }
            }
        }

        indicator: Icon {
            x: field.width - width - 12
            y: (field.height - height) / 2
            name: "arrow_drop_down"
            color: Theme.hint
        }

        background: Rectangle {
            radius: Theme.fieldRadius
            color: Theme.fieldFill
            border.width: field.activeFocus ? 2 : 1
            border.color: field.activeFocus ? Theme.primary : Theme.outline
        }

        delegate: ItemDelegate {
            required property var modelData
            required property int index

            width: field.width
            highlighted: field.highlightedIndex === index
            contentItem: Text {
                objectName: "entry"
                text: modelData.label + "  ·  " + modelData.note
                textFormat: Text.PlainText
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
                color: Theme.text
                font.pixelSize: Theme.bodyLarge
            }
        }
    }

    // Room is kept for the note as it reads with the upload of two or more destinations, so that
    // switching a destination on or off below it moves nothing.
    Item {
        Layout.fillWidth: true
        visible: note.visible
        implicitHeight: Math.max(note.implicitHeight, longest.implicitHeight)

        Text {
            id: note
            objectName: "qualityNote"
            width: parent.width
            visible: qualityPicker.chosen !== null && qualityPicker.chosen !== undefined
            text: visible ? qualityPicker.chosen.note + " " + qualityPicker.choices.bitrateNote + "." : ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: Theme.hint
            font.pixelSize: Theme.bodyMedium - 1
        }

        Text {
            id: longest
            width: parent.width
            visible: false
            text: note.visible ? qualityPicker.chosen.note + " " + qualityPicker.choices.bitrateNoteWithUpload + "." : ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: note.font
        }
    }
}
