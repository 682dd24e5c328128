import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// The sign-in sheet's email form: its note, name (when creating), email and password, then
// "Sign in" or "Create account", "Forgot password?", the switch between signing in and creating,
// and the way back to the other choices. All but the show-password button wait while the
// sheet is busy.
ColumnLayout {
    id: form

    required property EmailFormModel model

    spacing: 12

    // Above the fields and buttons, so that its coming and going moves none of them.
    Label {
        objectName: "note"
        visible: text !== ""
        Layout.fillWidth: true
        text: form.model.note
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        color: Theme.text
        font.pixelSize: Theme.bodyMedium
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
        objectName: "flip"
        Layout.alignment: Qt.AlignHCenter
        enabled: !form.model.busy
        text: form.model.creating ? "Already have an account? Sign in" : "New here? Create an account"
        onClicked: form.model.flip()
    }

    TextButton {
        objectName: "back"
        Layout.alignment: Qt.AlignHCenter
        enabled: !form.model.busy
        text: "Other ways to sign in"
        onClicked: form.model.back()
    }
}
