import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// The dialog over the main screen while a destination signs the user in. It follows the
// connector's current prompt: a spinner while the sign-in is prepared, the code to type on the
// service's device page, or a note to finish in the browser. Its one action is Cancel, which
// answers "cancel" (`finished`); the main screen closes it when the sign-in ends. Tapping outside
// it does nothing.
ModalDialog {
    id: dialog

    // The destination that is signing in (a PlatformConnector).
    property QtObject connector
    // Opens an address in the default browser; answers whether it could.
    property var openUrl: function (url) { return false }

    // Once, for Cancel: "cancel". The main screen cancels the sign-in at once.
    signal finished(var answer)

    readonly property SignInPrompt prompt: SignInPrompt {
        objectName: "signInPrompt"
        connector: dialog.connector
    }

    closePolicy: Popup.NoAutoClose
    padding: 24
    topPadding: 24
    bottomPadding: 12

    contentItem: ColumnLayout {
        spacing: 16

        BadgeTitle {
            kind: dialog.prompt.kind
            text: "Connect " + dialog.prompt.displayName
        }

        Loader {
            id: view
            objectName: "view"
            Layout.preferredWidth: 440
            sourceComponent: dialog.prompt.view === SignInPrompt.DeviceCode ? deviceCodeView
                           : dialog.prompt.view === SignInPrompt.Browser ? browserView
                           : preparingView
        }

        Button {
            objectName: "cancel"
            Layout.alignment: Qt.AlignRight
            flat: true
            text: "Cancel"
            font.capitalization: Font.MixedCase
            Material.foreground: Theme.primary
            onClicked: {
                dialog.finished("cancel")
                dialog.close()
            }
        }
    }

    Component {
        id: preparingView

        Item {
            implicitHeight: 96

            BusyIndicator {
                objectName: "spinner"
                anchors.centerIn: parent
                running: true
                Material.accent: Theme.primary
            }
        }
    }

    Component {
        id: deviceCodeView

        ColumnLayout {
            id: codeView

            // The code is on the clipboard; the first line then says what to do with it.
            property bool copied: false

            spacing: 16

            Component.onCompleted: {
                dialog.prompt.copyCode()
                copied = true
                dialog.openUrl(dialog.prompt.verificationUri)
            }

            Label {
                objectName: "instruction"
                Layout.fillWidth: true
                text: codeView.copied
                      ? "We opened " + dialog.prompt.displayName
                        + " in your browser and copied your code. Paste it there (Ctrl+V) and press Continue."
                      : "Enter this code on the " + dialog.prompt.displayName + " page:"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.text
                font.pixelSize: Theme.bodyMedium
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: code.implicitHeight + 32
                radius: 12
                color: Theme.page

                TextEdit {
                    id: code
                    objectName: "code"
                    anchors.centerIn: parent
                    text: dialog.prompt.userCode
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    color: Theme.text
                    selectionColor: Theme.primary
                    selectedTextColor: Theme.textOnPrimary
                    font.pixelSize: Theme.displaySmall
                    font.bold: true
                    font.letterSpacing: 6
                }
            }

            RowLayout {
                spacing: 8

                TonalButton {
                    objectName: "openAgain"
                    iconName: "open_in_new"
                    text: "Open " + dialog.prompt.displayName + " again"
                    onClicked: dialog.openUrl(dialog.prompt.verificationUri)
                }

                TonalButton {
                    objectName: "copyCode"
                    iconName: "content_copy"
                    text: "Copy code"
                    onClicked: {
                        dialog.prompt.copyCode()
                        codeView.copied = true
                    }
                }

                Item { Layout.fillWidth: true }

                Label {
                    objectName: "timeLeft"
                    text: dialog.prompt.timeLeft
                    textFormat: Text.PlainText
                    color: Theme.hint
                    font.pixelSize: Theme.bodyMedium
                }
            }

            Tips {}

            ProgressBar {
                Layout.fillWidth: true
                indeterminate: true
                Material.accent: Theme.primary
            }
        }
    }

    Component {
        id: browserView

        ColumnLayout {
            spacing: 16

            Label {
                objectName: "browserText"
                Layout.fillWidth: true
                text: "Finish signing in in the browser window that just opened. This window will update by itself when you are done."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.text
                font.pixelSize: Theme.bodyMedium
            }

            Tips {}

            TonalButton {
                objectName: "reopen"
                iconName: "open_in_new"
                text: "Browser didn't open? Open it again"
                onClicked: dialog.openUrl(dialog.prompt.page)
            }

            ProgressBar {
                Layout.fillWidth: true
                indeterminate: true
                Material.accent: Theme.primary
            }
        }
    }

    // The prompt's hints, one line each; nothing when there are none.
    component Tips: ColumnLayout {
        objectName: "tips"
        Layout.fillWidth: true
        visible: dialog.prompt.tips.length > 0
        spacing: 6

        Repeater {
            model: dialog.prompt.tips

            RowLayout {
                required property string modelData

                Layout.fillWidth: true
                spacing: 8

                Icon {
                    Layout.alignment: Qt.AlignTop
                    name: "info_outline"
                    size: 16
                    color: Theme.hint
                }

                Label {
                    Layout.fillWidth: true
                    text: modelData
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.hint
                    font.pixelSize: Theme.bodyMedium
                }
            }
        }
    }
}
