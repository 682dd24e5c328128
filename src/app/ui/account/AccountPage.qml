import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// The account page: who is signed in, "Sign out" and "Delete account"; or "Not signed in." and
// "Sign in", which opens the sign-in sheet, with where to finish a browser sign-in that still
// waits; the error of the last deletion; the links to the terms and the privacy policy last. The dialogs and the sheet are what the model asks for.
Page {
    id: page

    required property AccountPageModel model
    // The dialog or the sheet shown now; null when none is.
    readonly property alias shown: dialogHost.shown
    // What scrolls the page.
    readonly property alias scroller: scroller

    signal backRequested()

    background: null

    Component.onCompleted: model.open()
    Component.onDestruction: model.close()

    // The dialogs and the sheet the model asks for, by name; each answers through its `finished`.
    DialogHost {
        id: dialogHost
        owner: page
        dialogs: ({
            QuestionDialog: questionComponent,
            PasswordDialog: passwordComponent,
            SignInSheet: sheetComponent
        })
    }

    Connections {
        target: page.model

        function onDialogRequested(request) {
            dialogHost.present(request)
        }
    }

    header: ToolBar {
        Material.background: Theme.page
        implicitHeight: 56

        RowLayout {
            anchors.fill: parent
            anchors.rightMargin: 12
            spacing: 8

            ToolButton {
                objectName: "back"
                text: "\u2190"
                font.pixelSize: Theme.titleLarge
                onClicked: page.backRequested()
            }

            Label {
                Layout.fillWidth: true
                text: "Account"
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: Theme.titleLarge
            }
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            objectName: "column"
            x: (scroller.width - width) / 2
            y: 24
            width: Math.min(480, scroller.width - 32)
            spacing: 16

            // Signed in.
            RowLayout {
                objectName: "entry"
                visible: page.model.signedInLayout
                Layout.fillWidth: true
                spacing: 16

                Icon {
                    name: "person"
                    size: 40
                    color: Theme.hint
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2

                    Label {
                        objectName: "who"
                        Layout.fillWidth: true
                        text: page.model.who
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: Theme.text
                        font.pixelSize: Theme.bodyLarge
                    }

                    Label {
                        objectName: "email"
                        visible: text !== ""
                        Layout.fillWidth: true
                        text: page.model.email
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: Theme.hint
                        font.pixelSize: Theme.bodyMedium
                    }
                }
            }

            OutlinedButton {
                objectName: "signOut"
                visible: page.model.signedInLayout
                Layout.fillWidth: true
                text: "Sign out"
                onClicked: page.model.signOut()
            }

            TextButton {
                objectName: "delete"
                visible: page.model.signedInLayout
                Layout.alignment: Qt.AlignHCenter
                enabled: !page.model.busy
                text: "Delete account"
                ink: Theme.error
                onClicked: page.model.deleteAccount()
            }

            // Signed out.
            Label {
                objectName: "notSignedIn"
                visible: !page.model.signedInLayout
                Layout.fillWidth: true
                text: "Not signed in."
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                color: Theme.text
                font.pixelSize: Theme.bodyLarge
            }

            TonalButton {
                objectName: "signIn"
                visible: !page.model.signedInLayout
                Layout.fillWidth: true
                text: "Sign in"
                fill: Theme.primary
                ink: Theme.textOnPrimary
                onClicked: page.model.signIn()
            }

            // A browser sign-in waits, with its sheet closed: "Sign in" shows it again.
            Label {
                objectName: "browserNote"
                visible: !page.model.signedInLayout && text !== ""
                Layout.fillWidth: true
                text: page.model.browserNote
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: Theme.hint
                font.pixelSize: Theme.bodyMedium
            }

            // No browser opened: the address, to open by hand.
            TextEdit {
                objectName: "address"
                visible: !page.model.signedInLayout && page.model.address !== ""
                Layout.fillWidth: true
                text: page.model.address
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                horizontalAlignment: TextEdit.AlignHCenter
                color: Theme.text
                selectionColor: Theme.primary
                selectedTextColor: Theme.textOnPrimary
                font.pixelSize: Theme.bodyMedium
            }

            TonalButton {
                objectName: "copyAddress"
                visible: !page.model.signedInLayout && page.model.address !== ""
                Layout.alignment: Qt.AlignHCenter
                iconName: "content_copy"
                text: "Copy address"
                onClicked: page.model.copyAddress()
            }

            Label {
                objectName: "error"
                visible: text !== ""
                Layout.fillWidth: true
                text: page.model.error
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: Theme.error
                font.pixelSize: Theme.bodyMedium
            }

            LegalLinks {
                objectName: "legal"
                Layout.fillWidth: true
                Layout.topMargin: 8
                pages: page.model.legal
            }
        }
    }

    Component {
        id: questionComponent
        QuestionDialog {
            objectName: "deleteQuestion"
        }
    }

    Component {
        id: passwordComponent
        PasswordDialog {
            objectName: "passwordDialog"
        }
    }

    Component {
        id: sheetComponent
        SignInSheet {
            objectName: "signInSheet"
        }
    }
}
