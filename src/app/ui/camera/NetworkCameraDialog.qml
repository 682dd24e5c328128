import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// Adds a Wi-Fi camera: the camera's maker and its help, the cameras a search found, the camera's
// address (or its whole rtsp:// address), its login and a name; "Check and add" has the camera
// checked and saves it only when a picture came. Only "Cancel" and Esc close it unsaved, and
// neither while a check runs. Its answer (`finished`) is the sentence that confirms the added
// camera, or null.
AnswerDialog {
    id: dialog

    required property AddNetworkCamera form

    closePolicy: form.busy ? Popup.NoAutoClose : Popup.CloseOnEscape
    fullWidth: 548
    padding: 0
    topPadding: 0
    bottomPadding: 0
    title: "Add a Wi-Fi camera"

    Connections {
        target: dialog.form
        function onAdded(message) { dialog.answer(message) }
    }

    header: Label {
        objectName: "title"
        padding: 24
        bottomPadding: 12
        text: dialog.title
        textFormat: Text.PlainText
        color: Theme.text
        font.pixelSize: Theme.headlineSmall
    }

    contentItem: DialogScroller {
        objectName: "content"

        ColumnLayout {
            id: body
            x: 24
            width: parent.width - 48
            spacing: 12

            Label {
                objectName: "intro"
                Layout.fillWidth: true
                text: "Cameras that work: ones with RTSP or ONVIF, such as TP-Link Tapo, Reolink, plugged-in eufy and Amcrest. Ring, Nest, Arlo, Blink and Wyze don't let other apps use their picture. This PC needs to be on the same Wi-Fi as the camera."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.hint
                font.pixelSize: 13
            }

            FieldLabel {
                text: "Camera maker"
            }

            ComboBox {
                objectName: "maker"
                Layout.fillWidth: true
                enabled: !dialog.form.busy
                model: dialog.form.brandLabels
                currentIndex: dialog.form.brandIndex
                onActivated: index => dialog.form.setBrand(index)
            }

            Repeater {
                objectName: "steps"
                model: dialog.form.steps

                RowLayout {
                    required property string modelData
                    required property int index

                    Layout.fillWidth: true
                    spacing: 8

                    Label {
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

            FoundCameras {
                objectName: "foundList"
                visible: dialog.form.showsFoundList
                Layout.fillWidth: true
                form: dialog.form
            }

            FieldLabel {
                text: dialog.form.asksRtspAddress ? "RTSP address" : "Camera's address"
            }

            FilledTextField {
                objectName: "rtspAddressField"
                visible: dialog.form.asksRtspAddress
                Layout.fillWidth: true
                enabled: !dialog.form.busy
                text: dialog.form.rtspAddress
                placeholderText: "rtsp://192.168.1.50:554/..."
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhUrlCharactersOnly
                onTextEdited: dialog.form.rtspAddress = text
            }

            FilledTextField {
                objectName: "addressField"
                visible: !dialog.form.asksRtspAddress
                Layout.fillWidth: true
                enabled: !dialog.form.busy
                text: dialog.form.address
                placeholderText: "e.g. 192.168.1.50"
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhUrlCharactersOnly
                onTextEdited: dialog.form.address = text
            }

            Helper {
                objectName: "addressHelp"
                visible: !dialog.form.asksRtspAddress
                text: dialog.form.showsFoundList && !dialog.form.searching && dialog.form.found.count > 0
                      ? "In the camera's app, under Device Info, or picked from the list above."
                      : "In the camera's app, under Device Info."
            }

            FieldLabel {
                text: "Username"
            }

            FilledTextField {
                objectName: "userField"
                Layout.fillWidth: true
                enabled: !dialog.form.busy
                text: dialog.form.user
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                onTextEdited: dialog.form.user = text
            }

            FieldLabel {
                text: "Password"
            }

            // The eye sits beside the field rather than in it, so it stays usable while a check
            // runs and the field does not.
            Item {
                Layout.fillWidth: true
                implicitHeight: passwordField.implicitHeight

                FilledTextField {
                    id: passwordField
                    objectName: "passwordField"
                    anchors.fill: parent
                    enabled: !dialog.form.busy
                    rightPadding: 52
                    text: dialog.form.password
                    echoMode: dialog.form.passwordShown ? TextInput.Normal : TextInput.Password
                    passwordCharacter: "•"
                    inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
                    onTextEdited: dialog.form.password = text
                }

                ToolButton {
                    objectName: "showPassword"

                    // What pressing it does, as its tooltip says.
                    readonly property string tip: dialog.form.passwordShown ? "Hide" : "Show"

                    anchors.right: parent.right
                    anchors.rightMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    focusPolicy: Qt.NoFocus
                    hoverEnabled: true
                    ToolTip.visible: hovered
                    ToolTip.text: tip
                    onClicked: dialog.form.passwordShown = !dialog.form.passwordShown

                    contentItem: Icon {
                        name: dialog.form.passwordShown ? "visibility_off" : "visibility"
                        size: 20
                        color: Theme.hint
                    }
                }
            }

            Helper {
                objectName: "passwordNote"
                visible: text !== ""
                text: dialog.form.passwordNote
                maximumLineCount: 3
                elide: Text.ElideRight
            }

            FieldLabel {
                text: "Name it (optional)"
            }

            FilledTextField {
                objectName: "nameField"
                Layout.fillWidth: true
                enabled: !dialog.form.busy
                text: dialog.form.name
                placeholderText: "e.g. Back porch"
                onTextEdited: dialog.form.name = text
            }

            CheckBox {
                objectName: "lighter"
                visible: dialog.form.offersLighter
                enabled: !dialog.form.busy
                Layout.fillWidth: true
                leftPadding: 0
                checked: dialog.form.lighter
                onToggled: dialog.form.lighter = checked
                text: "Use the lighter picture"
            }

            Helper {
                visible: dialog.form.offersLighter
                Layout.topMargin: -12
                text: "Lower quality, for a camera far from the Wi-Fi whose picture stutters."
            }

            Item {
                implicitHeight: 4
            }
        }
    }

    footer: Pane {
        padding: 16
        rightPadding: 24
        leftPadding: 24
        background: null

        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 12

            Label {
                objectName: "error"
                visible: text !== ""
                Layout.fillWidth: true
                text: dialog.form.error
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.amber
                font.pixelSize: Theme.bodyMedium
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                Item {
                    Layout.fillWidth: true
                }

                Button {
                    objectName: "cancel"
                    enabled: !dialog.form.busy
                    flat: true
                    text: "Cancel"
                    font.capitalization: Font.MixedCase
                    Material.foreground: Theme.primary
                    onClicked: dialog.close()
                }

                TonalButton {
                    objectName: "checkAndAdd"
                    enabled: !dialog.form.busy
                    iconName: dialog.form.busy ? "" : "videocam"
                    leftPadding: dialog.form.busy ? 40 : 16
                    text: dialog.form.busy ? "Checking the camera…" : "Check and add"
                    fill: Theme.primary
                    ink: Theme.textOnPrimary
                    onClicked: dialog.form.testAndAdd()

                    BusyIndicator {
                        visible: dialog.form.busy
                        running: visible
                        width: 20
                        height: 20
                        anchors.left: parent.left
                        anchors.leftMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        Material.accent: Theme.textOnPrimary
                    }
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

    // The small text under a field.
    component Helper: Label {
        Layout.fillWidth: true
        Layout.topMargin: -6
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.hint
        font.pixelSize: Theme.labelSmall + 1
    }
}
