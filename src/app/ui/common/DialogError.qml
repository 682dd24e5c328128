import QtQuick
import QtQuick.Controls
import Beamup

// Why a dialog's last action failed, in the error colour, above its buttons: room for three
// lines is kept whether a sentence shows or not, so one that comes or goes moves nothing; a
// longer one grows the dialog at its top (ModalDialog), never under its buttons.
Item {
    id: error

    property alias text: sentence.text

    implicitHeight: Math.max(sentence.implicitHeight, threeLines.implicitHeight)

    // Three lines as the sentence lays them out.
    Label {
        id: threeLines
        visible: false
        text: "\n\n"
        font: sentence.font
    }

    Label {
        id: sentence
        objectName: "error"
        visible: text !== ""
        width: parent.width
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.error
        font.pixelSize: Theme.bodyMedium
    }
}
