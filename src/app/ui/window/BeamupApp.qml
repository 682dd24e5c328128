import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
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

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Lasts while settings or secrets can't be saved or opened: not dismissible.
        Rectangle {
            objectName: "storageProblem"
            visible: problemText.text !== ""
            Layout.fillWidth: true
            implicitHeight: problemText.implicitHeight + 24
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

        // Settings kept aside: told once, above whatever page is shown.
        Notice {
            objectName: "storageNotice"
            visible: text !== ""
            Layout.fillWidth: true
            Layout.margins: 12
            text: root.storage ? root.storage.notice : ""
            onDismissed: root.storage.dismissNotice()
        }

        StackView {
            id: stack
            objectName: "pages"
            Layout.fillWidth: true
            Layout.fillHeight: true
            // Pages pushed by the main screen bring no background of their own.
            background: null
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
}
