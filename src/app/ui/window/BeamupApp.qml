import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Beamup

// The root view: the main screen and every page it opens, stacked on one StackView and drawn on
// the page colour, so nothing of another colour shows around or between them.
Rectangle {
    id: root

    // The controller's views and the main screen's flows (HomeScreen).
    property HomeView home: null
    property DevicesView devices: null
    property PreviewView preview: null
    property ChoicesView choices: null
    property DestinationsView destinations: null
    property BroadcastView broadcast: null
    property var screen: null
    // Bonding as the screens show it (BondingView); null while the program has none.
    property BondingView bonding: null
    // The broadcast graphics and the account page's model; null while the program has none.
    property var graphics: null
    property var account: null
    // The settings and the secrets (StorageView): what the user must know about them.
    property var storage: null
    // The Facebook place picker's view; null while Facebook isn't offered.
    property FacebookTargetsView facebookTargets: null

    readonly property alias stack: stack

    color: Theme.page

    Behavior on color {
        ColorAnimation { duration: Theme.themeAnimation }
    }

    // Where each page's content stood in the window before the banners changed, until the pages
    // have been laid out again.
    property var _places: []

    // The banners change: notes where each page's scrolling area (its `scroller`) shows its
    // content now.
    function _notePlaces() {
        const places = []
        for (let i = 0; i < stack.depth; ++i) {
            const page = stack.get(i, StackView.DontLoad)
            const area = page ? page.scroller : null
            if (area)
                places.push({ area: area, top: area.contentItem.mapToItem(null, 0, 0).y })
        }
        _places = places
    }

    // The pages are laid out again under the banners: each scrolling area moves its content back
    // where it stood in the window, so nothing moves under the pointer. One too short to scroll
    // that far is given room below its content for it (`bottomMargin`), which goes again with the
    // banner.
    function _restorePlaces() {
        for (const place of _places) {
            const area = place.area
            const moved = area.contentItem.mapToItem(null, 0, 0).y - place.top
            if (moved > 0) {
                area.bottomMargin = Math.max(area.bottomMargin, area.contentY + moved + area.height - area.contentHeight)
                area.contentY += moved
            } else if (moved < 0) {
                area.contentY = Math.max(0, area.contentY + moved)
                area.bottomMargin = Math.max(0, area.bottomMargin + moved)
            }
        }
        _places = []
    }

    // Places the pages under the banners, and keeps their content in place when the banners change.
    function _placePages() {
        const top = banners.height
        if (top !== stack.y)
            _notePlaces()
        stack.y = top
        stack.height = root.height - top
    }

    // After the pages' layouts have settled and before the frame is drawn.
    Connections {
        target: root.Window.window
        enabled: root._places.length > 0

        function onAfterAnimating() {
            root._restorePlaces()
        }
    }

    onHeightChanged: _placePages()

    // What the user must know about the stores, above whatever page is shown.
    Column {
        id: banners
        objectName: "banners"
        width: parent.width
        z: 1
        onHeightChanged: root._placePages()

        // Lasts while settings or secrets can't be saved or opened: not dismissible.
        Rectangle {
            objectName: "storageProblem"
            visible: problemText.text !== ""
            width: parent.width
            height: problemText.implicitHeight + 24
            color: Theme.errorContainer

            Label {
                id: problemText
                anchors.fill: parent
                anchors.margins: 12
                text: root.storage ? root.storage.problem : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.textOnErrorContainer
                font.pixelSize: Theme.bodyMedium
            }
        }

        // Settings kept aside: told once, until dismissed.
        Item {
            visible: notice.visible
            width: parent.width
            height: notice.implicitHeight + 24

            Notice {
                id: notice
                objectName: "storageNotice"
                visible: text !== ""
                x: 12
                y: 12
                width: parent.width - 24
                text: root.storage ? root.storage.notice : ""
                onDismissed: root.storage.dismissNotice()
            }
        }
    }

    // The pages never draw outside their own place, over the banners above them.
    StackView {
        id: stack
        objectName: "pages"
        width: parent.width
        clip: true
        // Pages pushed by the main screen bring no background of their own.
        background: null
        Component.onCompleted: root._placePages()
        initialItem: HomePage {
            home: root.home
            devices: root.devices
            preview: root.preview
            choices: root.choices
            destinations: root.destinations
            broadcast: root.broadcast
            bonding: root.bonding
            screen: root.screen
            graphics: root.graphics
            account: root.account
            facebookTargets: root.facebookTargets
        }
    }
}
