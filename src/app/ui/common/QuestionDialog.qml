import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// A question that ends something: the safe answer first, the other on a filled button in the
// error colour. Dismissing it counts as the safe answer.
ModalDialog {
    id: dialog

    property string text
    property string noText
    property string yesText

    // Once, however the dialog closes: true for the yes button, false otherwise.
    signal finished(bool yes)

    property bool _done: false

    function _finish(yes) {
        if (_done)
            return
        _done = true
        finished(yes)
        close()
    }

    padding: 24
    topPadding: 24
    bottomPadding: 16

    onClosed: _finish(false)

    header: Label {
        objectName: "title"
        leftPadding: 24
        rightPadding: 24
        topPadding: 24
        text: dialog.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.text
        font.pixelSize: Theme.headlineSmall
    }

    contentItem: ColumnLayout {
        spacing: 24

        Label {
            objectName: "text"
            Layout.fillWidth: true
            text: dialog.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.hint
            font.pixelSize: Theme.bodyMedium
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8

            Button {
                objectName: "no"
                flat: true
                text: dialog.noText
                font.capitalization: Font.MixedCase
                Material.foreground: Theme.primary
                onClicked: dialog._finish(false)
            }

            TonalButton {
                objectName: "yes"
                text: dialog.yesText
                fill: Theme.error
                ink: Theme.textOnError
                onClicked: dialog._finish(true)
            }
        }
    }
}
