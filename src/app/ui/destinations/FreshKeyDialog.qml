import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// Asks for this broadcast's key of a service that gives a new one every stream. It opens the
// service's page as it first shows and fills in what the user copies there; "Go live" saves the
// key on the destination. Cancel means not going live at all; the skip action leaves this
// destination out. A tap outside does not close it.
AnswerDialog {
    id: dialog

    // The stream-key destination that needs this broadcast's key, through its form.
    required property StreamKeyForm form
    property bool canSkip: false
    // Opens an address in the default browser.
    property var openUrl: function (url) {}
    // Its answer (`finished`): "ready", "skip" or null.

    Connections {
        target: dialog.form
        function onSaved() { dialog.answer("ready") }
    }

    // Watches the clipboard from the first showing until the dialog closes.
    readonly property ClipboardFill clipboard: ClipboardFill {
        onServer: text => serverField.text = text
        onKey: text => keyField.text = text
    }

    readonly property bool _hasKey: keyField.text.trim() !== ""
    readonly property bool _hasServer: serverField.text.trim() !== ""
    readonly property bool _complete: _hasKey && (form.hasDefaultServer || _hasServer)

    property bool _shown: false

    function _go() {
        if (!_complete || form.saving)
            return
        form.save(keyField.text, form.label, serverField.text)
    }

    closePolicy: Popup.CloseOnEscape
    fullWidth: 520
    padding: 0
    topPadding: 0
    bottomPadding: 0

    onOpened: {
        if (_shown)
            return
        _shown = true
        clipboard.start()
        if (form.hasSetupPage)
            openUrl(form.setupPage)
    }
    onClosed: {
        clipboard.dispose()
        form.abandon()
        keyField.clear()
        serverField.clear()
    }

    header: Pane {
        padding: 24
        bottomPadding: 12
        background: null

        BadgeTitle {
            anchors.left: parent.left
            anchors.right: parent.right
            kind: dialog.form.kind
            text: "This stream's " + dialog.form.name + " key"
        }
    }

    contentItem: DialogScroller {
        objectName: "content"

        ColumnLayout {
            id: body
            x: 24
            width: parent.width - 48
            spacing: 12

            Label {
                objectName: "paragraph"
                Layout.fillWidth: true
                text: dialog.form.name + " gives a new key every stream. Set up your LIVE on " + dialog.form.name
                      + ", which just opened in your browser, then press Copy next to "
                      + (dialog.form.hasDefaultServer ? "the Stream Key" : "the Server URL and the Stream Key")
                      + ". They fill in here by themselves."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.text
                font.pixelSize: Theme.bodyMedium
            }

            TonalButton {
                objectName: "openAgain"
                visible: dialog.form.hasSetupPage
                iconName: "open_in_new"
                text: "Open " + dialog.form.name + " again"
                onClicked: dialog.openUrl(dialog.form.setupPage)
            }

            FieldLabel {
                visible: serverField.visible
                text: "Server URL"
            }

            FilledTextField {
                id: serverField
                objectName: "serverField"
                visible: !dialog.form.hasDefaultServer
                Layout.fillWidth: true
                rightPadding: 44
                placeholderText: "rtmp://…"
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhUrlCharactersOnly

                Check {
                    objectName: "serverCheck"
                    visible: dialog._hasServer
                }
            }

            FieldLabel {
                text: "Stream key"
            }

            FilledTextField {
                id: keyField
                objectName: "keyField"
                Layout.fillWidth: true
                rightPadding: 44
                echoMode: TextInput.Password
                passwordCharacter: "•"
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
                onAccepted: dialog._go()

                Check {
                    objectName: "keyCheck"
                    visible: dialog._hasKey
                }
            }

            Label {
                objectName: "peek"
                visible: dialog._hasKey
                Layout.fillWidth: true
                Layout.topMargin: -6
                leftPadding: 14
                text: dialog._hasKey ? dialog.form.peek(keyField.text) : ""
                textFormat: Text.PlainText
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

                Button {
                    objectName: "skip"
                    visible: dialog.canSkip
                    enabled: !dialog.form.saving
                    flat: true
                    text: "Go live without " + dialog.form.name
                    font.capitalization: Font.MixedCase
                    Material.foreground: Theme.primary
                    onClicked: dialog.answer("skip")
                }

                TonalButton {
                    objectName: "goLive"
                    enabled: dialog._complete && !dialog.form.saving
                    text: "Go live"
                    fill: Theme.primary
                    ink: Theme.textOnPrimary
                    onClicked: dialog._go()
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

    // The green mark at the end of a filled field.
    component Check: Icon {
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        name: "check_circle"
        size: 20
        color: Theme.green
    }
}
