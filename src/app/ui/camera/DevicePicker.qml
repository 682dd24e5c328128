import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// A drop-down of capture devices with an icon in front. It always shows the controller's choice:
// picking an entry only asks for it (`picked`), and the field goes back to showing `chosen`.
ComboBox {
    id: picker

    property string iconName
    // Shown as the hint while no device is chosen.
    property string emptyText
    // The devices' maps ({id, name, …}).
    property var devices: []
    // The chosen device's map, or null.
    property var chosen: null

    signal picked(var device)

    readonly property int chosenIndex: {
        if (!chosen)
            return -1
        for (let i = 0; i < devices.length; ++i) {
            if (devices[i].id === chosen.id)
                return i
        }
        return -1
    }

    model: devices
    textRole: "name"
    currentIndex: chosenIndex
    displayText: chosen ? chosen.name : ""
    enabled: devices.length > 0
    implicitHeight: 52
    leftPadding: 12
    rightPadding: 40

    onActivated: index => {
        const device = devices[index]
        currentIndex = Qt.binding(() => picker.chosenIndex)
        picked(device)
    }

    contentItem: RowLayout {
        spacing: 12

        Icon {
            name: picker.iconName
            size: 22
            color: picker.enabled ? Theme.hint : Theme.outline
        }

        Text {
            objectName: "shown"
            Layout.fillWidth: true
            text: picker.chosen ? picker.displayText : picker.emptyText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            color: picker.chosen && picker.enabled ? Theme.text : Theme.hint
            font.pixelSize: Theme.bodyLarge
        }
    }

    indicator: Icon {
        x: picker.width - width - 12
        y: (picker.height - height) / 2
        name: "arrow_drop_down"
        color: picker.enabled ? Theme.hint : Theme.outline
    }

    background: Rectangle {
        radius: Theme.fieldRadius
        color: Theme.fieldFill
        border.width: picker.activeFocus ? 2 : 1
        border.color: picker.activeFocus ? Theme.primary : Theme.outline
        opacity: picker.enabled ? 1 : 0.6
    }

    delegate: ItemDelegate {
        required property var modelData
        required property int index

        width: picker.width
        highlighted: picker.highlightedIndex === index
        contentItem: Text {
            text: modelData.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            color: Theme.text
            font.pixelSize: Theme.bodyLarge
        }
    }
}
