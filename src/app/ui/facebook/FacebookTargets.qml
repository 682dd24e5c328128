import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// Where the Facebook broadcast goes, under the Facebook tile: a tick for the profile and for each
// Page, a note on who will see the live, and, while Facebook shows the profile's lives only to the
// user, the way to the one setting on Facebook that changes that. It keeps nothing of its own.
ColumnLayout {
    id: targets

    required property FacebookTargetsView view

    // The view is null only while the picker goes with its tile.
    readonly property var options: view ? view.options : []
    readonly property var selected: view ? view.selected : []
    readonly property bool profilePublic: view ? view.profilePublic : false
    // The chosen places, in the order of the options.
    readonly property var chosen: options.filter(option => selected.indexOf(option.id) >= 0)
    readonly property bool warn: chosen.some(option => !option.isPage) && !profilePublic
    readonly property string note: audienceNote(chosen, profilePublic)

    // Who will see the live on these chosen places, given whether the profile's lives were seen
    // public.
    function audienceNote(chosen, profilePublic) {
        const profile = chosen.some(option => !option.isPage)
        const page = chosen.some(option => option.isPage)
        if (profile && !profilePublic) {
            return "Your profile: Facebook shows the live only to you until you change one setting. In Facebook's "
                   + "settings, find Beamup under Business integrations, press View and edit, set "
                   + "\"Who can see you use this business integration?\" to Public and press Save."
                   + (page ? " Your Pages go out public straight away." : "")
        }
        if (profile)
            return "Goes out public."
        return page ? "Pages go out public straight away." : ""
    }

    // Ticks or unticks one place: the chosen set with it added or taken out.
    function _choose(id, on) {
        const ids = selected.filter(chosenId => chosenId !== id)
        if (on)
            ids.push(id)
        view.setSelected(ids)
    }

    spacing: 2

    Repeater {
        model: targets.options

        CheckBox {
            id: row

            required property var modelData

            objectName: "option_" + modelData.id
            Layout.fillWidth: true
            topPadding: 2
            bottomPadding: 2
            topInset: 0
            bottomInset: 0
            checked: targets.selected.indexOf(modelData.id) >= 0
            text: modelData.name
            // Names come from Facebook: shown as they are, never as markup.
            contentItem: Text {
                leftPadding: row.indicator.width + row.spacing
                text: row.text
                textFormat: Text.PlainText
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
                color: Theme.text
                font.pixelSize: Theme.bodyMedium
            }
            onToggled: {
                const on = checked
                checked = Qt.binding(() => targets.selected.indexOf(row.modelData.id) >= 0)
                targets._choose(row.modelData.id, on)
            }
        }
    }

    RowLayout {
        objectName: "note"
        Layout.fillWidth: true
        Layout.topMargin: 4
        visible: targets.note !== ""
        spacing: 8

        Icon {
            objectName: "noteIcon"
            name: targets.warn ? "lock" : "public"
            size: 16
            color: targets.warn ? Theme.amber : Theme.hint
            Layout.alignment: Qt.AlignTop
        }

        Text {
            objectName: "noteText"
            Layout.fillWidth: true
            text: targets.note
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: targets.warn ? Theme.amber : Theme.hint
            font.pixelSize: 13
        }
    }

    // A choice the secure store couldn't keep holds for this run only.
    Text {
        objectName: "problemText"
        Layout.fillWidth: true
        Layout.topMargin: 4
        visible: text !== ""
        text: targets.view ? targets.view.problem : ""
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        color: Theme.amber
        font.pixelSize: 13
    }

    TextButton {
        objectName: "settingsButton"
        visible: targets.warn
        text: "Open Facebook settings"
        iconName: "open_in_new"
        onClicked: targets.view.openSettings()
    }
}
