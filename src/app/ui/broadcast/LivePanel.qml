import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// The broadcast while it starts, runs and ends: whether it is on air and for how long, what the
// encoder reports, the microphone and every destination with its own state. The end button
// (EndButton) sits under it, at the window's bottom edge. Lines that arrive a moment after the
// broadcast goes live (the encoder's figures, the upload) have their place from the start, so
// nothing under them moves when they do.
ColumnLayout {
    id: panel

    // The broadcast, the devices (the microphone's level, flipping the camera) and the user's
    // choices (a test run).
    required property BroadcastView broadcast
    required property DevicesView devices
    required property ChoicesView choices
    // Opens an address the user follows; answers whether it could.
    property var openUrl: url => false
    // The graphics controller; null while the program has none.
    property var graphics: null
    // The bonded links and the upload rate; null while the screens are shown without them.
    property BondingView bonding: null

    signal openGraphicsRequested()

    readonly property bool stopping: broadcast.phase === "stopping"
    readonly property bool starting: broadcast.starting || broadcast.phase === "starting"
    readonly property bool live: broadcast.phase === "live"
    // Live, but every destination dropped: nobody sees the broadcast.
    readonly property bool reachesNobody: live && broadcast.reachesNobody
    // The encoder reports pictures going out: a first report of 0 fps, before the first picture,
    // shows nothing yet, and neither does one while the camera sends no picture.
    readonly property bool hasFps: broadcast.fps !== null && broadcast.fps !== undefined && broadcast.fps > 0
        && !broadcast.cameraSendsNothing

    spacing: 12

    Card {
        objectName: "liveCard"
        Layout.fillWidth: true
        implicitWidth: card.implicitWidth + 2 * padding
        implicitHeight: card.implicitHeight + 2 * padding

        ColumnLayout {
            id: card
            width: parent.width
            spacing: 12

            RowLayout {
                spacing: 10

                Rectangle {
                    objectName: "headlineDot"
                    width: 12
                    height: 12
                    radius: 6
                    color: panel.starting && !panel.stopping ? Theme.amber
                        : panel.reachesNobody ? Theme.hint
                        : Theme.red
                }

                Text {
                    objectName: "headline"
                    Layout.fillWidth: true
                    text: panel.stopping ? "Ending…"
                        : panel.starting ? "Starting…"
                        : panel.reachesNobody ? "Not live anywhere"
                        : panel.choices.privateTest ? "Test run — only you can see it"
                        : "Live"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.text
                    font.pixelSize: Theme.titleLarge
                }
            }

            Text {
                objectName: "timeOnAir"
                text: AirTime.clock(panel.broadcast.elapsedSeconds)
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: Theme.displaySmall
            }

            // The encoder's figures, on a line kept for them until the first report.
            Item {
                objectName: "figuresLine"
                Layout.fillWidth: true
                implicitHeight: Math.ceil(figuresMetrics.height)

                FontMetrics {
                    id: figuresMetrics
                    font: figures.font
                }

                Text {
                    id: figures
                    objectName: "figures"
                    width: parent.width
                    visible: panel.hasFps
                    text: panel.hasFps
                        ? Math.round(panel.broadcast.fps) + " fps" + (panel.broadcast.bitrate !== "" ? "  ·  " + panel.broadcast.bitrate : "")
                        : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.hint
                    font.pixelSize: Theme.bodyMedium
                }
            }

            Loader {
                objectName: "bondLinks"
                Layout.fillWidth: true
                active: panel.live && panel.bonding !== null
                visible: active
                sourceComponent: BondLinks {
                    view: panel.bonding
                    reserveUploadLine: true
                    reachesNobody: panel.reachesNobody
                }
            }

            Text {
                objectName: "separateUploads"
                Layout.fillWidth: true
                visible: panel.live && panel.bonding !== null && panel.bonding.separateUploads
                text: "The Beamup relay isn't available right now, so this PC is sending a separate upload to each place. If your connection drops, each place carries on by itself once it's back, and one left without it for a minute is dropped. Picture quality won't adjust."
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                color: Theme.amber
                font.pixelSize: Theme.bodyMedium
            }

            // How the broadcast fares while live, one sentence at a time: the network camera sending
            // nothing or back, else nobody reached, else the encoder struggling, else the picture
            // lowered, else the picture that goes out.
            // Its place is kept for the longest of them, so Mute and everything under it stay put
            // when one comes or goes.
            Item {
                id: condition
                objectName: "conditionLine"
                Layout.fillWidth: true
                visible: panel.live
                implicitHeight: Math.max(...sentences.map(sentence => sentence.implicitHeight))

                readonly property bool cameraSays: panel.broadcast.cameraNote !== ""
                readonly property string recordingNote: panel.broadcast.recordingTo !== "" ? " The recording goes on until you end it." : ""
                readonly property string nobody: "Every destination dropped, so nobody can see this broadcast." + recordingNote
                readonly property string struggling: "Your internet or computer is struggling to keep up. Viewers may see stuttering."
                readonly property string weakSignal: "Weak signal. Lowering the picture quality to keep you live."
                readonly property string lowered: "Picture quality lowered for a weak signal. It comes back by itself."
                readonly property string steady: panel.devices.streamQuality !== ""
                    ? "Streams at " + panel.devices.streamQuality
                    : "Uses the camera's own default quality"
                // The sentences as laid out at this width, shown or not.
                readonly property var sentences: [cameraSize, nobodySize, strugglingSize, weakSignalSize, loweredSize]

                component Sizer: Text {
                    visible: false
                    width: condition.width - 26
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.bodyMedium
                }
                Sizer { id: cameraSize; text: panel.broadcast.cameraNote }
                Sizer { id: nobodySize; text: condition.nobody }
                Sizer { id: strugglingSize; text: condition.struggling }
                Sizer { id: weakSignalSize; text: condition.weakSignal }
                Sizer { id: loweredSize; text: condition.lowered }

                RowLayout {
                    objectName: "camera"
                    width: parent.width
                    visible: condition.cameraSays
                    spacing: 8

                    Icon {
                        objectName: "cameraIcon"
                        Layout.alignment: Qt.AlignTop
                        name: panel.broadcast.cameraSendsNothing ? "warning" : "videocam"
                        size: 18
                        color: panel.broadcast.cameraSendsNothing ? Theme.amber : Theme.hint
                    }

                    Text {
                        objectName: "cameraText"
                        Layout.fillWidth: true
                        text: panel.broadcast.cameraNote
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: panel.broadcast.cameraSendsNothing ? Theme.amber : Theme.hint
                        font.pixelSize: Theme.bodyMedium
                    }
                }

                RowLayout {
                    objectName: "reachesNobody"
                    width: parent.width
                    visible: !condition.cameraSays && panel.reachesNobody
                    spacing: 8

                    Icon {
                        Layout.alignment: Qt.AlignTop
                        name: "warning"
                        size: 18
                        color: Theme.amber
                    }

                    Text {
                        objectName: "reachesNobodyText"
                        Layout.fillWidth: true
                        text: condition.nobody
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.amber
                        font.pixelSize: Theme.bodyMedium
                    }
                }

                RowLayout {
                    objectName: "struggling"
                    width: parent.width
                    visible: !condition.cameraSays && !panel.reachesNobody && panel.broadcast.struggling
                    spacing: 8

                    Icon {
                        Layout.alignment: Qt.AlignTop
                        name: "network_check"
                        size: 18
                        color: Theme.amber
                    }

                    Text {
                        objectName: "strugglingText"
                        Layout.fillWidth: true
                        text: panel.broadcast.qualityLowered ? condition.weakSignal : condition.struggling
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.amber
                        font.pixelSize: Theme.bodyMedium
                    }
                }

                RowLayout {
                    objectName: "steady"
                    width: parent.width
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !condition.cameraSays && !panel.reachesNobody && !panel.broadcast.struggling
                        && !panel.broadcast.qualityLowered
                    spacing: 8

                    Icon {
                        name: "videocam"
                        size: 18
                        color: Theme.hint
                    }

                    Text {
                        objectName: "steadyText"
                        Layout.fillWidth: true
                        text: condition.steady
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.hint
                        font.pixelSize: Theme.bodyMedium
                    }
                }

                RowLayout {
                    objectName: "qualityLowered"
                    width: parent.width
                    visible: !condition.cameraSays && !panel.reachesNobody && !panel.broadcast.struggling
                        && panel.broadcast.qualityLowered
                    spacing: 8

                    Icon {
                        Layout.alignment: Qt.AlignTop
                        name: "signal_cellular_alt"
                        size: 18
                        color: Theme.hint
                    }

                    Text {
                        Layout.fillWidth: true
                        text: condition.lowered
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.hint
                        font.pixelSize: Theme.bodyMedium
                    }
                }
            }

            MuteButton {
                objectName: "mute"
                Layout.fillWidth: true
                visible: panel.live
                broadcast: panel.broadcast
            }

            LevelMeter {
                objectName: "level"
                Layout.fillWidth: true
                visible: panel.live
                level: panel.devices.micLevel
                muted: panel.broadcast.micMuted
                noMicrophone: !!panel.devices.microphone && panel.devices.microphone.isTest === true
                soundLeftOut: panel.broadcast.soundLeftOut
            }

            Button {
                id: flip
                objectName: "flipCamera"
                visible: panel.devices.canFlipCamera
                implicitHeight: Theme.buttonHeight
                implicitWidth: leftPadding + flipRow.implicitWidth + rightPadding
                leftPadding: 16
                rightPadding: 24
                topInset: 0
                bottomInset: 0
                text: "Flip camera"
                onClicked: panel.devices.flipCamera()

                contentItem: Item {
                    implicitWidth: flipRow.implicitWidth
                    implicitHeight: flipRow.implicitHeight

                    Row {
                        id: flipRow
                        anchors.centerIn: parent
                        spacing: 8

                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "cameraswitch"
                            size: 18
                            color: Theme.primary
                        }

                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: flip.text
                            textFormat: Text.PlainText
                            color: Theme.primary
                            font.pixelSize: Theme.labelLarge
                            font.weight: Font.Medium
                        }
                    }
                }

                background: Rectangle {
                    radius: height / 2
                    color: flip.pressed ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12) : "transparent"
                    border.width: 1
                    border.color: Theme.outline
                }
            }

            Row {
                objectName: "recording"
                Layout.alignment: Qt.AlignHCenter
                visible: panel.live && panel.broadcast.recordingTo !== ""
                spacing: 6

                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 8
                    height: 8
                    radius: 4
                    color: Theme.red
                }

                Text {
                    objectName: "recordingText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Also recording to " + panel.broadcast.recordingTo
                    textFormat: Text.PlainText
                    color: Theme.hint
                    font.pixelSize: Theme.labelSmall
                }
            }
        }
    }

    Repeater {
        objectName: "destinations"
        model: panel.broadcast.liveDestinations

        LiveDestinationTile {
            required property var model

            Layout.fillWidth: true
            destination: model
            broadcast: panel.broadcast
            openUrl: panel.openUrl
        }
    }

    TextButton {
        objectName: "graphics"
        Layout.alignment: Qt.AlignHCenter
        enabled: panel.graphics !== null
        text: "On-screen graphics"
        iconName: "palette"
        onClicked: panel.openGraphicsRequested()
    }
}
