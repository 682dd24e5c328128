import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Beamup

// The main screen. It shows the controller as it is: a spinner while it loads, the error that
// stops everything, or the camera, the messages and the setup panel, which the live panel
// replaces while a broadcast starts, runs or ends. The flows that wait on the user run behind
// `screen`; this page shows the dialogs they ask for and hands back the answers.
Page {
    id: page

    // The controller's views: the screen's own messages, the devices and the preview, the user's
    // choices, the destinations and the broadcast.
    required property HomeView home
    required property DevicesView devices
    required property PreviewView preview
    required property ChoicesView choices
    required property DestinationsView destinations
    required property BroadcastView broadcast
    // The main screen's flows (a HomeScreen, or an object with the same members).
    property var screen
    // The graphics controller; null while the program has none.
    property var graphics: null
    // Bonding as the screens show it; null while the program has none.
    property BondingView bonding: null
    // The account page's model (an AccountPageModel); null when accounts aren't set up.
    property var account: null
    // The Facebook place picker's view; null while the program has none.
    property FacebookTargetsView facebookTargets: null

    // The broadcast title being edited, taken once from the controller when it has loaded.
    property string _title: ""
    property bool _titleTaken: false
    property bool _welcomeAsked: false

    // A broadcast is starting, live or ending.
    readonly property bool liveView: broadcast.starting || (broadcast.phase !== "idle" && broadcast.phase !== "failed")
    readonly property bool _loaded: !home.loading
    readonly property alias snackBar: snack
    // What scrolls the page: the main view's column; null while loading or stopped.
    readonly property Flickable scroller: body.item && body.item.scroller ? body.item.scroller : null

    // The camera's picture is on screen: this page shows, or the camera view opened from it. A page
    // over it (the welcome, account or graphics page) shows none, and no preview runs meanwhile.
    readonly property bool _showsPreview: {
        const stack = page.StackView.view
        if (!stack)
            return true
        const shown = stack.currentItem
        return shown === page || (shown !== null && shown.objectName === "cameraView")
    }
    on_ShowsPreviewChanged: preview.setWatched(_showsPreview)

    on_LoadedChanged: _takeTitle()
    Component.onCompleted: _takeTitle()

    function _takeTitle() {
        if (_titleTaken || !_loaded)
            return
        _titleTaken = true
        _title = choices.title
    }

    function _openUrl(url) {
        home.openUrl(url)
        return true
    }

    function _openCameraView() {
        const stack = page.StackView.view
        if (!stack)
            return
        stack.push(cameraViewComponent)
        devices.refreshCameraControls()
    }

    function _openGraphics() {
        const stack = page.StackView.view
        if (!stack || !page.graphics)
            return
        const graphicsPage = stack.push(overlayPageComponent, { graphics: page.graphics })
        graphicsPage.backRequested.connect(() => stack.pop())
    }

    function _openAccount() {
        const stack = page.StackView.view
        if (!stack || !page.account)
            return
        const accountPage = stack.push(accountPageComponent, { model: page.account })
        accountPage.backRequested.connect(() => stack.pop())
    }

    // The dialogs the flows ask for, by name; each answers through its `finished`.
    DialogHost {
        id: dialogHost
        owner: page
        dialogs: ({
            QuestionDialog: questionComponent,
            AuthDialog: signInComponent,
            PresetPicker: presetPickerComponent,
            DestinationSetupDialog: destinationSetupComponent,
            FreshKeyDialog: freshKeyComponent,
            NetworkCameraDialog: networkCameraComponent,
            WelcomePage: welcomeComponent
        })
    }

    background: Rectangle {
        color: Theme.page
    }

    Loader {
        id: body
        objectName: "body"
        anchors.fill: parent
        sourceComponent: !page._loaded ? loadingView : page.home.fatalError !== "" ? fatalView : mainView
    }

    SnackBar {
        id: snack
        objectName: "snackBar"
        anchors.fill: parent
        z: 10
    }

    Connections {
        target: page.screen

        function onDialogRequested(request) {
            dialogHost.present(request)
        }

        function onToast(text) {
            snack.show(text)
        }

        // On the next turn: the flow may ask from inside the window's own closing, which ignores
        // a close made there.
        function onCloseWindow() {
            const window = page.Window.window
            if (window)
                Qt.callLater(() => window.close())
        }
    }

    // The window closes only when the flows allow it; otherwise the close flow decides.
    Connections {
        target: page.Window.window

        function onClosing(close) {
            if (page.screen.closeAllowed)
                return
            close.accepted = false
            page.screen.onWindowClose()
        }
    }

    // The welcome page, once, after the first frame.
    Connections {
        target: page.Window.window
        enabled: !page._welcomeAsked && page.screen.welcomeDue

        function onFrameSwapped() {
            page._welcomeAsked = true
            page.screen.welcome()
        }
    }

    Component {
        id: loadingView

        Item {
            BusyIndicator {
                objectName: "spinner"
                anchors.centerIn: parent
                running: true
                Material.accent: Theme.primary
            }
        }
    }

    Component {
        id: fatalView

        Item {
            ColumnLayout {
                objectName: "fatal"
                anchors.centerIn: parent
                width: Math.min(480, parent.width - 48)
                spacing: 16

                Icon {
                    Layout.alignment: Qt.AlignHCenter
                    name: "error"
                    size: 72
                    color: Theme.error
                }

                Label {
                    objectName: "fatalText"
                    Layout.fillWidth: true
                    text: page.home.fatalError
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    color: Theme.text
                    font.pixelSize: Theme.bodyLarge
                }
            }
        }
    }

    Component {
        id: mainView

        Item {
            readonly property alias scroller: scroller

            Flickable {
                id: scroller
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.bottom: endBar.top
                contentWidth: width
                contentHeight: Math.max(column.implicitHeight + 48, keeper.leastContentHeight)
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                ColumnLayout {
                    id: column
                    objectName: "column"
                    x: (scroller.width - width) / 2
                    y: 24
                    width: Math.min(640, scroller.width - 32)
                    spacing: 16

                    Header {
                        objectName: "header"
                        Layout.fillWidth: true
                        hasAccount: page.account !== null
                        onAccountRequested: page._openAccount()
                        onDiagnosticsRequested: page.screen.copyDiagnostics()
                    }

                    CameraPreview {
                        objectName: "preview"
                        Layout.fillWidth: true
                        hasPreview: page.preview.hasPreview
                        previewWidth: page.preview.previewWidth
                        previewHeight: page.preview.previewHeight
                        source: page.preview
                        liveView: page.liveView
                        // A broadcast brings its own picture; outside one the chosen camera does,
                        // unless it sends none.
                        reserve: page.liveView || (page.devices.camera !== null && !page.devices.cameraNoVideo)
                        upright: page.broadcast.uprightBroadcast
                        windowHeight: page.Window.height
                        onTapped: page._openCameraView()
                    }

                    Viewers {
                        objectName: "viewers"
                        Layout.fillWidth: true
                        visible: page.liveView && page.broadcast.viewers.length > 0
                        viewers: page.broadcast.viewers
                    }

                    Comments {
                        objectName: "comments"
                        Layout.fillWidth: true
                        visible: page.liveView && page.broadcast.hasChat
                        chat: page.broadcast.chat
                    }

                    Notice {
                        objectName: "notice"
                        Layout.fillWidth: true
                        visible: text !== ""
                        text: page.home.notice
                        onDismissed: page.home.clearNotice()
                    }

                    Notice {
                        objectName: "info"
                        Layout.fillWidth: true
                        visible: text !== ""
                        isInfo: true
                        text: page.home.info
                        onDismissed: page.home.clearInfo()
                    }

                    Loader {
                        objectName: "panel"
                        Layout.fillWidth: true
                        sourceComponent: page.liveView ? livePanel : setupPanel
                    }
                }
            }

            // The page stays where the user left it; while live, news comes by itself, and what
            // lies under a resting pointer stays put then.
            ScrollKeeper {
                id: keeper
                flickable: scroller
                holdsUnderPointer: page.liveView
            }

            // While the live panel shows, its end button stays at the window's bottom edge, over
            // the scrolling column's end: in view at any window size, and never moved by what the
            // panel shows above it.
            Rectangle {
                id: endBar
                objectName: "endBar"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                visible: page.liveView
                height: visible ? endButton.implicitHeight + 24 : 0
                color: Theme.page

                // The column scrolls on under the bar; a press on the bar stays with the bar.
                MouseArea {
                    anchors.fill: parent
                }

                EndButton {
                    id: endButton
                    x: (endBar.width - width) / 2
                    y: 8
                    width: Math.min(640, endBar.width - 32)
                    broadcast: page.broadcast
                    onEndRequested: page.screen.endBroadcast()
                }
            }
        }
    }

    Component {
        id: setupPanel

        SetupPanel {
            objectName: "setupPanel"
            devices: page.devices
            choices: page.choices
            destinations: page.destinations
            broadcast: page.broadcast
            bonding: page.bonding
            graphics: page.graphics
            facebookTargets: page.facebookTargets
            title: page._title
            onTitleEdited: text => {
                page._title = text
                page.choices.setTitle(text)
            }
            onConnectRequested: id => page.screen.connectDestination(id)
            onAddRequested: page.screen.addDestination()
            onAddCameraRequested: page.screen.addNetworkCamera()
            onEditRequested: id => page.screen.editDestination(id)
            onBeamUpRequested: page.screen.beamUp()
            onOpenGraphicsRequested: page._openGraphics()
        }
    }

    Component {
        id: livePanel

        LivePanel {
            objectName: "livePanel"
            broadcast: page.broadcast
            devices: page.devices
            choices: page.choices
            openUrl: url => page._openUrl(url)
            bonding: page.bonding
            graphics: page.graphics
            onOpenGraphicsRequested: page._openGraphics()
        }
    }

    Component {
        id: overlayPageComponent

        OverlayPage {
            objectName: "overlayPage"
            isLive: page.liveView
        }
    }

    Component {
        id: accountPageComponent

        AccountPage {
            objectName: "accountPage"
        }
    }

    Component {
        id: cameraViewComponent

        CameraViewPage {
            id: cameraView
            objectName: "cameraView"
            hasPreview: page.preview.hasPreview
            previewWidth: page.preview.previewWidth
            previewHeight: page.preview.previewHeight
            source: page.preview
            phase: page.broadcast.phase
            elapsedSeconds: page.broadcast.elapsedSeconds
            viewerCounts: page.broadcast.viewers.map(entry => entry.count)
            qualityLowered: page.broadcast.qualityLowered
            micMuted: page.broadcast.micMuted
            reachesNobody: page.broadcast.reachesNobody
            bonding: page.bonding
            onMicMutedRequested: muted => page.broadcast.setMicMuted(muted)
            onCloseRequested: {
                if (StackView.view && StackView.view.currentItem === cameraView)
                    StackView.view.pop()
            }
        }
    }

    // The welcome page shows as a page of the stack, over the main screen. It takes the place of
    // the spinner at once: a transition would draw both, and the page's first frame, which brings
    // the texts and pictures the window has not drawn yet, takes long enough as it is.
    Component {
        id: welcomeComponent

        WelcomePage {
            id: welcomePage
            objectName: "welcomePage"

            // Gone from the stack, or never shown there.
            signal closed()

            function open() {
                const stack = page.StackView.view
                if (stack)
                    stack.push(welcomePage, {}, StackView.Immediate)
                else
                    closed()
            }

            function close() {
                if (StackView.view && StackView.view.currentItem === welcomePage)
                    StackView.view.pop()
            }

            onFinished: close()
            StackView.onRemoved: closed()
        }
    }

    Component {
        id: questionComponent
        QuestionDialog {
            objectName: "questionDialog"
        }
    }

    Component {
        id: signInComponent
        AuthDialog {
            id: authDialog
            objectName: "signInDialog"
            openUrl: url => page._openUrl(url)

            Connections {
                target: page.home

                function onUrlNotOpened(url) {
                    authDialog.notOpened(url)
                }
            }
        }
    }

    Component {
        id: presetPickerComponent
        PresetPicker {
            objectName: "presetPicker"
        }
    }

    Component {
        id: destinationSetupComponent
        DestinationSetupDialog {
            objectName: "destinationSetup"
            openUrl: url => page._openUrl(url)
        }
    }

    Component {
        id: networkCameraComponent
        NetworkCameraDialog {
            objectName: "networkCamera"
        }
    }

    Component {
        id: freshKeyComponent
        FreshKeyDialog {
            objectName: "freshKey"
            openUrl: url => page._openUrl(url)
        }
    }
}
