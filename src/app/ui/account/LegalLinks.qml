import QtQuick
import QtQuick.Controls
import Beamup

// "Terms of Service · Privacy Policy", centred, wrapping when narrow; each opens its page in the
// browser.
Item {
    id: links

    required property LegalPages pages

    implicitWidth: row.oneLine
    implicitHeight: row.implicitHeight

    Flow {
        id: row

        readonly property real oneLine: terms.implicitWidth + dot.implicitWidth + privacy.implicitWidth

        anchors.horizontalCenter: parent.horizontalCenter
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
}
