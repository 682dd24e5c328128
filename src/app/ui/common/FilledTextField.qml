import QtQuick
import QtQuick.Controls
import Beamup

// A text field filled with the field colour inside a rounded outline; the outline turns to the
// primary colour, and thicker, while the field has the focus. The hint shows while it is empty.
TextField {
    id: field

    implicitHeight: 48
    leftPadding: 14
    rightPadding: 14
    topPadding: 0
    bottomPadding: 0
    verticalAlignment: TextInput.AlignVCenter
    color: Theme.text
    placeholderTextColor: Theme.hint
    selectionColor: Theme.primary
    selectedTextColor: Theme.textOnPrimary
    font.pixelSize: Theme.bodyLarge

    background: Rectangle {
        radius: Theme.fieldRadius
        color: Theme.fieldFill
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? Theme.primary : Theme.outline
    }
}
