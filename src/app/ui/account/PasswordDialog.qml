import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// Asks for the password of the signed-in email account before it is deleted. Enter and
// "Continue" answer the typed text, which may be empty; "Cancel" and dismissing answer nothing.
// What was typed is cleared as the dialog closes.
ModalDialog {
    id: dialog

    // "Password for " and whose.
    property string label

    // Once, however the dialog closes: the typed text, or null.
    signal finished(var answer)

    property bool _done: false

    function _finish(answer) {
        if (_done)
            return
        _done = true
        finished(answer)
        close()
    }

    title: "Enter your password"
    padding: 24
    topPadding: 16
    bottomPadding: 16

    onOpened: field.forceActiveFocus()
    onClosed: {
        _finish(null)
        field.text = ""
    }

    header: Label {
        objectName: "title"
        leftPadding: 24
        rightPadding: 24
        topPadding: 24
        text: dialog.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.text
        font.pixelSize: Theme.headlineSmall
    }

    contentItem: ColumnLayout {
        spacing: 8

        Label {
            objectName: "label"
            Layout.fillWidth: true
            text: dialog.label
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.hint
            font.pixelSize: Theme.bodyMedium
        }

        FilledTextField {
            id: field
            objectName: "password"
            Layout.fillWidth: true
            focus: true
            echoMode: TextInput.Password
            passwordCharacter: "•"
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhHiddenText
            onAccepted: dialog._finish(text)
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 16
            spacing: 8

            Button {
                objectName: "cancel"
                flat: true
                text: "Cancel"
                font.capitalization: Font.MixedCase
                Material.foreground: Theme.primary
                onClicked: dialog._finish(null)
            }

            TonalButton {
                objectName: "continue"
                text: "Continue"
                fill: Theme.primary
                ink: Theme.textOnPrimary
                onClicked: dialog._finish(field.text)
            }
        }
    }
}
