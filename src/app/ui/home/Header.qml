import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// The top row of the main screen: the app's mark and name, and the "More" menu with the account
// (when there is one) and the diagnostics copy.
RowLayout {
    id: header

    // An account is set up: the menu offers it.
    property bool hasAccount: false

    signal accountRequested()
    signal diagnosticsRequested()

    spacing: 12

    Rectangle {
        objectName: "mark"
        implicitWidth: 36
        implicitHeight: 36
        radius: 10
        color: Theme.primary

        Icon {
            anchors.centerIn: parent
            name: "cell_tower"
            size: 22
            color: Theme.textOnPrimary
        }
    }

    Label {
        objectName: "name"
        Layout.fillWidth: true
        text: "Beamup"
        textFormat: Text.PlainText
        color: Theme.text
        font.pixelSize: Theme.headlineSmall
        font.weight: Font.DemiBold
    }

    ToolButton {
        id: more
        objectName: "more"
        hoverEnabled: true
        ToolTip.visible: hovered
        ToolTip.text: "More"
        contentItem: Icon {
            name: "more_vert"
            color: Theme.text
        }
        onClicked: menu.open()

        ButtonMenu {
            id: menu
            objectName: "menu"

            MenuEntry {
                objectName: "account"
                visible: header.hasAccount
                height: visible ? implicitHeight : 0
                iconName: "person"
                text: "Account"
                onTriggered: header.accountRequested()
            }

            MenuEntry {
                objectName: "diagnostics"
                iconName: "report_problem"
                text: "Something wrong? Copy details"
                onTriggered: header.diagnosticsRequested()
            }
        }
    }

    // A menu line with an icon before its text.
    component MenuEntry: MenuItem {
        id: entry

        property string iconName

        contentItem: Row {
            spacing: 12

            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: entry.iconName
                size: 20
                color: Theme.hint
            }

            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: entry.text
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: Theme.bodyLarge
            }
        }
    }
}
