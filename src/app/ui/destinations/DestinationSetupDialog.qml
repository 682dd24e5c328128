import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// Adds or edits a stream-key destination: the preset's steps, a button to its stream settings,
// the name, the server address (only where the service has no fixed one) and the key. What the
// user copies on the service's page while the dialog is open fills in by itself. Save stores the
// values on the destination; the main screen acts on the answer. Esc or a tap outside closes it
// with nothing.
AnswerDialog {
    id: dialog

    // The stream-key destination being set up, through its form.
    required property StreamKeyForm form
    property bool isNew: false
    // Opens an address in the default browser.
    property var openUrl: function (url) {}
    // Its answer (`finished`): "saved", "removed" or null.

    // The key field shows its characters.
    property bool showKey: false

    // The longest name a destination takes.
    readonly property int nameMaxLength: 50

    Connections {
        target: dialog.form
        function onSaved() { dialog.answer("saved") }
    }

    // Watches the clipboard from the first showing until the dialog closes.
    readonly property ClipboardFill clipboard: ClipboardFill {
        onServer: text => {
            if (dialog.form.hasDefaultServer)
                keyField.text = text
            else
                serverField.text = text
        }
        onKey: text => keyField.text = text
    }

    function _save() {
        if (form.saving)
            return
        form.save(keyField.text, nameField.text, serverField.text)
    }

    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    fullWidth: 520
    padding: 0
    topPadding: 0
    bottomPadding: 0

    // The saved name to start from; what the user types stays until the dialog closes, whatever
    // the destination's values do meanwhile.
    onAboutToShow: nameField.text = form.label
    onOpened: clipboard.start()
    onClosed: {
        clipboard.dispose()
        form.abandon()
        keyField.clear()
        serverField.clear()
        nameField.clear()
    }

    header: Pane {
        padding: 24
        bottomPadding: 12
        background: null

        BadgeTitle {
            anchors.left: parent.left
            anchors.right: parent.right
            kind: dialog.form.kind
            text: dialog.isNew ? "Add " + dialog.form.name : "Update " + dialog.form.displayName
        }
    }

    contentItem: DialogScroller {
        objectName: "content"

        ColumnLayout {
            id: body
            x: 24
            width: parent.width - 48
            spacing: 12

            Repeater {
                objectName: "steps"
                model: dialog.form.steps

                RowLayout {
                    required property string modelData
                    required property int index

                    Layout.fillWidth: true
                    spacing: 8

                    Label {
                        objectName: "stepNumber"
                        Layout.alignment: Qt.AlignTop
                        Layout.minimumWidth: 20
                        text: (index + 1) + "."
                        textFormat: Text.PlainText
                        color: Theme.hint
                        font.pixelSize: Theme.bodyMedium
                        font.weight: Font.DemiBold
                    }

                    Label {
                        objectName: "step"
                        Layout.fillWidth: true
                        text: modelData
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.text
                        font.pixelSize: Theme.bodyMedium
                    }
                }
            }

            TonalButton {
                objectName: "openPage"
                visible: dialog.form.hasSetupPage
                iconName: "open_in_new"
                text: "Open " + dialog.form.name
                onClicked: dialog.openUrl(dialog.form.setupPage)
            }

            FieldLabel {
                text: "Name (optional)"
            }

            FilledTextField {
                id: nameField
                objectName: "nameField"
                Layout.fillWidth: true
                maximumLength: dialog.nameMaxLength
                placeholderText: dialog.form.kind === "facebook" ? "e.g. My profile, or your Page name" : dialog.form.name
            }

            FieldLabel {
                visible: serverField.visible
                text: "Server / Stream URL"
            }

            FilledTextField {
                id: serverField
                objectName: "serverField"
                visible: !dialog.form.hasDefaultServer
                Layout.fillWidth: true
                placeholderText: "rtmp://…  or  rtmps://…"
                onTextChanged: dialog.form.clearError()
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhUrlCharactersOnly
            }

            FieldLabel {
                text: "Stream key"
            }

            FilledTextField {
                id: keyField
                objectName: "keyField"
                Layout.fillWidth: true
                rightPadding: 52
                echoMode: dialog.showKey ? TextInput.Normal : TextInput.Password
                passwordCharacter: "•"
                onTextChanged: dialog.form.clearError()
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
                onAccepted: dialog._save()

                ToolButton {
                    id: eye
                    objectName: "showKey"

                    // What pressing it does, as its tooltip says.
                    readonly property string tip: dialog.showKey ? "Hide" : "Show"

                    anchors.right: parent.right
                    anchors.rightMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    focusPolicy: Qt.NoFocus
                    hoverEnabled: true
                    ToolTip.visible: hovered
                    ToolTip.text: tip
                    onClicked: dialog.showKey = !dialog.showKey

                    contentItem: Icon {
                        name: dialog.showKey ? "visibility_off" : "visibility"
                        size: 20
                        color: Theme.hint
                    }
                }
            }

            Label {
                objectName: "note"
                Layout.fillWidth: true
                // A service of its own kind is named; "Other" is only the server the user gives.
                text: "Your key stays on this computer. It is never sent anywhere except "
                      + (dialog.form.kind === "custom" ? "the server you stream to." : dialog.form.name + " itself.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.hint
                font.pixelSize: Theme.labelSmall
            }
        }
    }

    // The error of the last save, always in view above the buttons.
    footer: Pane {
        padding: 16
        rightPadding: 24
        background: null

        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 8

            DialogError {
                Layout.fillWidth: true
                Layout.leftMargin: 8
                text: dialog.form.error
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                Button {
                    objectName: "remove"
                    visible: !dialog.isNew
                    enabled: !dialog.form.saving
                    flat: true
                    text: "Remove"
                    font.capitalization: Font.MixedCase
                    Material.foreground: Theme.error
                    onClicked: dialog.answer("removed")
                }

                Item {
                    Layout.fillWidth: true
                }

                Button {
                    objectName: "cancel"
                    enabled: !dialog.form.saving
                    flat: true
                    text: "Cancel"
                    font.capitalization: Font.MixedCase
                    Material.foreground: Theme.primary
                    onClicked: dialog.close()
                }

                TonalButton {
                    objectName: "save"
                    enabled: !dialog.form.saving
                    text: "Save"
                    fill: Theme.primary
                    ink: Theme.textOnPrimary
                    onClicked: dialog._save()
                }
            }
        }
    }

    // The label above a field.
    component FieldLabel: Label {
        Layout.fillWidth: true
        Layout.topMargin: 4
        Layout.bottomMargin: -6
        textFormat: Text.PlainText
        color: Theme.hint
        font.pixelSize: Theme.labelLarge
    }
}
