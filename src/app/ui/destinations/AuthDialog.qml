import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// The dialog over the main screen while a destination signs the user in. It follows the
// connector's current prompt: a spinner while the sign-in is prepared, the code to type on the
// service's device page, or a note to finish in the browser. Its one action is Cancel, which
// answers "cancel" (`finished`), as Esc does; the main screen closes it when the sign-in ends.
// Tapping outside it does nothing. When no browser opens with a page, it says so and offers the address to copy.
ModalDialog {
    id: dialog

    // The destination that is signing in (a PlatformConnector).
    property QtObject connector
    // Opens an address in the default browser; when it can't, the opener calls `notOpened`.
    property var openUrl: function (url) {}
    // The last address no browser opened with; empty while every one opened.
    property url unopened: ""
    // The page to open by hand: the sign-in's own when no browser opened with it, else the last
    // one that didn't open; empty when there is none.
    readonly property string unopenedPage: prompt.view === SignInPrompt.Browser && !prompt.pageOpened
                                           ? prompt.page.toString() : unopened.toString()

    function notOpened(url) {
        unopened = url
    }

    // Once, for Cancel: "cancel". The main screen cancels the sign-in at once.
    signal finished(var answer)

    readonly property SignInPrompt prompt: SignInPrompt {
        objectName: "signInPrompt"
        connector: dialog.connector
    }

    closePolicy: Popup.CloseOnEscape
    onRejected: finished("cancel")
    fullWidth: 488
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
            Layout.fillWidth: true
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
            onClicked: dialog.reject()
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
                text: dialog.unopenedPage !== ""
                      ? "Your browser didn't open. Copy this address into a browser, then enter the code there:"
                      : codeView.copied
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

            Unopened {}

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
                text: dialog.unopenedPage !== ""
                      ? "Your browser didn't open. Copy this address into a browser and sign in there. This window will update by itself when you are done."
                      : "Finish signing in in the browser window that just opened. This window will update by itself when you are done."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.text
                font.pixelSize: Theme.bodyMedium
            }

            Unopened {}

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

    // The address no browser opened with, to select or copy; nothing while every page opened.
    component Unopened: ColumnLayout {
        objectName: "unopened"
        Layout.fillWidth: true
        visible: dialog.unopenedPage !== ""
        spacing: 8

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: address.implicitHeight + 16
            radius: 8
            color: Theme.page

            TextEdit {
                id: address
                objectName: "address"
                anchors.fill: parent
                anchors.margins: 8
                text: dialog.unopenedPage
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                color: Theme.text
                selectionColor: Theme.primary
                selectedTextColor: Theme.textOnPrimary
                font.pixelSize: Theme.bodyMedium
            }
        }

        TonalButton {
            objectName: "copyAddress"
            iconName: "content_copy"
            text: "Copy address"
            onClicked: dialog.prompt.copyAddress(dialog.unopenedPage)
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
