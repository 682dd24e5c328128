import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Beamup

// The camera picture over the whole window, with a bar on top: a way back and, while live, the
// time on air, the viewers, a weak-signal warning and the microphone switch. The window goes full
// screen while the page is shown. Muting is the only thing it changes in the broadcast.
Page {
    id: page

    // What the controller reports; the page keeps nothing of its own.
    // Whether a camera preview runs, its size, and where its pictures come from.
    property bool hasPreview: false
    property int previewWidth: 0
    property int previewHeight: 0
    property PreviewView source: null
    // The broadcast's phase: "idle", "starting", "live", "stopping" or "failed".
    property string phase: "idle"
    // Time on air, in whole seconds.
    property int elapsedSeconds: 0
    // One viewer count per destination that reports viewers; empty when none does.
    property var viewerCounts: []
    property bool qualityLowered: false
    property bool micMuted: false
    // Live, but every destination dropped: nobody sees the broadcast.
    property bool reachesNobody: false
    // The bonded links and the upload rate; null while the page is shown without them.
    property BondingView bonding: null

    // The microphone button was pressed: the wanted state.
    signal micMutedRequested(bool muted)
    // "Back" or Esc: the page is to be closed.
    signal closeRequested()

    readonly property bool isLive: phase === "live"
    // Width over height of the picture; 16:9 while the height isn't known.
    readonly property real aspect: previewHeight > 0 ? previewWidth / previewHeight : 16 / 9
    readonly property int viewerTotal: viewerCounts.reduce((sum, count) => sum + count, 0)

    // The window this page made full screen, to give back its normal state when it goes.
    property QtObject _window: null

    focus: true
    Keys.onEscapePressed: page.closeRequested()

    function _takeWindow() {
        if (_window || !Window.window)
            return
        _window = Window.window
        _window.showFullScreen()
    }

    Window.onWindowChanged: _takeWindow()
    Component.onCompleted: {
        _takeWindow()
        forceActiveFocus()
    }
    Component.onDestruction: {
        if (_window)
            _window.showNormal()
    }

    background: Rectangle {
        color: "black"
    }

    Text {
        objectName: "noPicture"
        anchors.centerIn: parent
        visible: !page.hasPreview
        // While live the picture comes from the broadcast itself: there is none only between two
        // of its encoders, while it reconnects, the camera still on.
        text: page.isLive ? "Reconnecting…" : "The camera is off."
        textFormat: Text.PlainText
        color: "white"
        opacity: 0.7
        font.pixelSize: Theme.bodyLarge
    }

    Rectangle {
        objectName: "pictureBox"
        anchors.centerIn: parent
        visible: page.hasPreview
        width: Math.min(parent.width, parent.height * page.aspect)
        height: width / page.aspect
        color: "black"

        PreviewPicture {
            anchors.fill: parent
            source: page.source
        }
    }

    RowLayout {
        objectName: "topBar"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 16
        spacing: 8

        RoundIconButton {
            objectName: "back"
            iconName: "fullscreen_exit"
            tip: "Back"
            onClicked: page.closeRequested()
        }

        Pill {
            objectName: "livePill"
            visible: page.isLive
            fill: page.reachesNobody ? Qt.rgba(0, 0, 0, 0.54) : "#d32f2f"

            Text {
                objectName: "liveText"
                text: (page.reachesNobody ? "NOT LIVE  " : "LIVE  ") + AirTime.clock(page.elapsedSeconds)
                textFormat: Text.PlainText
                color: "white"
                font.bold: true
                font.pixelSize: Theme.labelLarge
            }
        }

        Pill {
            objectName: "viewerPill"
            visible: page.isLive && page.viewerCounts.length > 0

            Icon {
                name: "visibility"
                size: 18
                color: "white"
            }
            Text {
                objectName: "viewerText"
                text: page.viewerTotal
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: Theme.labelLarge
            }
        }

        Pill {
            objectName: "bondPill"
            visible: page.isLive && page.bonding !== null
                     && (page.bonding.linksListed || page.bonding.upload !== "")

            Loader {
                active: page.bonding !== null
                sourceComponent: BondLinks {
                    view: page.bonding
                    compact: true
                }
            }
        }

        Pill {
            objectName: "weakPill"
            visible: page.isLive && page.qualityLowered

            Icon {
                name: "signal_cellular_alt_1_bar"
                size: 18
                color: Theme.amber
            }
            Text {
                text: "Weak signal"
                textFormat: Text.PlainText
                color: Theme.amber
                font.pixelSize: Theme.labelLarge
            }
        }

        Item {
            Layout.fillWidth: true
        }

        RoundIconButton {
            objectName: "mic"
            visible: page.isLive
            iconName: page.micMuted ? "mic_off" : "mic"
            tip: page.micMuted ? "Muted: tap to unmute" : "Mute microphone"
            fill: page.micMuted ? Theme.amber : Qt.rgba(0, 0, 0, 0.54)
            ink: page.micMuted ? "black" : "white"
            onClicked: page.micMutedRequested(!page.micMuted)
        }
    }

    // A rounded label over the picture holding any content.
    component Pill: Rectangle {
        default property alias content: row.data
        property color fill: Qt.rgba(0, 0, 0, 0.54)

        color: fill
        radius: height / 2
        implicitWidth: row.implicitWidth + 24
        implicitHeight: Math.max(32, row.implicitHeight + 12)

        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6
        }
    }

    // A filled round icon button over the picture, at least 48 × 48.
    component RoundIconButton: AbstractButton {
        id: round

        property string iconName
        property string tip
        property color fill: Qt.rgba(0, 0, 0, 0.54)
        property color ink: "white"

        implicitWidth: 48
        implicitHeight: 48
        hoverEnabled: true
        ToolTip.visible: hovered && tip !== ""
        ToolTip.text: tip

        background: Rectangle {
            radius: width / 2
            color: round.fill
        }
        contentItem: Icon {
            name: round.iconName
            color: round.ink
        }
    }
}
