import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// The sign-in sheet, risen from the bottom of the window over the account page: under its title,
// while a browser sign-in waits, a note with Cancel, else a spinner while a sign-in runs, and the
// last error; then Apple (when offered), Google and email, or the email form in their place; the
// links to the terms and the privacy policy last. It closes by itself once the user is signed in, and by hand (Escape,
// Back, a click above it) unless a request to the identity service is under way.
Drawer {
    id: sheet

    required property SignInSheetModel model

    // Once, however the sheet closes: true when it signed the user in, null otherwise.
    signal finished(var answer)

    parent: Overlay.overlay
    edge: Qt.BottomEdge
    modal: true
    width: parent ? parent.width : 480
    // As tall as its content, up to nine tenths of the window. Room its content no longer needs
    // it keeps for `keepRoomFor`: what it showed where a press was never leaves the dimmed
    // window, which closes it, to the second press of a double-click.
    height: Math.min(scroller.tallest, parent ? parent.height * 0.9 : 800)
    property int keepRoomFor: Qt.styleHints.mouseDoubleClickInterval
    // Dragging the sheet would only fight its scrolling. Not interactive, the drawer closes on
    // no key and no click of its own either: the sheet does that below.
    interactive: false

    // The user may close the sheet: nothing runs, or only the browser is waited for (that wait
    // goes on without the sheet; only Cancel ends it).
    readonly property bool closable: !model.busy || model.browserNote !== ""

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.5)
    }

    background: Rectangle {
        color: Theme.dialog
        radius: Theme.dialogRadius

        // Within the sheet, so that the modal overlay lets it have its keys and clicks.
        Shortcut {
            objectName: "closeKeys"
            sequences: [StandardKey.Cancel, StandardKey.Back, "Back"]
            enabled: sheet.opened && sheet.closable
            onActivated: sheet.close()
        }

        // The dimmed window above the sheet: a click there closes it.
        MouseArea {
            objectName: "outside"
            x: 0
            y: -sheet.y
            width: sheet.width
            height: sheet.y
            enabled: sheet.opened && sheet.closable
            onClicked: sheet.close()
        }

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

    // The sheet stands on the window's bottom edge and grows upwards, and what comes and goes
    // (the browser note, the spinner, the error, the form's note and name field) sits above the
    // buttons: a button stays where the pointer left it, and a second click on the same spot
    // never lands on another button. Once the sheet is as tall as it may be, its content keeps
    // its distance to the sheet's bottom for the same reason.
    contentItem: Flickable {
        id: scroller
        // What the content needs, and the most it has needed lately; the content stands at the
        // bottom of the room it is given.
        readonly property real needed: column.implicitHeight + 56
        property real tallest: 0
        onNeededChanged: {
            if (needed >= tallest)
                tallest = needed
            else
                giveBack.restart()
        }
        Component.onCompleted: tallest = needed

        readonly property Timer giveBack: Timer {
            interval: sheet.keepRoomFor
            onTriggered: scroller.tallest = scroller.needed
        }

        contentWidth: width
        contentHeight: Math.max(needed, height)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        // How far the content reaches below the sheet's bottom: kept while the content or the
        // sheet changes size, and changed only by the user's scrolling.
        property real belowBottom: 0
        property bool keeping: false

        function keepBottom() {
            keeping = true
            contentY = Math.max(0, Math.min(contentHeight - height - belowBottom, contentHeight - height))
            keeping = false
        }

        onContentHeightChanged: keepBottom()
        onHeightChanged: keepBottom()
        onContentYChanged: {
            if (!keeping)
                belowBottom = Math.max(0, contentHeight - height - contentY)
        }

        ColumnLayout {
            id: column
            objectName: "column"
            x: (scroller.width - width) / 2
            y: scroller.contentHeight - 24 - implicitHeight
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

                // No browser opened: the address, to open by hand.
                TextEdit {
                    objectName: "address"
                    visible: sheet.model.address !== ""
                    Layout.fillWidth: true
                    text: sheet.model.address
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAnywhere
                    color: Theme.text
                    selectionColor: Theme.primary
                    selectedTextColor: Theme.textOnPrimary
                    font.pixelSize: Theme.bodyMedium
                }

                TonalButton {
                    objectName: "copyAddress"
                    visible: sheet.model.address !== ""
                    Layout.alignment: Qt.AlignHCenter
                    iconName: "content_copy"
                    text: "Copy address"
                    onClicked: sheet.model.copyAddress()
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

            // How a sign-in the user cancelled ended: nothing went wrong.
            Label {
                objectName: "note"
                visible: text !== ""
                Layout.fillWidth: true
                text: sheet.model.note
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: Theme.hint
                font.pixelSize: Theme.bodyMedium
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

            // Where the email form's "Other ways to sign in" stands: kept empty under the choices.
            Item {
                visible: sheet.model.emailForm === null
                Layout.fillWidth: true
                implicitHeight: Theme.buttonHeight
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

            LegalLinks {
                objectName: "legal"
                Layout.fillWidth: true
                pages: sheet.model.legal
            }
        }
    }
}
