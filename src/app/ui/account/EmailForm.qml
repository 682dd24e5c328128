import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// The sign-in sheet's email form: the way back to signing in (when creating), the name (when
// creating), email and password, then "Sign in" or "Create account", "Forgot password?" and the
// way to creating an account (when signing in), the form's note and the way back to the other
// choices. All but the show-password button wait while the sheet is busy.
//
// The sheet stands on the window's bottom edge and keeps its content's distance to it, so the
// form's lower part sits where the choices were, and a press that changes what the sheet shows
// leaves no other action under the pointer: "Continue with email" gives way to the note's room,
// "Other ways to sign in" to the room the choices keep under them, "New here? Create an account"
// to the room kept for it while creating, and "Already have an account? Sign in", at the top,
// to what stands above the shorter form. Room is kept for the note whether it shows or not.
ColumnLayout {
    id: form

    required property EmailFormModel model

    spacing: 12

    TextButton {
        objectName: "toSignIn"
        visible: form.model.creating
        Layout.alignment: Qt.AlignHCenter
        enabled: !form.model.busy
        text: "Already have an account? Sign in"
        onClicked: form.model.flip()
    }

    FilledTextField {
        objectName: "name"
        visible: form.model.creating
        Layout.fillWidth: true
        enabled: !form.model.busy
        placeholderText: "Your name (optional)"
        text: form.model.name
        onTextEdited: form.model.name = text
    }

    FilledTextField {
        objectName: "emailField"
        Layout.fillWidth: true
        enabled: !form.model.busy
        placeholderText: "Email"
        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
        text: form.model.email
        onTextEdited: form.model.email = text
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 4

        // The show-password button lies over the field's end but isn't part of it: it stays
        // usable while the field waits.
        Item {
            Layout.fillWidth: true
            implicitHeight: password.implicitHeight

            FilledTextField {
                id: password
                objectName: "password"
                anchors.fill: parent
                enabled: !form.model.busy
                rightPadding: reveal.width + 8
                placeholderText: form.model.creating ? "Choose a password" : "Password"
                echoMode: form.model.showPassword ? TextInput.Normal : TextInput.Password
                passwordCharacter: "•"
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                text: form.model.password
                onTextEdited: form.model.password = text
                onAccepted: form.model.submit()
            }

            ToolButton {
                id: reveal
                objectName: "reveal"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                hoverEnabled: true
                ToolTip.visible: hovered
                ToolTip.text: form.model.showPassword ? "Hide password" : "Show password"
                contentItem: Icon {
                    name: form.model.showPassword ? "visibility_off" : "visibility"
                    size: 20
                    color: Theme.hint
                }
                onClicked: form.model.showPassword = !form.model.showPassword
            }
        }

        Label {
            objectName: "passwordHint"
            visible: form.model.creating
            Layout.leftMargin: 14
            text: "At least 6 characters"
            textFormat: Text.PlainText
            color: Theme.hint
            font.pixelSize: Theme.labelSmall + 1
        }
    }

    TonalButton {
        objectName: "submit"
        Layout.fillWidth: true
        enabled: !form.model.busy
        text: form.model.creating ? "Create account" : "Sign in"
        fill: Theme.primary
        ink: Theme.textOnPrimary
        onClicked: form.model.submit()
    }

    TextButton {
        objectName: "forgot"
        visible: !form.model.creating
        Layout.alignment: Qt.AlignHCenter
        enabled: !form.model.busy
        text: "Forgot password?"
        onClicked: form.model.forgot()
    }

    TextButton {
        objectName: "toCreate"
        visible: !form.model.creating
        Layout.alignment: Qt.AlignHCenter
        enabled: !form.model.busy
        text: "New here? Create an account"
        onClicked: form.model.flip()
    }

    // While creating, the place of "New here? Create an account" stays empty.
    Item {
        visible: form.model.creating
        Layout.fillWidth: true
        implicitHeight: Theme.buttonHeight
    }

    // The note, in room kept for three lines (and no less than a button's height).
    Item {
        Layout.fillWidth: true
        implicitHeight: Math.max(note.implicitHeight, threeLines.implicitHeight, Theme.buttonHeight)

        // Three lines as the note lays them out.
        Label {
            id: threeLines
            visible: false
            text: "\n\n"
            font: note.font
        }

        Label {
            id: note
            objectName: "note"
            visible: text !== ""
            width: parent.width
            text: form.model.note
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: Theme.text
            font.pixelSize: Theme.bodyMedium
        }
    }

    TextButton {
        objectName: "back"
        Layout.alignment: Qt.AlignHCenter
        enabled: !form.model.busy
        text: "Other ways to sign in"
        onClicked: form.model.back()
    }
}
