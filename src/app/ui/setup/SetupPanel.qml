import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// Everything before going live: the title, the camera, the microphone and the quality, the
// recording, bonding and test-run switches, the places to go live, the graphics, and the main
// button. It shows the controller's state and hands every change to it; it keeps none of its own.
ColumnLayout {
    id: panel

    // The devices, the user's choices, the destinations and the broadcast (for its phase).
    required property DevicesView devices
    required property ChoicesView choices
    required property DestinationsView destinations
    required property BroadcastView broadcast
    // The graphics controller; null while the program has none.
    property var graphics: null
    // Bonding's switch and readiness; null while the screens are shown without it.
    property BondingView bonding: null
    // The Facebook place picker's view; null while the program has none.
    property FacebookTargetsView facebookTargets: null
    // The broadcast title being edited; the main screen keeps it.
    property string title: ""

    signal titleEdited(string text)
    signal connectRequested(string id)
    signal addRequested()
    signal addCameraRequested()
    signal editRequested(string id)
    signal beamUpRequested()
    signal openGraphicsRequested()

    readonly property var camera: devices.camera
    readonly property var microphone: devices.microphone
    readonly property bool networkCamera: !!camera && camera.isNetwork === true
    readonly property string blockedText: typeof destinations.blockedReason === "string" ? destinations.blockedReason : ""

    // The add button's text, from the presets it offers: the first two that aren't the catch-all.
    function _addLabel(presets) {
        const named = presets.filter(preset => preset.kind !== "custom").slice(0, 2)
        if (named.length === 0)
            return "Add another place to go live"
        if (named.length === 1)
            return "Add " + named[0].name + " or another place"
        return "Add " + named[0].name + ", " + named[1].name + " or another place"
    }

    // Asks before forgetting the chosen network camera; does nothing for any other camera.
    function _confirmRemoveCamera() {
        if (!networkCamera)
            return
        const cameraId = camera.id
        const question = removeQuestionComponent.createObject(panel, { title: "Remove " + camera.name + "?" })
        question.finished.connect(yes => {
            if (yes)
                panel.devices.removeNetworkCamera(cameraId)
        })
        // Gone with the panel when the panel goes first.
        question.closed.connect(() => Qt.callLater(() => {
            if (question)
                question.destroy()
        }))
        question.open()
    }

    spacing: 20
    Material.accent: Theme.primary

    // A card with a switch, its name and a line that explains it.
    component SwitchCard: Card {
        id: switchCard

        property string label
        property string line
        property bool on
        property alias toggle: toggle

        signal switched(bool value)

        Layout.fillWidth: true
        implicitHeight: row.implicitHeight + 2 * padding

        RowLayout {
            id: row
            width: parent.width
            spacing: 12

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Text {
                    Layout.fillWidth: true
                    text: switchCard.label
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.pixelSize: Theme.bodyLarge
                }

                Text {
                    Layout.fillWidth: true
                    text: switchCard.line
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    color: Theme.hint
                    font.pixelSize: Theme.bodyMedium
                }
            }

            Switch {
                id: toggle
                checked: switchCard.on
                onToggled: {
                    const value = checked
                    checked = Qt.binding(() => switchCard.on)
                    switchCard.switched(value)
                }
            }
        }
    }

    // A line of small text in the hint colour, or a warning in amber, with an optional icon.
    component StatusLine: RowLayout {
        id: statusLine

        property string iconName
        property string text
        property bool warning: false

        spacing: 8

        Icon {
            visible: statusLine.iconName !== ""
            name: statusLine.iconName
            size: 18
            color: statusLine.warning ? Theme.amber : Theme.hint
            Layout.alignment: Qt.AlignTop
        }

        Text {
            objectName: "lineText"
            Layout.fillWidth: true
            text: statusLine.text
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: statusLine.warning ? Theme.amber : Theme.hint
            font.pixelSize: Theme.bodyMedium - 1
        }
    }

    Section {
        Layout.fillWidth: true
        title: "What are you streaming?"

        FilledTextField {
            objectName: "titleField"
            text: panel.title
            placeholderText: "Give your stream a title"
            maximumLength: 100
            onTextEdited: panel.titleEdited(text)
        }
    }

    Section {
        Layout.fillWidth: true
        title: "Camera and microphone"
        action: ToolButton {
            objectName: "refreshDevices"
            implicitWidth: 36
            implicitHeight: 36
            ToolTip.visible: hovered
            ToolTip.text: "Look for newly plugged-in devices"
            contentItem: Icon {
                name: "refresh"
                size: 20
                color: Theme.hint
            }
            onClicked: panel.devices.refreshDevices()
        }

        DevicePicker {
            objectName: "cameraPicker"
            iconName: "videocam"
            emptyText: "No camera found — plug one in and press refresh"
            devices: panel.devices.cameras
            chosen: panel.camera
            onPicked: device => panel.devices.setCamera(device.id)
        }

        StatusLine {
            objectName: "cameraLine"
            visible: !!panel.camera
            warning: panel.devices.cameraNoVideo
            iconName: warning ? "videocam_off" : ""
            text: {
                if (!panel.camera)
                    return ""
                if (panel.devices.cameraNoVideo) {
                    if (panel.networkCamera && panel.devices.cameraProblem !== "")
                        return panel.devices.cameraProblem
                    return "Not sending any video yet"
                }
                if (panel.devices.probing)
                    return "Checking what this camera can do…"
                if (panel.devices.streamQuality !== "")
                    return "Streams at " + panel.devices.streamQuality
                if (panel.devices.cameraModeKnown)
                    return "Uses the camera's own default quality"
                return ""
            }
        }

        Flow {
            spacing: 8

            TonalButton {
                objectName: "addCamera"
                text: "Add a Wi-Fi camera"
                iconName: "wifi"
                onClicked: panel.addCameraRequested()
            }

            TonalButton {
                objectName: "removeCamera"
                visible: panel.networkCamera
                text: panel.camera ? "Remove " + panel.camera.name : ""
                iconName: "delete"
                onClicked: panel._confirmRemoveCamera()
            }
        }

        DevicePicker {
            objectName: "micPicker"
            iconName: "mic"
            emptyText: "No microphone found"
            devices: panel.devices.microphones
            chosen: panel.microphone
            onPicked: device => panel.devices.setMicrophone(device.id)
        }

        StatusLine {
            objectName: "cameraSoundHint"
            visible: !!panel.microphone && panel.microphone.isCameraSound === true
            text: "The camera's sound level shows here once you're live."
        }

        LevelMeter {
            objectName: "micMeter"
            Layout.fillWidth: true
            visible: !!panel.microphone && panel.microphone.isCameraSound !== true && panel.microphone.isTest !== true
            level: panel.devices.micLevel
            muted: false
        }

        QualityPicker {
            choices: panel.choices
        }
    }

    SwitchCard {
        objectName: "recordCard"
        label: "Save a recording on this device"
        line: "A copy of every broadcast goes to Videos > Beamup."
        on: panel.choices.recordEnabled
        onSwitched: value => panel.choices.setRecordEnabled(value)
    }

    SwitchCard {
        objectName: "bondingCard"
        visible: panel.bonding !== null && panel.bonding.supported
        label: "Use every connection together"
        line: "Keeps you live when one drops: Wi-Fi, your phone plugged in by USB, a modem. Goes through Wi-Fi first and uses your phone for what Wi-Fi can't carry."
        on: panel.bonding !== null && panel.bonding.active
        toggle.enabled: panel.broadcast.phase === "idle" || panel.broadcast.phase === "failed"
        onSwitched: value => panel.bonding.setEnabled(value)
    }

    Section {
        Layout.fillWidth: true
        title: "Where should it go?"

        Repeater {
            model: panel.destinations.destinations

            DestinationTile {
                required property var model

                destinations: panel.destinations
                destination: model
                facebookTargets: panel.facebookTargets
                onConnectRequested: panel.connectRequested(model.id)
                onEditRequested: panel.editRequested(model.id)
            }
        }

        Item {
            implicitHeight: addButton.implicitHeight

            TonalButton {
                id: addButton
                objectName: "addDestination"
                width: Math.min(implicitWidth, parent.width)
                text: panel._addLabel(panel.destinations.offeredPresets)
                iconName: "add"
                onClicked: panel.addRequested()
            }
        }
    }

    Section {
        Layout.fillWidth: true
        title: "On-screen graphics"

        GraphicsCard {
            objectName: "graphicsCard"
            graphics: panel.graphics
            onOpenRequested: panel.openGraphicsRequested()
        }
    }

    SwitchCard {
        objectName: "testRunCard"
        // Offered where a destination can go live privately; while it is on it stays, so it
        // can be switched off.
        visible: panel.choices.privateTestOffered || panel.choices.privateTest
        label: "Test run"
        line: "Goes live privately so only you can see it — handy for checking your camera and sound. YouTube only."
        on: panel.choices.privateTest
        onSwitched: value => panel.choices.setPrivateTest(value)
    }

    Text {
        objectName: "blockedReason"
        Layout.fillWidth: true
        visible: panel.blockedText !== ""
        text: panel.blockedText
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        color: Theme.hint
        font.pixelSize: Theme.bodyMedium
    }

    Loader {
        objectName: "bondingReady"
        Layout.fillWidth: true
        active: panel.bonding !== null
        visible: active && panel.bonding.readiness !== ""
        sourceComponent: BondingReady {
            view: panel.bonding
        }
    }

    Text {
        objectName: "testPictureHint"
        Layout.fillWidth: true
        visible: panel.devices.usingTestPicture
        text: "No camera found, so Beamup will send a test picture with no sound. Plug in a camera and press refresh to use it."
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        color: Theme.hint
        font.pixelSize: Theme.bodyMedium
    }

    Button {
        id: beamUp
        objectName: "beamUp"
        Layout.fillWidth: true
        implicitHeight: 64
        topInset: 0
        bottomInset: 0
        enabled: panel.destinations.canBeamup
        text: panel.choices.privateTest ? "Start test run" : "Beamup"
        onClicked: panel.beamUpRequested()

        readonly property color ink: enabled ? Theme.textOnPrimary : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.38)

        contentItem: Item {
            Row {
                anchors.centerIn: parent
                spacing: 10

                Icon {
                    objectName: "beamUpIcon"
                    name: panel.choices.privateTest ? "science" : "play_arrow"
                    size: 28
                    color: beamUp.ink
                    anchors.verticalCenter: parent.verticalCenter
                }

                Text {
                    text: beamUp.text
                    textFormat: Text.PlainText
                    color: beamUp.ink
                    font.pixelSize: Theme.titleLarge
                    font.weight: Font.DemiBold
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }

        background: Rectangle {
            radius: 20
            color: beamUp.enabled ? Theme.primary : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.12)

            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                color: Theme.textOnPrimary
                opacity: beamUp.pressed ? 0.12 : beamUp.hovered ? 0.08 : 0
            }
        }
    }

    Component {
        id: removeQuestionComponent

        QuestionDialog {
            objectName: "removeCameraQuestion"
            noText: "Keep it"
            yesText: "Remove"
            text: "Beamup forgets this camera and its password. The camera itself isn't changed; you can add it again any time."
        }
    }
}
