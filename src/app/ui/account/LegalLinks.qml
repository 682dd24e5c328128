import QtQuick
import QtQuick.Controls
import Beamup

// "Terms of Service · Privacy Policy", centred, wrapping when narrow; each opens its page in the
// browser. When no browser opens, the page's address shows above them, to copy: on the sheet,
// which stands on the window's bottom edge, the links then stay where they were pressed, and on
// the page the address comes where the pressed link was, with nothing to press there.
Item {
    id: links

    required property LegalPages pages

    implicitWidth: row.oneLine
    implicitHeight: row.implicitHeight + (unopened.visible ? unopened.implicitHeight + 8 : 0)

    Flow {
        id: row

        readonly property real oneLine: terms.implicitWidth + dot.implicitWidth + privacy.implicitWidth

        anchors.horizontalCenter: parent.horizontalCenter
        y: unopened.visible ? unopened.implicitHeight + 8 : 0
        width: Math.min(links.width, oneLine)

        TextButton {
            id: terms
            objectName: "terms"
            text: "Terms of Service"
            onClicked: links.pages.openTerms()
        }

        Label {
            id: dot
            height: terms.height
            text: "·"
            textFormat: Text.PlainText
            verticalAlignment: Text.AlignVCenter
            color: Theme.hint
            font.pixelSize: Theme.bodyMedium
        }

        TextButton {
            id: privacy
            objectName: "privacy"
            text: "Privacy Policy"
            onClicked: links.pages.openPrivacy()
        }
    }

    // No browser opened the page: its address, to open by hand.
    Column {
        id: unopened
        objectName: "unopened"
        visible: links.pages.unopened !== ""
        width: links.width
        spacing: 4

        Label {
            width: parent.width
            text: "Your browser didn't open. Copy this address into a browser:"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: Theme.hint
            font.pixelSize: Theme.bodyMedium
        }

        TextEdit {
            objectName: "unopenedAddress"
            width: parent.width
            text: links.pages.unopened
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            horizontalAlignment: TextEdit.AlignHCenter
            color: Theme.text
            selectionColor: Theme.primary
            selectedTextColor: Theme.textOnPrimary
            font.pixelSize: Theme.bodyMedium
        }

        TonalButton {
            objectName: "copyUnopened"
            anchors.horizontalCenter: parent.horizontalCenter
            iconName: "content_copy"
            text: "Copy address"
            onClicked: links.pages.copyUnopened()
        }
    }
}
