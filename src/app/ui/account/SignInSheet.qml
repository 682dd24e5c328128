import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// The sign-in sheet, risen from the bottom of the window over the account page: Apple (when
// offered), Google and email, or the email form in their place; while a browser sign-in waits, a
// note with Cancel, else a spinner while a sign-in runs; the last error; the links to the terms
// and the privacy policy. It closes by itself once the user is signed in.
Drawer {
    id: sheet

    required property SignInSheetModel model

    // Once, however the sheet closes: true when it signed the user in, null otherwise.
    signal finished(var answer)

    parent: Overlay.overlay
    edge: Qt.BottomEdge
    modal: true
    width: parent ? parent.width : 480
    height: Math.min(scroller.contentHeight, parent ? parent.height * 0.9 : 800)
    // Dragging the sheet would only fight its scrolling.
    interactive: false

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.5)
    }

    background: Rectangle {
        color: Theme.dialog
        radius: Theme.dialogRadius

        // Square lower corners: the sheet stands on the window's bottom edge.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: parent.radius
            color: parent.color
        }
    }

    Connections {
        target: sheet.model

        function onSignedIn() {
            sheet.finished(true)
            sheet.close()
        }
    }

    contentItem: Flickable {
        id: scroller
        contentWidth: width
        contentHeight: column.implicitHeight + 56
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            objectName: "column"
            x: (scroller.width - width) / 2
            y: 32
            width: Math.min(420, scroller.width - 48)
            spacing: 12

            Label {
                objectName: "title"
                Layout.fillWidth: true
                Layout.bottomMargin: 8
                text: "Sign in to Beamup"
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                color: Theme.text
                font.pixelSize: Theme.titleLarge
            }

            TonalButton {
                objectName: "apple"
                visible: sheet.model.appleOffered && sheet.model.emailForm === null
                Layout.fillWidth: true
                enabled: !sheet.model.busy
                iconName: "apple"
                text: "Continue with Apple"
                fill: Theme.primary
                ink: Theme.textOnPrimary
                onClicked: sheet.model.continueWithApple()
            }

            TonalButton {
                objectName: "google"
                visible: sheet.model.emailForm === null
                Layout.fillWidth: true
                enabled: !sheet.model.busy
                iconName: "account_circle"
                text: "Continue with Google"
                onClicked: sheet.model.continueWithGoogle()
            }

            OutlinedButton {
                objectName: "email"
                visible: sheet.model.emailForm === null
                Layout.fillWidth: true
                enabled: !sheet.model.busy
                iconName: "mail"
                text: "Continue with email"
                onClicked: sheet.model.continueWithEmail()
            }

            Loader {
                objectName: "emailForm"
                active: sheet.model.emailForm !== null
                visible: active
                Layout.fillWidth: true

                sourceComponent: EmailForm {
                    model: sheet.model.emailForm
                }
            }

            // Waiting for the browser.
            ColumnLayout {
                objectName: "inBrowser"
                visible: sheet.model.browserNote !== ""
                Layout.fillWidth: true
                Layout.topMargin: 8
                spacing: 8

                BusyIndicator {
                    Layout.alignment: Qt.AlignHCenter
                    running: parent.visible
                    Material.accent: Theme.primary
                }

                Label {
                    objectName: "browserNote"
                    Layout.fillWidth: true
                    text: sheet.model.browserNote
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    color: Theme.text
                    font.pixelSize: Theme.bodyMedium
                }

                TextButton {
                    objectName: "cancel"
                    Layout.alignment: Qt.AlignHCenter
                    text: "Cancel"
                    onClicked: sheet.model.cancelBrowser()
                }
            }

            BusyIndicator {
                objectName: "spinner"
                visible: sheet.model.busy && sheet.model.browserNote === ""
                running: visible
                Layout.alignment: Qt.AlignHCenter
                Material.accent: Theme.primary
            }

            Label {
                objectName: "error"
                visible: text !== ""
                Layout.fillWidth: true
                text: sheet.model.error
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: Theme.error
                font.pixelSize: Theme.bodyMedium
            }

            LegalLinks {
                objectName: "legal"
                Layout.fillWidth: true
                pages: sheet.model.legal
            }
        }
    }
}
