import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Beamup

// The account page: who is signed in, "Sign out" and "Delete account"; or "Not signed in." and
// "Sign in", which opens the sign-in sheet; the error of the last deletion; the links to the
// terms and the privacy policy last. The dialogs and the sheet are what the model asks for.
Page {
    id: page

    required property AccountPageModel model
    // The dialog or the sheet shown now; null when none is.
    property QtObject shown: null

    signal backRequested()

    background: null

    Component.onCompleted: model.open()
    Component.onDestruction: model.close()

    // Shows what the model asks for and answers it once, however it ends: with the user's
    // answer, or null when it was dismissed or closed by the model.
    function _present(request) {
        const dialog = _make(request)
        if (!dialog) {
            request.answer(null)
            return
        }
        let done = false
        // Dialogs go with the page at the latest.
        let gone = false
        dialog.Component.destruction.connect(() => gone = true)
        const settle = value => {
            if (done)
                return
            done = true
            request.closeRequested.disconnect(closeAsked)
            request.answer(value)
        }
        const closeAsked = () => {
            settle(null)
            if (!gone)
                dialog.close()
        }
        request.closeRequested.connect(closeAsked)
        dialog.finished.connect(settle)
        // An answer comes with the closing; whatever hasn't answered by the next turn was dismissed.
        dialog.closed.connect(() => {
            // Also when the page itself goes.
            if (page && page.shown === dialog)
                page.shown = null
            Qt.callLater(() => {
                settle(null)
                if (!gone)
                    dialog.destroy()
            })
        })
        page.shown = dialog
        dialog.open()
    }

    function _make(request) {
        switch (request.kind) {
        case DialogRequest.Question:
            return questionComponent.createObject(page, {
                title: request.title, text: request.text, noText: request.noText, yesText: request.yesText
            })
        case DialogRequest.Password:
            return passwordComponent.createObject(page, { label: request.text })
        case DialogRequest.SignInSheet:
            return sheetComponent.createObject(page, { model: request.form })
        }
        return null
    }

    Connections {
        target: page.model

        function onDialogRequested(request) {
            page._present(request)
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
